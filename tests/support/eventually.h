#pragma once

// Waiting in tests for work on other threads: every wait is for a condition,
// with a limit far beyond need that only a hang or a fault reaches. Nothing
// here measures time.

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace velm::testing {

inline constexpr std::chrono::seconds wait_limit{60};

// Polls until `condition` holds; false when the limit passed first.
[[nodiscard]] bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = wait_limit);

// The kernel's id of the calling thread, for thread_is_blocked.
[[nodiscard]] pid_t this_thread_id();

// True while the thread of this process with that id sleeps in the kernel
// waiting on a futex: a mutex, a condition variable or a join. A thread that
// has ended is not blocked.
[[nodiscard]] bool thread_is_blocked(pid_t thread_id);

}  // namespace velm::testing
