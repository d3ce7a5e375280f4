/*
 * Stores the queued bytes in one ring buffer: head_ marks the oldest byte and size_ the count, so
 * push writes at (head_ + size_) mod capacity and pop reads from head_, each splitting its copy in
 * two where it wraps past the end.
 */
#include "platform/curl/byte_queue.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace velm::curl_detail {

ByteQueue::ByteQueue(std::size_t capacity) : storage_(std::make_unique<char[]>(capacity)), capacity_(capacity) {}

void ByteQueue::push(std::span<const char> bytes) {
    assert(can_take(bytes.size()));
    if (bytes.empty()) return;
    if (bytes.size() > capacity_) {
        // Only reached when empty (can_take): start over with room for it.
        storage_ = std::make_unique<char[]>(bytes.size());
        capacity_ = bytes.size();
        head_ = 0;
    }
    std::size_t tail = (head_ + size_) % capacity_;
    const std::size_t first = std::min(bytes.size(), capacity_ - tail);
    std::memcpy(storage_.get() + tail, bytes.data(), first);
    // Example: capacity 8, head 6, size 1 gives tail 7, so a 3-byte push copies 1 byte to index 7
    // and 2 bytes to indexes 0 and 1.
    std::memcpy(storage_.get(), bytes.data() + first, bytes.size() - first);
    size_ += bytes.size();
}

std::size_t ByteQueue::pop(std::span<char> out) {
    const std::size_t count = std::min(out.size(), size_);
    if (count == 0) return 0;
    const std::size_t first = std::min(count, capacity_ - head_);
    std::memcpy(out.data(), storage_.get() + head_, first);
    std::memcpy(out.data() + first, storage_.get(), count - first);
    head_ = (head_ + count) % capacity_;
    size_ -= count;
    if (size_ == 0) head_ = 0;
    return count;
}

}  // namespace velm::curl_detail
