#include "shell/detached_job.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

namespace velm {
namespace {

std::atomic<std::size_t>& running_jobs() {
    // Never destroyed: job threads may still count down while the process ends.
    static auto* count = new std::atomic<std::size_t>(0);
    return *count;
}

}  // namespace

Status start_detached_job(std::function<void()> body) {
    running_jobs().fetch_add(1);
    try {
        std::thread([body = std::move(body)]() mutable {
            body();
            body = nullptr;  // what the job holds goes before it counts as ended
            running_jobs().fetch_sub(1);
        }).detach();
        return {};
    } catch (const std::system_error& error) {
        running_jobs().fetch_sub(1);
        return fail(error.code().message());
    }
}

std::size_t running_detached_jobs() { return running_jobs().load(); }

}  // namespace velm
