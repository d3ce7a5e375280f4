#pragma once

// The application handle: the one door through which the program's logic
// reaches the desktop shell (windows, page events, opener, tray, exit).
// The Linux implementation lives in src/platform/linux/; tests use the
// recording fake in tests/support/fake_app.h.
//
// Threading: every call may be made from any thread unless its comment says
// otherwise. Window calls are made on the main thread only. Tray and menu
// calls made off the main thread are carried out there while the caller
// waits; events, exit requests and posted tasks are queued and not awaited.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velm {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, row by row
};

// A window created by the shell, known to the program only by its label.
class Window {
public:
    virtual ~Window() = default;
    virtual Status show() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
};

struct WindowSpec {
    std::string label;
    std::string page;  // an embedded page, e.g. "index.html"
    std::string title;
    int width = 0;  // inner size, logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;  // Click and DoubleClick
    ButtonState state = ButtonState::Up;     // Click only
};

// Opaque menu pieces made by the shell; the program only builds and hands them on.
class Menu {
public:
    virtual ~Menu() = default;
};
class MenuItem {
public:
    virtual ~MenuItem() = default;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual std::string id() const = 0;
    virtual Status set_menu(std::shared_ptr<Menu> menu) = 0;
    virtual Status set_tooltip(const std::string& text) = 0;
};

using TrayIconHandler = std::function<void(TrayIcon& icon, const TrayIconEvent& event)>;
using TrayMenuHandler = std::function<void(const std::string& item_id)>;

// What creating a tray icon does when the desktop has no tray at all.
enum class WhenNoTray {
    Fail,        // fail, and keep nothing
    WaitForOne,  // fail, yet keep the icon, which appears when a tray starts
};

struct TrayIconSpec {
    std::string id;
    std::optional<RgbaImage> image;
    std::string tooltip;
    std::shared_ptr<Menu> menu;
    bool menu_on_left_click = false;
    TrayMenuHandler on_menu_event;  // called on the main thread
    TrayIconHandler on_icon_event;  // called on the main thread
    WhenNoTray when_no_tray = WhenNoTray::Fail;
};

struct NotificationSpec {
    std::string title;
    std::string body;
    std::string icon_path;           // empty: none
    std::function<void()> on_click;  // the default action; may be empty
};

class App {
public:
    virtual ~App() = default;

    // Identity from the build-time configuration.
    virtual std::string version() const = 0;
    virtual std::string identifier() const = 0;
    virtual std::optional<RgbaImage> default_window_icon() const = 0;
    // The 256 px PNG of the program's icon that notifications show; embedded
    // in the program, so it lives as long as the process.
    virtual std::span<const std::uint8_t> toast_icon_png() const = 0;

    // Sends an event with a JSON payload to every page; dropped when nobody listens.
    virtual void emit(const std::string& event, const std::string& json_payload) = 0;

    // Open with the default program; the failure text is the desktop's.
    // An https URL, by its scheme's handler.
    virtual Status open_url_with_default(const std::string& url) = 0;
    // A file, a relative path taken in the working folder: always the file at
    // that path, never read as an address, whatever its text looks like.
    virtual Status open_file_with_default(const std::string& path) = 0;

    // Queues a task for the main thread and returns at once.
    virtual void post_to_main(std::function<void()> task) = 0;
    // Runs a call on the main thread and waits for it; inline when already there.
    virtual void run_on_main(const std::function<void()>& call) = 0;

    // Windows (main thread only).
    virtual std::shared_ptr<Window> find_window(const std::string& label) = 0;
    virtual Status create_window(const WindowSpec& spec) = 0;

    // Tray and menus.
    virtual Result<std::shared_ptr<Menu>> create_menu() = 0;
    virtual Result<std::shared_ptr<MenuItem>> create_text_item(const std::string& id, const std::string& text,
                                                               bool enabled,
                                                               const std::optional<std::string>& accelerator) = 0;
    virtual Result<std::shared_ptr<MenuItem>> create_separator() = 0;
    virtual Status append_to_menu(Menu& menu, std::shared_ptr<MenuItem> item) = 0;
    // The shell may serve other calls while it creates an icon (it waits for
    // the desktop's tray); the icon is known to them from the start: found,
    // refreshed, removed (which ends the creation), its id taken.
    virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) = 0;
    virtual std::shared_ptr<TrayIcon> find_tray_icon(const std::string& id) = 0;
    virtual void remove_tray_icon(const std::string& id) = 0;

    // Desktop notifications.
    virtual Status show_notification(NotificationSpec spec) = 0;

    // Asks the event loop to end; queued, carried out on the main thread. The
    // run-event callback sees every request and may refuse it. A request
    // without a code stands for "the last window has closed" (the shell makes
    // it then) and is dropped if a window is open again by the time it is handled.
    virtual void request_exit(std::optional<int> code) = 0;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace velm
