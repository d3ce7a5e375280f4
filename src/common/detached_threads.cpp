/*
 * Counts running threads in a Count that each thread shares through its own shared_ptr. start
 * raises the count before making the thread, so a waiter never misses one. Each thread lowers it
 * only after its body has run and been destroyed, then wakes every waiter.
 */
#include "common/detached_threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace velm {

DetachedThreads::DetachedThreads() : count_(std::make_shared<Count>()) {}

Status DetachedThreads::start(std::function<void()> body) {
    {
        std::lock_guard lock(count_->mutex);
        // Raised before the thread exists, so wait_until_none_run can't return while a
        // just-started body has not been counted.
        ++count_->running;
    }
    auto count_down = [](const std::shared_ptr<Count>& count) {
        {
            std::lock_guard lock(count->mutex);
            --count->running;
        }
        count->changed.notify_all();
    };
    try {
        std::thread([count = count_, body = std::move(body), count_down]() mutable {
            body();
            // Destroying the body first frees its captured objects before a waiter is told the
            // thread has ended.
            body = nullptr;  // what the thread holds goes before it counts as ended
            count_down(count);
        }).detach();
        return {};
    } catch (const std::system_error& error) {
        // No thread was made, so the earlier increment is undone here.
        count_down(count_);
        return fail(error.code().message());
    }
}

std::size_t DetachedThreads::running() const {
    std::lock_guard lock(count_->mutex);
    return count_->running;
}

bool DetachedThreads::wait_until_none_run(std::chrono::milliseconds limit) const {
    std::unique_lock lock(count_->mutex);
    return count_->changed.wait_for(lock, limit, [&] { return count_->running == 0; });
}

}  // namespace velm
