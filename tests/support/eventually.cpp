#include "support/eventually.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace velm::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool thread_is_blocked(pid_t thread_id) {
    const std::string task = "/proc/self/task/" + std::to_string(thread_id);
    // The state letter follows the name, which is in parentheses: "S" is asleep.
    std::ifstream stat_file(task + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] != 'S') return false;
    // The first field is the number of the system call it is blocked in.
    std::ifstream syscall_file(task + "/syscall");
    long number = -1;
    if (!(syscall_file >> number)) return false;
    return number == SYS_futex
#ifdef SYS_futex_waitv
           || number == SYS_futex_waitv
#endif
        ;
}

}  // namespace velm::testing
