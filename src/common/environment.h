#pragma once

// The process environment as the folder rules read it, so that those rules
// are pure functions and tests can hand them any environment.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

struct Environment {
    // The value of a variable, nothing when it is unset.
    std::function<std::optional<std::string>(const char* name)> variable;
    // The home folder of the account (its passwd entry), nothing when unknown.
    std::optional<std::string> account_home;
};

// The environment of this process at the moment of the call.
Environment process_environment();

// The variable's value when it names an absolute folder; an unset, empty or
// relative value counts as unset (it would move with the working folder).
std::optional<std::string> absolute_folder_variable(const Environment& environment, const char* name);

// An absolute HOME, else the account's home when that is absolute.
std::optional<std::string> home_folder(const Environment& environment);

}  // namespace velm
