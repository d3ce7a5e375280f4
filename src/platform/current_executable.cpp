#include "platform/current_executable.h"

#include <cerrno>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "common/os_error.h"

namespace velm {
namespace {

// What the kernel adds to the link once the running file is no longer in the
// file system, as after a package upgrade renamed a new file over it.
constexpr std::string_view removed_suffix = " (deleted)";

Result<std::string> read_link(const char* link) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t length = ::readlink(link, target.data(), target.size());
        if (length < 0) return fail(os_error_text(errno));
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

bool is_startable_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::string> current_executable_path() {
    auto link = read_link("/proc/self/exe");
    if (!link.ok()) return link;
    const std::string& path = link.value();

    // The link names the running file itself: a name that happens to end in
    // the suffix is still the right one.
    struct stat running {
    }, named{};
    if (::stat("/proc/self/exe", &running) == 0 && ::stat(path.c_str(), &named) == 0 &&
        running.st_dev == named.st_dev && running.st_ino == named.st_ino)
        return link;
    if (!path.ends_with(removed_suffix)) return link;

    // The file was replaced or removed: the program is what its path names now.
    std::string now = path.substr(0, path.size() - removed_suffix.size());
    if (is_startable_file(now)) return now;
    return fail("Couldn't find Velm's program file: " + now +
                " was removed while Velm runs, and nothing that can be started stands in its place.");
}

}  // namespace velm
