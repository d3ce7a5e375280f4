// The tray host's StatusNotifierItem on a private session bus, read the way
// a panel reads it: a StatusNotifierWatcher of the tests' own
// (tests/e2e/background/sni_watcher.py) takes the item, and a connection of
// the test's own reads its properties and its exported menu and sends
// "clicked" events.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_harness.h"
#include "platform/linux/gtk_tray.h"
#include "platform/linux/sni_item.h"

namespace velm::tray_e2e {
namespace {

using gtk_host::GtkTrayHost;

// A D-Bus call answered while the main loop goes on (the item answers from
// this same loop); null on an error.
GVariant* call(GDBusConnection* connection, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
    // The reply callback writes to Pending on this frame, and pump_until keeps the loop turning
    // until it has done so. The error from call_finish is dropped, so a failed call just yields
    // null. A non-null answer belongs to the caller, who must unref it. The floating parameters
    // built with g_variant_new are consumed by the call.
    struct Pending {
        GVariant* answer = nullptr;
        bool done = false;
    } pending;
    g_dbus_connection_call(
        connection, name.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            waiting->answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            waiting->done = true;
        },
        &pending);
    EXPECT_TRUE(pump_until([&] { return pending.done; })) << method;
    return pending.answer;
}

// id is the dbusmenu item id that events are sent to. It is left out of ==, so expected lists can
// be written without ids.
struct ShownEntry {
    std::string label;  // "-" for a separator
    bool enabled = true;
    int id = 0;
    bool operator==(const ShownEntry& other) const { return label == other.label && enabled == other.enabled; }
};

// Lets gtest print entries when an EXPECT_EQ on them fails.
std::ostream& operator<<(std::ostream& out, const ShownEntry& entry) {
    return out << "{\"" << entry.label << "\" enabled=" << entry.enabled << "}";
}

class SniTray : public testing::Test {
protected:
    // Starts the watcher script with its log path and watcher_mode_, opens a private connection to
    // the session bus, and waits until the watcher owns its name, so no test starts before the
    // watcher is there. The pid in the log name keeps parallel test processes from sharing one
    // log.
    void SetUp() override {
        log_ = std::filesystem::temp_directory_path() / ("sni-watcher-" + std::to_string(getpid()) + ".log");
        watcher_ = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"/usr/bin/python3", VELM_SNI_WATCHER, log_.string(), watcher_mode_});
        ASSERT_TRUE(watcher_->started());
        GError* error = nullptr;
        client_ =
            g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        ASSERT_NE(client_, nullptr) << (error ? error->message : "");
        ASSERT_TRUE(pump_until([&] { return gtk_host::status_notifier_watcher_present(client_); }))
            << "the watcher never took its name";
    }

    // The host is destroyed first, while the client connection and the watcher are still up; then
    // the connection is released, the watcher process is stopped and its log is removed.
    void TearDown() override {
        host_.reset();
        if (client_) g_object_unref(client_);
        watcher_.reset();
        std::filesystem::remove(log_);
    }

    // The items the watcher holds, as "name/path".
    std::vector<std::string> registered_items() {
        // Reads the watcher's RegisteredStatusNotifierItems through Properties.Get. The reply is a
        // (v) that wraps a string array; a failed call gives an empty list.
        GVariant* answer =
            call(client_, gtk_host::status_notifier_watcher_name, "/StatusNotifierWatcher",
                 "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", gtk_host::status_notifier_watcher_name, "RegisteredStatusNotifierItems"));
        std::vector<std::string> items;
        if (answer == nullptr) return items;
        GVariant* boxed = nullptr;
        g_variant_get(answer, "(v)", &boxed);
        GVariantIter iter;
        g_variant_iter_init(&iter, boxed);
        const gchar* item = nullptr;
        while (g_variant_iter_next(&iter, "&s", &item)) items.emplace_back(item);
        g_variant_unref(boxed);
        g_variant_unref(answer);
        return items;
    }

    // Polls until exactly one item is registered. Entries read name/path, and the bus name is the
    // part before the first slash: ":1.42/StatusNotifierItem" gives ":1.42". Returns empty when
    // none appeared by the deadline.
    std::string item_name() {
        std::vector<std::string> items;
        EXPECT_TRUE(pump_until([&] { return (items = registered_items()).size() == 1; })) << "no item registered";
        return items.empty() ? "" : items.front().substr(0, items.front().find('/'));
    }

    // The item's Menu property is an object path, read through the item at /StatusNotifierItem;
    // empty on failure.
    std::string menu_path(const std::string& name) {
        GVariant* answer = call(client_, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
        if (answer == nullptr) return {};
        GVariant* boxed = nullptr;
        g_variant_get(answer, "(v)", &boxed);
        std::string path = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);
        g_variant_unref(answer);
        return path;
    }

    // GetLayout with parent 0, depth -1 and an empty name list asks for the whole tree with all
    // properties. The reply is (revision, (id, properties, children)); only the root's direct
    // children are read, each wrapped in a variant.
    std::vector<ShownEntry> layout(const std::string& name, const std::string& path) {
        GVariant* answer = call(client_, name, path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        std::vector<ShownEntry> entries;
        if (answer == nullptr) return entries;
        guint revision = 0;
        GVariant* root = nullptr;
        g_variant_get(answer, "(u@(ia{sv}av))", &revision, &root);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            ShownEntry entry;
            GVariant* properties = nullptr;
            g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
            const gchar* text = nullptr;
            // The type is tested first, so a separator shows as "-" even when it has a label. An
            // item without an enabled property counts as enabled.
            if (g_variant_lookup(properties, "type", "&s", &text) && std::string(text) == "separator")
                entry.label = "-";
            else if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
            gboolean enabled = TRUE;
            if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
            entries.push_back(entry);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(answer);
        return entries;
    }

    // SetUp reads this when it starts the watcher, so a subclass must change it before calling
    // SniTray::SetUp.
    std::string watcher_mode_ = "good";  // sni_watcher.py's mode
    std::filesystem::path log_;
    std::unique_ptr<BackgroundProgram> watcher_;
    GDBusConnection* client_ = nullptr;
    // Built with the fixture, before SetUp runs. The host is given run_on_main_thread, which moves
    // calls from other threads onto the loop.
    std::unique_ptr<GtkTrayHost> host_ = std::make_unique<GtkTrayHost>(run_on_main_thread);
};

