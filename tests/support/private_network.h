#pragma once

// A network of a test's own, for name look-ups that no real resolver ever
// sees. The test runs a second time in a new user, network and mount
// namespace (util-linux's `unshare`): only loopback exists there, and
// /etc/resolv.conf is a private file that names one resolver, on 127.0.0.1,
// whose single try waits as long as the system allows (30 s).
//
// At the top of such a test:
//
//     if (!testing::inside_private_network()) {
//         const auto run = testing::run_again_in_private_network(<this test's full name>);
//         ... skip on Unavailable, expect Passed ...
//         return;
//     }
//     ASSERT_EQ(testing::set_up_private_network(), std::nullopt);
//     ... the test's own work ...

#include <optional>
#include <string>

namespace velm::testing {

// True in the second run, inside the private network.
bool inside_private_network();

struct PrivateRun {
    enum class Outcome { Passed, Failed, Unavailable };
    Outcome outcome = Outcome::Failed;
    std::string detail;  // why, when it did not pass
};

// Runs the test of that full name ("Suite.Name") again inside a private
// network, its output going to ours, and waits for it. Unavailable when this
// system makes no user namespaces.
PrivateRun run_again_in_private_network(const std::string& test_name);

// Inside: brings loopback up and puts the private resolv.conf in place of the
// system's. Answers what failed, if anything.
std::optional<std::string> set_up_private_network();

// Inside: a resolver on 127.0.0.1:53 that takes every query and never
// answers, for as long as it lives. Without one, nothing listens there and
// every look-up is refused at once.
class SilentResolver {
public:
    SilentResolver();
    ~SilentResolver();
    SilentResolver(const SilentResolver&) = delete;
    SilentResolver& operator=(const SilentResolver&) = delete;

private:
    int udp_ = -1;
    int tcp_ = -1;
};

}  // namespace velm::testing
