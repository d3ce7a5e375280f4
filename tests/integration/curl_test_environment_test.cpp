// The test build's reading of the HTTPS client's seams from the environment.
// Only a test build has it; elsewhere this file holds no test.

#ifdef VELM_HTTP_TEST_ENVIRONMENT

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/curl/test_build/test_environment.h"

namespace velm {
namespace {

using namespace std::chrono_literals;

// A nullptr field means the variable is unset; any string, even an empty one, means it is set to
// that string.
struct Environment {
    const char* connect_to;
    const char* ca_file;
    const char* connect_timeout;
    const char* read_timeout;
};

void set_or_unset(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

// Every call sets or unsets all four variables before reading, so no value carries over from one
// case to the next.
CurlClientOptions options_from(const Environment& environment) {
    set_or_unset("VELM_TEST_CONNECT_TO", environment.connect_to);
    set_or_unset("VELM_TEST_CA_FILE", environment.ca_file);
    set_or_unset("VELM_TEST_CONNECT_TIMEOUT_MS", environment.connect_timeout);
    set_or_unset("VELM_TEST_READ_TIMEOUT_MS", environment.read_timeout);
    return curl_options_from_test_environment();
}

TEST(CurlTestEnvironment, ReadsEachSeamAndIgnoresWhatItCannotUse) {
    const CurlClientOptions none = options_from({nullptr, nullptr, nullptr, nullptr});
    EXPECT_TRUE(none.connect_to.empty());
    EXPECT_FALSE(none.ca_file);
    EXPECT_FALSE(none.connect_timeout);
    EXPECT_FALSE(none.read_timeout);

    const CurlClientOptions all =
        options_from({"quor.example:443:127.0.0.1:4443,,github.com:443:127.0.0.1:4444", "/tmp/ca.pem", "250", "1500"});
    EXPECT_EQ(all.connect_to,
              (std::vector<std::string>{"quor.example:443:127.0.0.1:4443", "github.com:443:127.0.0.1:4444"}));
    EXPECT_EQ(all.ca_file, std::filesystem::path("/tmp/ca.pem"));
    EXPECT_EQ(all.connect_timeout, 250ms);
    EXPECT_EQ(all.read_timeout, 1500ms);

    // Empty text, zero, a negative number, trailing characters, text that is not a number, and a
    // number too large to fit are all rejected. Empty connect-to and CA values give no entries and
    // no file.
    for (const char* bad : {"", "0", "-5", "12x", "abc", "99999999999999999999999"}) {
        const CurlClientOptions ignored = options_from({"", "", bad, bad});
        EXPECT_TRUE(ignored.connect_to.empty()) << bad;
        EXPECT_FALSE(ignored.ca_file) << bad;
        EXPECT_FALSE(ignored.connect_timeout) << bad;
        EXPECT_FALSE(ignored.read_timeout) << bad;
    }
    // Unsets all four variables so that later tests in this process do not read them.
    options_from({nullptr, nullptr, nullptr, nullptr});
}

}  // namespace
}  // namespace velm

#endif
