#pragma once

// The one shared state of the page's commands: the stored catalogue and the
// running installs, each behind a lock of its own and shared by reference
// counting. Copying a VelmState (for a task or a job) shares both parts.
// The two locks are independent: no code holds both at once.

#include <memory>
#include <mutex>
#include <utility>

#include "catalog/fetch_result.h"
#include "download/running_installs.h"

namespace velm {

// The outcome of the last completed catalogue load; empty before the first.
class StoredCatalog {
public:
    // Runs `use` with the stored result while holding the lock. Keep it short,
    // and never wait for the main thread inside (the main thread takes it).
    template <class Use>
    decltype(auto) with_lock(Use&& use) {
        std::lock_guard lock(mutex_);
        return std::forward<Use>(use)(stored_);
    }

    // Replaces the whole stored result.
    void replace(FetchResult result) {
        std::lock_guard lock(mutex_);
        stored_ = std::move(result);
    }

private:
    std::mutex mutex_;
    FetchResult stored_;
};

struct VelmState {
    std::shared_ptr<StoredCatalog> catalog = std::make_shared<StoredCatalog>();
    RunningInstallsHandle installs = std::make_shared<RunningInstalls>();
};

}  // namespace velm
