#include "support/private_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

// The process environment, copied into every child that run starts.
extern char** environ;

namespace velm::testing {
namespace {

// Names the private resolv.conf in the second run.
constexpr const char* resolv_conf_variable = "VELM_TEST_PRIVATE_RESOLV_CONF";

std::string system_error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Starts `arguments` with `extra` added to our environment and answers its
// exit status, or -1 when it could not be started or did not exit.
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {}) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The extra entries follow the inherited ones rather than replacing any.
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    for (const std::string& entry : extra) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    // Retried on EINTR so a signal does not lose the child's status; death by a signal answers -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> in_new_namespaces(std::vector<std::string> command) {
    // --map-root-user makes the caller root in the new user namespace, which the second run needs
    // to bring lo up, bind-mount and bind port 53. --mount keeps the bind mount out of the host.
    std::vector<std::string> arguments = {"unshare", "--user", "--map-root-user", "--net", "--mount", "--"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

std::optional<std::string> bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return system_error_text("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::optional<std::string> error;
    // A new network namespace starts with lo down. Its flags are read first, so setting IFF_UP
    // keeps the others.
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        error = system_error_text("reading the flags of lo");
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = system_error_text("bringing lo up");
    }
    ::close(fd);
    return error;
}

int bound_socket(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(system_error_text("socket"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(53);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error(system_error_text("binding 127.0.0.1:53"));
    }
    return fd;
}

}  // namespace

bool inside_private_network() { return std::getenv(resolv_conf_variable) != nullptr; }

PrivateRun run_again_in_private_network(const std::string& test_name) {
    // A trial run of true tells a system without namespaces, answered Unavailable, apart from a
    // test that failed.
    if (run(in_new_namespaces({"true"})) != 0)
        return {PrivateRun::Outcome::Unavailable, "this system makes no user and network namespaces (unshare failed)"};
    std::string folder = (std::filesystem::temp_directory_path() / "velm-network-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return {PrivateRun::Outcome::Failed, system_error_text("mkdtemp")};
    const std::filesystem::path resolv_conf = std::filesystem::path(folder) / "resolv.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child starts.
    std::ofstream(resolv_conf) << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Only this test runs again, in the same binary, which is found through /proc/self/exe.
    const int status = run(in_new_namespaces({self, "--gtest_filter=" + test_name}),
                           {std::string(resolv_conf_variable) + "=" + resolv_conf.string()});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (status == 0) return {PrivateRun::Outcome::Passed, {}};
    return {PrivateRun::Outcome::Failed, "the run inside the private network ended with " + std::to_string(status)};
}

std::optional<std::string> set_up_private_network() {
    const char* resolv_conf = std::getenv(resolv_conf_variable);
    if (resolv_conf == nullptr) return "not inside a private network";
    if (auto error = bring_loopback_up()) return error;
    // The bind mount is seen only in this mount namespace.
    if (::mount(resolv_conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return system_error_text("bind-mounting the private resolv.conf");
    return std::nullopt;
}

SilentResolver::SilentResolver() {
    // The UDP socket is never read, so queries sit in its buffer unanswered.
    udp_ = bound_socket(SOCK_DGRAM);
    // A resolver that falls back to TCP finds a listener that never accepts.
    tcp_ = bound_socket(SOCK_STREAM);
    ::listen(tcp_, 1);
}

SilentResolver::~SilentResolver() {
    ::close(udp_);
    ::close(tcp_);
}

}  // namespace velm::testing
