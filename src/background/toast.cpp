#include "background/toast.h"

#include <chrono>
#include <algorithm>
#include <span>
#include <system_error>
#include <vector>

#include "background/toast_document.h"
#include "common/build_config.h"
#include "common/error_line.h"
#include "common/file_io.h"
#include "common/text.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

bool file_holds(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const Result<std::string> content = read_whole_file(path, bytes.size());
    return content && std::equal(bytes.begin(), bytes.end(), content->begin(), content->end(),
                                 [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// Replaced atomically under a temporary name of its own, so that a reader (the
// notification service, or a toast running at the same time) sees the old or
// the new file whole. Failures are dropped: the toast is shown without it.
void ensure_toast_icon(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // Without a data folder the path is relative: nothing is written then.
    if (!path.is_absolute() || file_holds(path, bytes)) return;
    (void)replace_file_atomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Each value is written at every call; one that fails is skipped.
void register_toast_sender(Registry& registry, const std::string& identifier, const fs::path& icon) {
    std::u16string key_path(toast_sender_key_prefix);
    key_path += utf8_to_utf16(identifier);
    auto key = registry.create_key(RegistryRoot::CurrentUser, key_path, KeyAccess::All);
    if (!key.ok()) return;
    (void)key.value()->set_value(u"DisplayName", sz_value(utf8_to_utf16(config::product_name)));
    (void)key.value()->set_value(u"IconUri", sz_value(utf8_to_utf16(icon.string())));
    (void)key.value()->set_value(u"IconBackgroundColor", sz_value(utf8_to_utf16(toast_icon_background)));
}

// The notifier may deliver the click on any thread; the window work is always
// posted to the main thread as a task of its own, never awaited. The handler
// keeps the window rule, and the handle only weakly: the shell keeps the
// handler for as long as the notification lives, and a strong handle would
// tie the shell to itself. The handle lives as long as the program anyway.
std::function<void()> click_handler(const AppHandle& app, std::function<void(const AppHandle&)> show_main_window) {
    if (!show_main_window) return {};
    return [weak_app = std::weak_ptr<App>(app), show_main_window = std::move(show_main_window)] {
        const AppHandle app = weak_app.lock();
        if (!app) return;
        app->post_to_main([weak_app, show_main_window] {
            if (const AppHandle app = weak_app.lock()) show_main_window(app);
        });
    };
}

}  // namespace

fs::path toast_icon_path(const fs::path& data_dir) { return data_dir / "icon.png"; }

void show_toast(const AppHandle& app, const Services& services, const std::string& title, const std::string& body) {
    const std::string identifier = app->identifier();
    const fs::path icon = toast_icon_path(services.data_dir);
    ensure_toast_icon(icon, app->toast_icon_png());
    if (services.registry) register_toast_sender(*services.registry, identifier, icon);

    const XmlNode document = build_toast_document(title, body, reported_windows_major_version);
    ToastTexts texts = toast_texts(document);
    NotificationSpec spec{std::move(texts.title), std::move(texts.body), icon.string(),
                          click_handler(app, services.show_main_window)};
    const Status shown = app->show_notification(std::move(spec));
    services.sleep_for(toast_show_pause);
    if (!shown.ok()) write_error_line("couldn't show the notification: " + shown.error());
}

}  // namespace velm