TEST_F(SniTray, MenuTextsFollowTheWindowsRulesAndEachChoiceArrivesOnceOnTheMainThread) {
    auto menu = host_->create_menu();
    ASSERT_TRUE(menu.ok());
    struct Item {
        const char* id;  // null: a separator
        const char* text;
        bool enabled;
    };
    // Each text tries one rule: && is a literal &, a single & marks a mnemonic, _ is plain text, a
    // trailing & has nothing to mark, and a null id makes a separator.
    const Item items[] = {{"amp", "R&&D", true},    {"mnemonic", "&Open", true}, {"under", "snake_case", true},
                          {"lone", "end&", true},   {nullptr, "", true},         {"off", "Off", false},
                          {"both", "A&&B_&C", true}};
    for (const auto& item : items) {
        auto made = item.id ? host_->create_text_item(item.id, item.text, item.enabled, std::nullopt)
                            : host_->create_separator();
        ASSERT_TRUE(made.ok());
        ASSERT_TRUE(host_->append_to_menu(**menu, *made).ok());
    }
    std::vector<std::string> chosen;
    bool off_main_thread = false;
    TrayIconSpec spec;
    spec.id = "velm";
    spec.tooltip = "quor Velm";
    spec.menu = *menu;
    spec.on_menu_event = [&](const std::string& id) {
        // |= keeps an off-thread call recorded even when later calls run on the main thread.
        off_main_thread |= std::this_thread::get_id() != main_thread_id();
        chosen.push_back(id);
    };
    ASSERT_TRUE(host_->create_tray_icon(std::move(spec)).ok());

    const std::string name = item_name();
    const std::string path = menu_path(name);
    const auto shown = layout(name, path);
    // dbusmenu marks a mnemonic with "_" and shows "__" as one "_".
    const std::vector<ShownEntry> expected = {{"R&D"}, {"_Open"},      {"snake__case"}, {"end&"},
                                              {"-"},   {"Off", false}, {"A&B___C"}};
    // E.g. for "A&&B_&C": && becomes &, the literal _ doubles to __, and &C is marked as _C,
    // giving "A&B___C"; the disabled item keeps its flag.
    EXPECT_EQ(shown, expected);

    // Sends a dbusmenu clicked event only to the entry labelled _Open, using the id the layout
    // reported; the reply is discarded.
    for (const auto& entry : shown) {
        if (entry.label != "_Open") continue;
        GVariant* answer = call(client_, name, path, "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_string(""), 0u));
        if (answer) g_variant_unref(answer);
    }
    EXPECT_TRUE(pump_until([&] { return !chosen.empty(); }));
    // Once the first choice has arrived, the loop runs on for 200 ms, so that a second delivery
    // would show up in chosen.
    keep_running_for(std::chrono::milliseconds(200));
    EXPECT_EQ(chosen, std::vector<std::string>{"mnemonic"});
    EXPECT_FALSE(off_main_thread);

    // Removed, the item leaves the watcher with its name.
    host_->remove_tray_icon("velm");
    EXPECT_TRUE(pump_until([&] { return registered_items().empty(); })) << "the item stayed in the tray";
}

// Beside an XEmbed tray and a watcher that never answers: the creation waits
// for the watcher, running the main loop, and calls from another thread are
// served meanwhile.
class SniTrayWaiting : public SniTray {
protected:
    // Starts an XEmbed tray and waits until it owns the tray selection. The silent watcher mode is
    // set before the base SetUp starts the watcher with it.
    void SetUp() override {
        watcher_mode_ = "silent";
        tray_ = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height",
                                     "32", "--SetDockType", "false", "--SetPartialStrut", "false"});
        ASSERT_TRUE(tray_->started());
        ASSERT_TRUE(pump_until(tray_manager_present)) << "the tray never took its place on the display";
        SniTray::SetUp();
    }

    // The base teardown runs first, so the host, connection and watcher go while the tray still
    // runs; the tray process goes last.
    void TearDown() override {
        SniTray::TearDown();
        tray_.reset();
    }

    // The item's bus name once it has asked the watcher, which keeps the call open; empty before.
    std::string waiting_item() const {
        // Reads the whole log on each call and returns the service field of the first line marked
        // unanswered; the value ends at the next quote. A line holding "unanswered" and "service":
        // ":1.7" gives ":1.7".
        std::ifstream log(log_);
        const std::string key = "\"service\": \"";
        for (std::string line; std::getline(log, line);) {
            if (line.find("\"unanswered\"") == std::string::npos) continue;
            const auto start = line.find(key);
            if (start == std::string::npos) continue;
            const auto begin = start + key.size();
            return line.substr(begin, line.find('"', begin) - begin);
        }
        return {};
    }

    // Waits on this thread (not the main one) until the item has asked the watcher.
    std::string wait_for_the_question() const {
        // Polls the log every 20 ms on the calling thread, without touching the main loop, which
        // the main thread is running inside create_tray_icon; empty when the deadline passes.
        const auto deadline = std::chrono::steady_clock::now() + kGenerousDeadline;
        std::string name;
        while ((name = waiting_item()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return name;
    }

    // Asks the bus daemon whether any connection owns name; a failed call counts as not owned.
    bool name_owned(const std::string& name) {
        GVariant* answer = call(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", g_variant_new("(s)", name.c_str()));
        gboolean owned = FALSE;
        if (answer != nullptr) {
            g_variant_get(answer, "(b)", &owned);
            g_variant_unref(answer);
        }
        return owned;
    }

    // Builds a menu of enabled text items from (id, text) pairs. A failure is recorded as a
    // non-fatal expectation and gives null or a partial menu.
    std::shared_ptr<Menu> menu_of(const std::vector<std::pair<std::string, std::string>>& items) {
        auto menu = host_->create_menu();
        EXPECT_TRUE(menu.ok());
        if (!menu.ok()) return nullptr;
        for (const auto& [id, text] : items) {
            auto item = host_->create_text_item(id, text, true, std::nullopt);
            EXPECT_TRUE(item.ok() && host_->append_to_menu(**menu, *item).ok());
        }
        return *menu;
    }

    // Every spec uses the id velm, so a second creation meets the first one's id.
    TrayIconSpec velm_spec(std::shared_ptr<Menu> menu) {
        TrayIconSpec spec;
        spec.id = "velm";
        spec.tooltip = "quor Velm";
        spec.menu = std::move(menu);
        return spec;
    }

    std::unique_ptr<BackgroundProgram> tray_;
};

// The main thread waits inside create_tray_icon for the silent watcher. Meanwhile another thread
// waits for the item's question in the log, then has the main thread find the icon, try a second
// icon with the same id, and give the icon a new menu. The found icon must be the object that
// creation returns, the duplicate must be refused, and the new menu must be what the item exports.
TEST_F(SniTrayWaiting, TheIconBeingMadeIsFoundItsIdIsTakenAndItTakesANewMenu) {
    std::string name;
    std::shared_ptr<TrayIcon> found;
    std::optional<std::string> second_refusal;
    // Starts as a failure, so the check below fails if set_menu never ran.
    Status menu_set = fail("not set");
    auto later_menu = menu_of({{"quit", "Quit"}});
    std::thread meanwhile([&] {
        name = wait_for_the_question();
        // These calls run through an idle source, so they run only because create_tray_icon keeps
        // the main loop turning while it waits.
        run_on_main_thread([&] {
            found = host_->find_tray_icon("velm");
            auto second = host_->create_tray_icon(velm_spec(menu_of({{"other", "Other"}})));
            if (!second) second_refusal = second.error();
            if (found) menu_set = found->set_menu(later_menu);
        });
    });
    auto created = host_->create_tray_icon(velm_spec(menu_of({{"open", "Open quor Velm"}})));
    meanwhile.join();

    ASSERT_FALSE(name.empty()) << "the item never asked the watcher";
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(found.get(), created->get());
    EXPECT_EQ(second_refusal, "A tray icon with the id \"velm\" exists already.");
    EXPECT_TRUE(menu_set.ok());
    EXPECT_EQ(layout(name, menu_path(name)), (std::vector<ShownEntry>{{"Quit"}}));
    // The watcher never answered: the icon docks in the XEmbed tray, once.
    EXPECT_TRUE(pump_until([] { return mapped_toplevels("GtkTrayIcon").size() == 1; }));
}

// A removal while the creation waits still lets the creation succeed. Its handle then reports the
// icon gone, the lookup finds nothing, the item gives up its bus name, no XEmbed icon stays
// mapped, and the id can be used again.
TEST_F(SniTrayWaiting, ARemovalMeanwhileEndsTheCreationAndLeavesNoIcon) {
    std::string name;
    std::thread meanwhile([&] {
        name = wait_for_the_question();
        run_on_main_thread([&] { host_->remove_tray_icon("velm"); });
    });
    auto created = host_->create_tray_icon(velm_spec(menu_of({{"open", "Open quor Velm"}})));
    meanwhile.join();

    ASSERT_FALSE(name.empty()) << "the item never asked the watcher";
    // Made and removed: the handle answers that the icon is gone.
    ASSERT_TRUE(created.ok()) << created.error();
    const Status tooltip = (*created)->set_tooltip("later");
    ASSERT_FALSE(tooltip.ok()) << "the icon is still there";
    EXPECT_EQ(tooltip.error(), "The tray icon \"velm\" no longer exists.");
    EXPECT_EQ(host_->find_tray_icon("velm"), nullptr);
    EXPECT_TRUE(pump_until([&] { return !name_owned(name); })) << "the item's name stayed on the bus";
    // Flushes X events so that the tray icon windows are seen in their current state before the
    // check.
    settle();
    EXPECT_TRUE(mapped_toplevels("GtkTrayIcon").empty());
    // The id is free again.
    EXPECT_TRUE(host_->create_tray_icon(velm_spec(nullptr)).ok());
}

}  // namespace
}  // namespace velm::tray_e2e
