#pragma once

// The task runtime of the page's long commands: every job gets a detached
// thread of its own, so jobs of any commands run side by side and nobody
// waits for one or keeps a handle to it.

#include <functional>

#include "common/result.h"

namespace velm {

// Starts `body` on a new detached thread and returns at once. Fails with the
// system's description when no thread can be made; `body` is then destroyed
// without running.
[[nodiscard]] Status start_detached_job(std::function<void()> body);

}  // namespace velm
