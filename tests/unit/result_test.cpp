#include "common/result.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>

namespace velm {
namespace {

// A text returned where a result is expected is almost always a failure
// written without fail(). It must not compile as a value: `Result<bool> f() {
// return "Unknown app."; }` would answer true.
template <class T, class From>
constexpr bool takes_implicitly = std::is_convertible_v<From, Result<T>>;

static_assert(!takes_implicitly<bool, const char*>);
static_assert(!takes_implicitly<bool, const char (&)[13]>);
static_assert(!takes_implicitly<bool, std::string>);
static_assert(!takes_implicitly<int, bool>);
static_assert(!takes_implicitly<std::string, const char*>);
static_assert(!takes_implicitly<std::string, const char (&)[13]>);
static_assert(!takes_implicitly<std::filesystem::path, std::string>);
static_assert(!takes_implicitly<std::filesystem::path, const char*>);
static_assert(!std::is_constructible_v<Result<bool>, const char*>);
static_assert(!std::is_constructible_v<Result<std::string>, const char*>);

// The value's own type, and a failure, still convert as before.
static_assert(takes_implicitly<bool, bool>);
static_assert(takes_implicitly<int, int>);
static_assert(takes_implicitly<std::string, std::string>);
static_assert(takes_implicitly<std::string, const std::string&>);
static_assert(takes_implicitly<std::filesystem::path, std::filesystem::path>);
static_assert(takes_implicitly<bool, Failure>);
static_assert(takes_implicitly<std::string, Failure>);
static_assert(std::is_convertible_v<Failure, Status>);
static_assert(!std::is_convertible_v<const char*, Status>);

Result<std::string> named(bool found) {
    if (!found) return fail("Unknown app.");
    return std::string("Notes");
}

TEST(Result, AValueAndAFailureKeepTheirSides) {
    const Result<std::string> value = named(true);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, "Notes");

    const Result<std::string> failure = named(false);
    ASSERT_FALSE(failure.ok());
    EXPECT_EQ(failure.error(), "Unknown app.");
}

}  // namespace
}  // namespace velm
