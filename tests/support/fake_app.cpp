/*
 * Implements the recording fake App and tray icon. Each call appends what it was asked under the
 * object's mutex. Where a fail_ setting is present, the call returns that text as a failure only
 * after recording, so tests see attempted calls even when they fail. The getters return copies
 * taken under the lock. Tasks posted to the main thread are only queued, and they run only when
 * the test calls run_posted_tasks.
 */
#include "fake_app.h"

namespace velm::testing {

Status FakeTrayIcon::set_menu(std::shared_ptr<Menu> menu) {
    std::lock_guard lock(mutex_);
    // The call is counted before the failure check, so failed calls still count, and a failure
    // leaves the previous menu in place.
    ++set_menu_calls;
    if (fail_set_menu) return fail(*fail_set_menu);
    spec_.menu = std::move(menu);
    return {};
}

Status FakeTrayIcon::set_tooltip(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (fail_set_tooltip) return fail(*fail_set_tooltip);
    spec_.tooltip = text;
    return {};
}

std::string FakeTrayIcon::tooltip() const {
    std::lock_guard lock(mutex_);
    return spec_.tooltip;
}

std::shared_ptr<Menu> FakeTrayIcon::menu() const {
    std::lock_guard lock(mutex_);
    return spec_.menu;
}

void FakeApp::emit(const std::string& event, const std::string& json_payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({event, json_payload});
    }
    // on_emit runs after the lock is released, so the callback may read events() without
    // deadlocking on mutex_.
    if (on_emit) on_emit(RecordedEvent{event, json_payload});
}

Status FakeApp::open_url_with_default(const std::string& url) {
    // on_open runs before the lock is taken, so a callback may call opened() or other locked
    // getters.
    if (on_open) on_open(url);
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (fail_open) return fail(*fail_open);
    return {};
}

Status FakeApp::open_file_with_default(const std::string& path) {
    if (on_open) on_open(path);
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    opened_files_.push_back(path);
    if (fail_open) return fail(*fail_open);
    return {};
}

void FakeApp::post_to_main(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
}

void FakeApp::run_posted_tasks() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock and running outside it lets a task post further tasks. Those are
        // kept for the next call rather than run in this pass.
        tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
}

std::shared_ptr<Window> FakeApp::find_window(const std::string& label) {
    // Only the label "main" resolves. It returns whatever window holds, which is null until
    // create_window succeeds or a test sets it.
    if (label != "main") return nullptr;
    return window;
}

Status FakeApp::create_window(const WindowSpec& spec) {
    std::lock_guard lock(mutex_);
    created_windows_.push_back(spec);
    if (fail_create_window) return fail(*fail_create_window);
    // A failed creation is still recorded in created_windows but leaves window as it was.
    window = std::make_shared<FakeWindow>();
    return {};
}

Result<std::shared_ptr<Menu>> FakeApp::create_menu() {
    if (fail_create_menu) return fail(*fail_create_menu);
    return std::shared_ptr<Menu>(std::make_shared<FakeMenu>());
}

Result<std::shared_ptr<MenuItem>> FakeApp::create_text_item(const std::string& id, const std::string& text, bool,
                                                            const std::optional<std::string>&) {
    if (fail_create_item) return fail(*fail_create_item);
    auto item = std::make_shared<FakeMenuItem>();
    // For example, id "save" with text "Save" is recorded as "save|Save". The enabled flag and the
    // accelerator are ignored.
    item->description = id + "|" + text;
    return std::shared_ptr<MenuItem>(item);
}

Result<std::shared_ptr<MenuItem>> FakeApp::create_separator() {
    if (fail_create_item) return fail(*fail_create_item);
    auto item = std::make_shared<FakeMenuItem>();
    item->description.assign(1, '-');  // not = "-": GCC 12 warns falsely at -O3
    return std::shared_ptr<MenuItem>(item);
}

Status FakeApp::append_to_menu(Menu& menu, std::shared_ptr<MenuItem> item) {
    if (fail_append) return fail(*fail_append);
    // The casts require the menu and the item to have come from this fake's create_menu,
    // create_text_item or create_separator.
    static_cast<FakeMenu&>(menu).items.push_back(static_cast<FakeMenuItem&>(*item).description);
    return {};
}

Result<std::shared_ptr<TrayIcon>> FakeApp::create_tray_icon(TrayIconSpec spec) {
    if (fail_create_tray) return fail(*fail_create_tray);
    std::lock_guard lock(mutex_);
    auto icon_ptr = std::make_shared<FakeTrayIcon>(std::move(spec));
    // A second icon with the same id replaces the first in the map, and tray() then returns the
    // newer one.
    trays_[icon_ptr->id()] = icon_ptr;
    return std::shared_ptr<TrayIcon>(icon_ptr);
}

std::shared_ptr<TrayIcon> FakeApp::find_tray_icon(const std::string& id) { return tray(id); }

std::shared_ptr<FakeTrayIcon> FakeApp::tray(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = trays_.find(id);
    // Returns null when no icon has that id, including after remove_tray_icon.
    return found == trays_.end() ? nullptr : found->second;
}

void FakeApp::remove_tray_icon(const std::string& id) {
    std::lock_guard lock(mutex_);
    trays_.erase(id);
}

Status FakeApp::show_notification(NotificationSpec spec) {
    std::lock_guard lock(mutex_);
    // The notification is recorded before the failure check, so a failing toast still appears in
    // notifications().
    notifications_.push_back(spec);
    if (fail_notification) return fail(*fail_notification);
    return {};
}

void FakeApp::request_exit(std::optional<int> code) {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(code);
}

std::vector<RecordedEvent> FakeApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}
std::vector<std::string> FakeApp::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}
std::vector<std::string> FakeApp::opened_files() const {
    std::lock_guard lock(mutex_);
    return opened_files_;
}
std::vector<WindowSpec> FakeApp::created_windows() const {
    std::lock_guard lock(mutex_);
    return created_windows_;
}
std::vector<NotificationSpec> FakeApp::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}
std::vector<std::optional<int>> FakeApp::exit_requests() const {
    std::lock_guard lock(mutex_);
    return exit_requests_;
}

}  // namespace velm::testing
