/*
 * Keeps one shared cancel flag per id under a mutex: try_register adds it once, cancel sets it,
 * and unregister drops the map's share while the job keeps its own.
 */
#include "download/running_installs.h"

namespace velm {

std::shared_ptr<CancelFlag> RunningInstalls::try_register(const std::string& id) {
    auto flag = std::make_shared<CancelFlag>(false);
    std::lock_guard lock(mutex_);
    const auto [entry, added] = flags_.try_emplace(id, flag);
    return added ? flag : nullptr;
}

void RunningInstalls::unregister(const std::string& id) {
    std::lock_guard lock(mutex_);
    flags_.erase(id);
}

bool RunningInstalls::cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto found = flags_.find(id);
    if (found == flags_.end()) return false;
    found->second->store(true);
    return true;
}

}  // namespace velm
