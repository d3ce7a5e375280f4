/*
 * Builds an Environment from the running process and answers folder questions from any Environment
 * it is handed. The variable callback calls getenv each time it is asked, while the account home
 * is looked up once, from the passwd database, when the Environment is built;
 * absolute_folder_variable and home_folder read only what they are given.
 */
#include "common/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace velm {
namespace {

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

Environment process_environment() {
    Environment environment;
    environment.variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    // getpwuid_r: other threads may look up accounts at the same time.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // A failed lookup, a missing entry or a record larger than the 4096-byte buffer leaves
    // account_home empty; it does not fail the call.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        environment.account_home = std::string(found->pw_dir);
    return environment;
}

std::optional<std::string> absolute_folder_variable(const Environment& environment, const char* name) {
    if (!environment.variable) return std::nullopt;
    std::optional<std::string> value = environment.variable(name);
    if (!value || !is_absolute(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> home_folder(const Environment& environment) {
    if (auto home = absolute_folder_variable(environment, "HOME")) return home;
    // Reached when HOME is unset, empty or relative: for example, HOME set to "docs" falls through
    // to the passwd home.
    if (environment.account_home && is_absolute(*environment.account_home)) return environment.account_home;
    return std::nullopt;
}

}  // namespace velm
