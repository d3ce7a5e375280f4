#pragma once

// The installs that are running: one cancel flag per app id. The install job
// adds its id when it starts and removes it when it ends; cancel_install only
// sets a flag. Shared by reference counting (see RunningInstallsHandle).
//
// Threading: every member may be called from any thread. The lock is held only
// inside these calls, never while an event is sent or a file is touched.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velm {

// False when made, set once by a cancellation, never set back. Read by the job
// without the lock: the atomic is all the synchronisation it needs.
using CancelFlag = std::atomic<bool>;

class RunningInstalls {
public:
    // Adds `id` with a new flag and answers it, or answers null (and changes
    // nothing) when an install of `id` is running already. One holding of the
    // lock covers the test and the addition.
    [[nodiscard]] std::shared_ptr<CancelFlag> try_register(const std::string& id);

    // Removes the entry of `id`; its flag lives on with the job that holds it.
    void unregister(const std::string& id);

    // Sets the flag of `id`'s running install; false when none runs.
    bool cancel(const std::string& id);

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<CancelFlag>> flags_;
};

using RunningInstallsHandle = std::shared_ptr<RunningInstalls>;

}  // namespace velm
