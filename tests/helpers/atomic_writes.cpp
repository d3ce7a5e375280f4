// Makes every kind of atomic write of the program once, each through its own
// code: prefs.json, apps.json, the current user's registry file with its
// login entry (the startup entry), and the toast icon with the sender
// registration. The durability test runs it under strace to see what each
// write asks of the file system. Exits 0 when every write succeeded.
//
// Usage: velm_atomic_writes <data folder> <registry folder> <autostart folder>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "background/autostart.h"
#include "background/toast.h"
#include "catalog/catalog_fetch.h"
#include "catalog/data_dir.h"
#include "catalog/prefs.h"
#include "platform/regfile/file_registry.h"
#include "support/fake_app.h"

int main(int argc, char** argv) {
    using namespace velm;
    if (argc != 4) return 2;
    const std::filesystem::path data = argv[1];
    auto registry = std::make_shared<regfile::FileRegistry>(regfile::RegistryFolders{argv[2], argv[3]});
    int failures = 0;
    auto check = [&](const Status& status, const char* what) {
        if (status) return;
        std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
        ++failures;
    };
    check(save_prefs(data, {true, {"x"}}), "prefs.json");
    {
        auto lock = lock_json_file(catalog_cache_path(data));
        if (!lock) check(fail(lock.error()), "apps.json lock");
        else check(write_json_atomically(catalog_cache_path(data), "{}"), "apps.json");
    }
    check(set_autostart(*registry, Autostart::On, "/usr/bin/quor-velm"), "startup entry");
    auto app = std::make_shared<testing::FakeApp>();
    Services services;
    services.registry = registry;
    services.data_dir = data;
    show_toast(app, services, "title", "body");
    if (!std::filesystem::exists(toast_icon_path(data))) {
        std::fprintf(stderr, "icon.png: not written\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
