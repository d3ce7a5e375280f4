#pragma once

// The task runtime of the page's long commands: every job gets a detached
// thread of its own, so jobs of any commands run side by side and nobody
// waits for one or keeps a handle to it.

#include <cstddef>
#include <functional>

#include "common/result.h"

namespace velm {

// Starts `body` on a new detached thread and returns at once. Fails with the
// system's description when no thread can be made; `body` is then destroyed
// without running.
[[nodiscard]] Status start_detached_job(std::function<void()> body);

// Jobs whose body has not yet returned and let go of what it held. The
// program never waits for them; tests do, so that no job is still running
// when the test process ends.
[[nodiscard]] std::size_t running_detached_jobs();

}  // namespace velm
