#pragma once

// A recording App for the logic's tests: remembers every event, opener call,
// window and tray call, and can be told to fail any of them. Thread-safe, so
// jobs running on their own threads can use it.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_handle.h"

namespace velm::testing {

struct RecordedEvent {
    std::string name;
    std::string payload;
};

class FakeMenu : public Menu {
public:
    std::vector<std::string> items;  // "id|text" or "-" for a separator
};

class FakeMenuItem : public MenuItem {
public:
    std::string description;
};

class FakeTrayIcon : public TrayIcon {
public:
    explicit FakeTrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {}
    std::string id() const override { return spec_.id; }
    Status set_menu(std::shared_ptr<Menu> menu) override;
    Status set_tooltip(const std::string& text) override;

    std::string tooltip() const;
    std::shared_ptr<Menu> menu() const;
    const TrayIconSpec& spec() const { return spec_; }

    std::optional<std::string> fail_set_menu;
    std::optional<std::string> fail_set_tooltip;
    int set_menu_calls = 0;

private:
    mutable std::mutex mutex_;
    TrayIconSpec spec_;
};

class FakeWindow : public Window {
public:
    Status show() override { return record("show", fail_show); }
    Status unminimize() override { return record("unminimize", fail_unminimize); }
    Status set_focus() override { return record("focus", fail_focus); }
    std::vector<std::string> calls;
    std::optional<std::string> fail_show;
    std::optional<std::string> fail_unminimize;
    std::optional<std::string> fail_focus;

private:
    Status record(const char* call, const std::optional<std::string>& failure) {
        calls.push_back(call);
        if (failure) return fail(*failure);
        return {};
    }
};

class FakeApp : public App {
public:
    std::string version() const override { return version_text; }
    std::string identifier() const override { return "app.quor.velm"; }
    std::optional<RgbaImage> default_window_icon() const override { return icon; }
    std::span<const std::uint8_t> toast_icon_png() const override { return toast_icon; }

    void emit(const std::string& event, const std::string& json_payload) override;
    Status open_url_with_default(const std::string& url) override;
    Status open_file_with_default(const std::string& path) override;
    void post_to_main(std::function<void()> task) override;
    void run_on_main(const std::function<void()>& call) override { call(); }

    std::shared_ptr<Window> find_window(const std::string& label) override;
    Status create_window(const WindowSpec& spec) override;

    Result<std::shared_ptr<Menu>> create_menu() override;
    Result<std::shared_ptr<MenuItem>> create_text_item(const std::string& id, const std::string& text, bool enabled,
                                                       const std::optional<std::string>& accelerator) override;
    Result<std::shared_ptr<MenuItem>> create_separator() override;
    Status append_to_menu(Menu& menu, std::shared_ptr<MenuItem> item) override;
    Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) override;
    std::shared_ptr<TrayIcon> find_tray_icon(const std::string& id) override;
    void remove_tray_icon(const std::string& id) override;

    Status show_notification(NotificationSpec spec) override;
    void request_exit(std::optional<int> code) override;

    // Recorded calls (read them after the work is done, or under lock()).
    std::vector<RecordedEvent> events() const;
    std::vector<std::string> opened() const;        // files and URLs, in the order they were opened
    std::vector<std::string> opened_files() const;  // only those opened as files
    std::vector<WindowSpec> created_windows() const;
    std::vector<NotificationSpec> notifications() const;
    std::vector<std::optional<int>> exit_requests() const;
    // Runs and clears the tasks posted to the "main thread".
    void run_posted_tasks();

    // Settings for the test.
    std::string version_text = "1.3.0";
    std::optional<RgbaImage> icon = RgbaImage{1, 1, {0, 0, 0, 255}};
    std::vector<std::uint8_t> toast_icon = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 't', 'o', 'a', 's', 't'};
    std::optional<std::string> fail_open;           // opener answers this text
    std::optional<std::string> fail_create_window;  // window creation answers this text
    std::optional<std::string> fail_create_menu;
    std::optional<std::string> fail_create_item;
    std::optional<std::string> fail_append;
    std::optional<std::string> fail_create_tray;
    std::optional<std::string> fail_notification;
    std::function<void(const std::string&)> on_open;  // runs inside either opener
    // Runs inside emit, after recording, on the emitting thread. Set it before
    // any job that emits is running: it is read without a lock.
    std::function<void(const RecordedEvent&)> on_emit;
    std::shared_ptr<FakeWindow> window;  // the window labelled "main", if any

    std::shared_ptr<FakeTrayIcon> tray(const std::string& id) const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::vector<std::string> opened_;
    std::vector<std::string> opened_files_;
    std::vector<WindowSpec> created_windows_;
    std::vector<NotificationSpec> notifications_;
    std::vector<std::optional<int>> exit_requests_;
    std::vector<std::function<void()>> posted_;
    std::map<std::string, std::shared_ptr<FakeTrayIcon>> trays_;
};

}  // namespace velm::testing
