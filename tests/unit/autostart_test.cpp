/*
 * Tests set_autostart against an in-memory registry: On writes the program's startup value under
 * the current user's Run key, and Off deletes it. Each test builds a fresh MemoryRegistry, seeds
 * values and can arm failures with fail_create or fail_writes before calling set_autostart. It
 * then checks the returned Status and reads the stored value back through run_value. A path the
 * value cannot carry is refused before anything is written, so an earlier value survives. A delete
 * that fails with one of the not-found codes counts as success.
 */
#include "background/autostart.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/memory_registry.h"

namespace velm {
namespace {

using testing::MemoryRegistry;

// The Run key's path, which is the same under both roots; the tests write under CurrentUser and
// check that LocalMachine stays empty.
constexpr std::u16string_view run_key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Gives nullopt when the value is absent, so EXPECT_FALSE(run_value(...)) checks for removal.
std::optional<RegistryValue> run_value(const MemoryRegistry& registry) {
    return registry.value(RegistryRoot::CurrentUser, run_key, u"quor Velm");
}

TEST(Autostart, OnWritesTheQuotedPathAndTheFlag) {
    // The stored data is always the path in double quotes followed by " --background". A space
    // stays inside the quotes, so the path is read as one program; non-ASCII is converted to
    // UTF-16; a trailing backslash is kept even though it sits right before the closing quote.
    const std::vector<std::pair<std::string, std::u16string>> cases = {
        {"/usr/bin/quor-velm", u"\"/usr/bin/quor-velm\" --background"},
        {"/opt/quor velm/quor-velm", u"\"/opt/quor velm/quor-velm\" --background"},
        {"/home/me/Ünï/quor-velm", u"\"/home/me/Ünï/quor-velm\" --background"},
        {"/odd 'name' $x %f \\", u"\"/odd 'name' $x %f \\\" --background"},  // stored as given, nothing escaped
    };
    for (const auto& [path, data] : cases) {
        SCOPED_TRACE(path);
        MemoryRegistry registry;
        // The old value must be overwritten, and the unrelated "Other" value must come through
        // untouched.
        registry.set_string(RegistryRoot::CurrentUser, run_key, u"quor Velm", u"\"/old/place\" --background");
        registry.set_string(RegistryRoot::CurrentUser, run_key, u"Other", u"other program");
        ASSERT_TRUE(set_autostart(registry, Autostart::On, path).ok());
        EXPECT_EQ(run_value(registry), sz_value(data));
        EXPECT_EQ(registry.value(RegistryRoot::CurrentUser, run_key, u"Other"), sz_value(u"other program"));
        // On writes only under CurrentUser, never under the machine-wide root.
        EXPECT_FALSE(registry.value(RegistryRoot::LocalMachine, run_key, u"quor Velm"));
    }
}

TEST(Autostart, APathTheValueCannotCarryIsRefusedAndTheEarlierValueStays) {
    // The value is read back by the Windows rules, where a quoted program ends
    // at the next quotation mark; and it holds text, not bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/a\"b/quor-velm",
         "Couldn't add Velm to Windows startup: its path holds a double quotation mark, which the startup entry can't "
         "carry."},
        {"/opt/a\" --other \"/quor-velm",
         "Couldn't add Velm to Windows startup: its path holds a double quotation mark, which the startup entry can't "
         "carry."},
        {"/bad/\xff\xfe/quor-velm",
         "Couldn't add Velm to Windows startup: its path is not valid UTF-8, which the startup entry can't carry."},
        {"/bad/\xed\xa0\x80/quor-velm",  // an encoded surrogate
         "Couldn't add Velm to Windows startup: its path is not valid UTF-8, which the startup entry can't carry."},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        MemoryRegistry registry;
        // This seeded value must still be there afterwards, which shows the refusal happens before
        // any write.
        registry.set_string(RegistryRoot::CurrentUser, run_key, u"quor Velm", u"\"/old/place\" --background");
        const Status status = set_autostart(registry, Autostart::On, path);
        EXPECT_FALSE(status.ok());
        // error() is read only on a failed Status, so a call that wrongly succeeds gives one clear
        // failure instead of a second one from reading an error that isn't there.
        if (!status.ok()) {
            EXPECT_EQ(status.error(), error);
        }
        EXPECT_EQ(run_value(registry), sz_value(u"\"/old/place\" --background"));
    }
}

