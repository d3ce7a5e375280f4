#pragma once

// A first-in first-out ring of bytes with a fixed capacity, between the
// transfer thread that receives a body and the reader that pulls it.
// Not synchronised: the owner guards it.

#include <cstddef>
#include <memory>
#include <span>

namespace velm::curl_detail {

class ByteQueue {
public:
    explicit ByteQueue(std::size_t capacity);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // True when `count` bytes fit now. An empty queue takes any piece, growing
    // once for a piece larger than its capacity, so every piece gets through.
    bool can_take(std::size_t count) const { return size_ == 0 || capacity_ - size_ >= count; }

    // The caller checked can_take first.
    void push(std::span<const char> bytes);
    // Moves up to out.size() bytes out and answers how many.
    std::size_t pop(std::span<char> out);

private:
    std::unique_ptr<char[]> storage_;
    std::size_t capacity_;
    std::size_t head_ = 0;  // index of the oldest byte
    std::size_t size_ = 0;
};

}  // namespace velm::curl_detail
