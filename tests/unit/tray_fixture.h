#pragma once

// A fixture for the tray's logic tests: a private data folder with a cached
// app list written into it, an in-memory registry whose Uninstall entries
// point at real program files, a recording App, and services with a run state
// of the fixture's own (so the stored menu key starts empty, as in a new process).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "background/tray_menu.h"
#include "common/text.h"
#include "platform/services.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/memory_registry.h"
#include "support/scoped_data_folder.h"

namespace velm::testing {

struct CatalogApp {
    std::string id;
    std::string name;
};

class TrayFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // Threads of the tray's clicks use the fixture's files and fakes.
        EXPECT_TRUE(services.run->threads.wait_until_none_run(wait_limit));
    }

    void set_stored_key(const std::string& key) { lock_tray_menu_key(*services.run).key() = key; }
    std::string stored_key() { return lock_tray_menu_key(*services.run).key(); }

    // Writes apps.json (the cached app list) with these apps, in this order.
    void write_catalog(const std::vector<CatalogApp>& apps) const {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& app : apps) {
            list.push_back({{"id", app.id},
                            {"name", app.name},
                            {"releases",
                             {{"windows",
                               {{"kind", "setup"},
                                {"versionName", "2.0.1"},
                                {"url", "https://quor.example/releases/setup.exe"},
                                {"sha256", std::string(64, 'a')},
                                {"size", 1024},
                                {"uninstallName", uninstall_name(app)}}}}}});
        }
        const nlohmann::json top = {{"schema", 1}, {"generated", "2024-05-01"}, {"apps", list}};
        write_raw_catalog(top.dump());
    }
    void write_raw_catalog(const std::string& text) const {
        std::filesystem::create_directories(folder.data_dir());
        write_whole_file(folder.data_dir() / "apps.json", text);
    }
    void remove_catalog() const { std::filesystem::remove(folder.data_dir() / "apps.json"); }

    // Writes the app's Uninstall entry and its program file; answers the file.
    std::filesystem::path install(const CatalogApp& app) const {
        const auto program = program_file(app);
        std::filesystem::create_directories(program.parent_path());
        write_whole_file(program, "program");
        const std::u16string key = std::u16string(uninstall_root) + u"\\" + utf8_to_utf16(app.id) + u"_is1";
        registry->add_key(RegistryRoot::CurrentUser, key);
        registry->set_string(RegistryRoot::CurrentUser, key, u"DisplayName", utf8_to_utf16(uninstall_name(app) + " 2"));
        registry->set_string(RegistryRoot::CurrentUser, key, u"DisplayVersion", u"2.0.1");
        registry->set_string(RegistryRoot::CurrentUser, key, u"DisplayIcon",
                             utf8_to_utf16("\"" + program.string() + "\",0"));
        return program;
    }
    std::filesystem::path program_file(const CatalogApp& app) const {
        return folder.root() / "programs" / std::to_string(std::hash<std::string>{}(app.id)) / "app.exe";
    }

    // The items of a recorded menu: "id|text", or "-" for a separator.
    static std::vector<std::string> items_of(const std::shared_ptr<Menu>& menu) {
        if (!menu) return {};
        return static_cast<const FakeMenu&>(*menu).items;
    }

    // The menu of an app list without installed apps.
    static std::vector<std::string> bare_menu() {
        return {"open|Open quor Velm", "-", "check|Check for updates now", "quit|Quit"};
    }

    static constexpr std::u16string_view uninstall_root = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    // Bracketed, so that no app's name is a prefix of another's (the lookup matches prefixes).
    static std::string uninstall_name(const CatalogApp& app) { return "quor [" + app.id + "]"; }

    ScopedDataFolder folder;
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    Services services{registry, {}, {}, folder.data_dir()};
};

}  // namespace velm::testing