TEST(Autostart, OffRemovesTheValueAndAMissingOneCountsAsRemoved) {
    MemoryRegistry registry;
    ASSERT_TRUE(set_autostart(registry, Autostart::On, "/usr/bin/quor-velm").ok());
    registry.set_string(RegistryRoot::CurrentUser, run_key, u"Other", u"other program");
    // Off deletes only this program's value; the "Other" value in the same key stays.
    ASSERT_TRUE(set_autostart(registry, Autostart::Off, "/usr/bin/quor-velm").ok());
    EXPECT_FALSE(run_value(registry));
    EXPECT_TRUE(registry.value(RegistryRoot::CurrentUser, run_key, u"Other"));
    // A second Off finds no value and still reports success.
    EXPECT_TRUE(set_autostart(registry, Autostart::Off, "/usr/bin/quor-velm").ok());

    // Without a Run key at all: the key is created and nothing else happens.
    MemoryRegistry empty;
    ASSERT_FALSE(empty.has_key(RegistryRoot::CurrentUser, run_key));
    // Off on a registry with no Run key still creates the key, then finds nothing to delete.
    EXPECT_TRUE(set_autostart(empty, Autostart::Off, "/usr/bin/quor-velm").ok());
    EXPECT_TRUE(empty.has_key(RegistryRoot::CurrentUser, run_key));
    EXPECT_FALSE(run_value(empty));
}

TEST(Autostart, AKeyThatCannotBeOpenedIsReportedEitherWay) {
    for (Autostart change : {Autostart::On, Autostart::Off}) {
        MemoryRegistry registry;
        // Creating or opening the key fails with access denied, so both On and Off stop at the
        // open step with the same message and write nothing.
        registry.fail_create(RegistryRoot::CurrentUser, run_key, registry_code::access_denied);
        const Status status = set_autostart(registry, change, "/usr/bin/quor-velm");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), "Couldn't open the Windows startup list: Access is denied. (os error 5)");
        EXPECT_FALSE(run_value(registry));
    }
}

TEST(Autostart, AFailedWriteIsReported) {
    MemoryRegistry registry;
    // The key already exists, so opening succeeds and only the write fails; the message is the add
    // prefix followed by that code's registry_error text.
    registry.add_key(RegistryRoot::CurrentUser, run_key);
    registry.fail_writes(RegistryRoot::CurrentUser, run_key, registry_code::registry_io_failed);
    const Status status = set_autostart(registry, Autostart::On, "/usr/bin/quor-velm");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(),
              "Couldn't add Velm to Windows startup: " + registry_error(registry_code::registry_io_failed).text);
}

// fail_writes also makes the delete fail. The five not-found style codes are treated as "already
// removed" and give success; any other code is reported with the remove prefix and the OS text.
TEST(Autostart, ADeleteFailingAsNotFoundIsSuccessAndAnyOtherFailureIsReported) {
    struct Case {
        int code;
        std::optional<std::string> error;  // none: success
    };
    const std::vector<Case> cases = {
        {registry_code::file_not_found, std::nullopt},
        {registry_code::path_not_found, std::nullopt},
        {registry_code::invalid_drive, std::nullopt},
        {registry_code::bad_net_path, std::nullopt},
        {registry_code::bad_net_name, std::nullopt},
        {registry_code::access_denied, "Couldn't remove Velm from Windows startup: Access is denied. (os error 5)"},
        {registry_code::key_deleted,
         "Couldn't remove Velm from Windows startup: Illegal operation attempted on a registry key that has been "
         "marked for deletion. (os error 1018)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        MemoryRegistry registry;
        registry.set_string(RegistryRoot::CurrentUser, run_key, u"quor Velm", u"\"/usr/bin/quor-velm\" --background");
        registry.fail_writes(RegistryRoot::CurrentUser, run_key, c.code);
        const Status status = set_autostart(registry, Autostart::Off, "/usr/bin/quor-velm");
        if (c.error) {
            EXPECT_FALSE(status.ok());
            // Skips reading error() when the status is unexpectedly ok; the EXPECT above has
            // already recorded the failure.
            if (status.ok()) continue;
            EXPECT_EQ(status.error(), *c.error);
        } else {
            EXPECT_TRUE(status.ok());
        }
    }
}

}  // namespace
}  // namespace velm
