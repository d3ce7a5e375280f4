#include "shell/detached_job.h"

#include <system_error>
#include <thread>
#include <utility>

namespace velm {

Status start_detached_job(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return {};
    } catch (const std::system_error& error) {
        return fail(error.code().message());
    }
}

}  // namespace velm
