#pragma once

// How the program's logic starts a thread that nobody joins: the page's long
// commands, the update timer and the tray's click threads all go through it.
// Each thread counts while it runs, so tests (and nothing else) can wait for
// all of them to end before the objects they use go away.
//
// The HTTPS client's name look-ups (platform/curl/name_lookup.h) start their
// own detached threads and stay out of this count on purpose: getaddrinfo
// can't be cancelled, so such a thread lives as long as the system's resolver
// waits, and an exit must never wait for a resolver that hangs. It owns
// everything it touches, so nothing needs to wait for it to end; counted here,
// it would hold up every wait for the threads above as well.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "common/result.h"

namespace velm {

class DetachedThreads {
public:
    DetachedThreads();

    // Starts `body` on a new detached thread and returns at once. Fails with
    // the system's description when no thread can be made; `body` is then
    // destroyed without running. What the body holds is released before the
    // thread stops counting.
    [[nodiscard]] Status start(std::function<void()> body);

    // Threads started here whose body has not yet returned and let go of what it held.
    [[nodiscard]] std::size_t running() const;

    // Blocks until no thread counts any more, or `limit` has passed; true when none counts.
    [[nodiscard]] bool wait_until_none_run(std::chrono::milliseconds limit) const;

private:
    struct Count {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        std::size_t running = 0;
    };
    // Shared with every thread, so the count outlives its last thread
    // whatever happens to this object.
    std::shared_ptr<Count> count_;
};

}  // namespace velm
