#include "platform/linux/gtk_tray.h"

#include "common/fault.h"
#include "common/text.h"

#include <chrono>
#include <climits>
#include <map>
#include <utility>

#include "platform/linux/dbus_menu.h"
#include "platform/linux/gtk_tray_menu.h"
#include "platform/linux/sni_item.h"

// GtkStatusIcon is deprecated in GTK 3, yet it is the only GTK tray icon that
// reports each press and release with its button and shows a tooltip.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>
// Xlib, pulled in here, defines macros named like our types; nothing below
// needs them.
#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Bool
#undef True
#undef False

namespace velm::gtk_host {

namespace {

std::string gone_text(const std::string& id) { return "The tray icon \"" + id + "\" no longer exists."; }

std::optional<MouseButton> mouse_button(guint button) {
    switch (button) {
        case GDK_BUTTON_PRIMARY: return MouseButton::Left;
        case GDK_BUTTON_MIDDLE: return MouseButton::Middle;
        case GDK_BUTTON_SECONDARY: return MouseButton::Right;
        default: return std::nullopt;
    }
}

// Null when the image is empty or its pixel count does not match its size.
GdkPixbuf* pixbuf_from(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0) return nullptr;
    if (image.width > INT_MAX / 4 || image.height > INT_MAX / (image.width * 4)) return nullptr;
    const std::size_t expected = std::size_t{image.width} * image.height * 4;
    if (image.pixels.size() != expected) return nullptr;
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

// The widget of the icon's own window (a GtkPlug inside the tray), which is
// where the pointer's crossings and motion arrive. Null off X11.
GtkWidget* status_icon_window_widget(GtkStatusIcon* icon) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    const guint32 xid = gtk_status_icon_get_x11_window_id(icon);  // realizes the icon's window
    if (xid == 0) return nullptr;
    GdkWindow* window = gdk_x11_window_lookup_for_display(display, xid);
    if (window == nullptr) return nullptr;
    gpointer widget = nullptr;
    gdk_window_get_user_data(window, &widget);
    return widget != nullptr && GTK_IS_WIDGET(widget) ? GTK_WIDGET(widget) : nullptr;
}

// GDK ends the process on an X error that no code expected. When an icon
// docks (GTK may dock it twice, to take the tray's visual) or goes away, the
// tray destroys the window that held it, and GTK's tooltip code can ask X
// about that window in the same moment. Errors are ignored until the loop
// has run the work such a change queued.
void ignore_x_errors_for_a_loop_turn() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    gdk_x11_display_error_trap_push(display);
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            gdk_x11_display_error_trap_pop_ignored(GDK_DISPLAY(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(display), g_object_unref);
}

// Whether an XEmbed tray manager holds the screen's system-tray selection.
bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != 0;
}

// How long a new icon waits for a StatusNotifierWatcher's answer before it
// falls back to the XEmbed tray, or reports that there is no tray. A watcher
// answers within milliseconds; one that doesn't is taken as broken, and the
// item is still shown if its answer comes later.
constexpr std::chrono::milliseconds watcher_answer_limit{3000};

bool on_x11() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

// What a StatusNotifierItem needs besides the icon's own spec.
struct SniPlace {
    GDBusConnection* connection = nullptr;  // null without a session bus
    std::string menu_path;
    const TrayHostIdentity* identity = nullptr;  // the host's, which outlives the call
};

class TrayIconCore;

// The handle the program holds. It reaches its icon only on the main thread,
// so the icon is created, used and freed there alone.
class GtkTrayIconHandle final : public TrayIcon {
public:
    GtkTrayIconHandle(std::string id, std::weak_ptr<TrayIconCore> core, RunOnMainThread run_on_main)
        : id_(std::move(id)), core_(std::move(core)), run_on_main_(std::move(run_on_main)) {}

    std::string id() const override { return id_; }
    Status set_menu(std::shared_ptr<Menu> menu) override;
    Status set_tooltip(const std::string& text) override;

private:
    void on_main(const std::function<void()>& call) const {
        if (run_on_main_) run_on_main_(call);
        else call();
    }

    std::string id_;
    std::weak_ptr<TrayIconCore> core_;
    RunOnMainThread run_on_main_;
};

// One GtkStatusIcon with its menu and handlers. Owned by the host's list;
// main thread only.
class TrayIconCore final : public MenuChoiceReceiver, public std::enable_shared_from_this<TrayIconCore> {
public:
    TrayIconCore(TrayIconSpec spec, std::shared_ptr<GtkTrayMenu> menu)
        : menu_(std::move(menu)),
          menu_on_left_click_(spec.menu_on_left_click),
          on_menu_event_(std::move(spec.on_menu_event)),
          on_icon_event_(std::move(spec.on_icon_event)),
          status_icon_(nullptr),
          image_(std::move(spec.image)),
          tooltip_(std::move(spec.tooltip)) {}

    // Puts the icon out: a StatusNotifierItem on the bus, and on X11 a
    // GtkStatusIcon for whenever no host shows the item (GTK docks it in an
    // XEmbed tray, or when one starts). The two never show at once, so a
    // panel that hosts both kinds shows one icon. A watcher on the bus now is
    // waited for, so that its answer, not a guess, decides. An error when the
    // item can't go on the bus; the XEmbed icon is made all the same. An icon
    // retired during the wait is made no further.
    [[nodiscard]] Status show_on(const SniPlace& place) {
        Status exported;
        if (place.connection != nullptr) {
            exported = make_status_notifier_item(place);
            if (exported && status_notifier_watcher_present(place.connection)) wait_for_watcher();
        }
        if (!retired_ && !sni_shown()) make_status_icon();
        return exported;
    }

    bool sni_shown() const { return sni_ && sni_->shown(); }
    bool retired() const { return retired_; }

private:
    // Runs the main loop (nested) until the watcher has answered, or the limit
    // has passed, or the icon was retired meanwhile. Every other call is
    // served meanwhile (the item's own, since a watcher may read the item
    // before it answers, and the program's), so the host keeps the icon from
    // before the wait.
    void wait_for_watcher() {
        auto self = shared_from_this();  // kept while the loop runs
        bool out_of_time = false;
        const guint timer = g_timeout_add(
            static_cast<guint>(watcher_answer_limit.count()),
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &out_of_time);
        while (!retired_ && !sni_->settled() && !out_of_time) g_main_context_iteration(nullptr, TRUE);
        if (!out_of_time) g_source_remove(timer);
    }

    Status make_status_notifier_item(const SniPlace& place) {
        // A second icon of the process stays an XEmbed icon; its menu is not put on the bus either.
        if (SniItem::one_is_exported()) return fail(SniItem::second_item_refused);
        dbus_menu_ =
            std::make_unique<DbusMenuExport>(place.menu_path, [weak = weak_from_this()](const std::string& id) {
                if (auto self = weak.lock()) self->menu_item_chosen(id);
            });
        export_menu();
        SniItemSpec item;
        item.id = place.identity->item_id;
        item.title = place.identity->title;
        item.image = image_;
        item.tooltip = tooltip_;
        item.menu_path = place.menu_path;
        item.on_request = [weak = weak_from_this()](SniItemSpec::Request request) {
            if (auto self = weak.lock()) self->on_sni_request(request);
        };
        item.on_shown = [weak = weak_from_this()](bool shown) {
            if (auto self = weak.lock()) self->sni_shown_changed(shown);
        };
        item.on_activation_token = [weak = weak_from_this()](const std::string& token) {
            if (auto self = weak.lock()) self->activation_token_ = token;
        };
        use_activation_token_ = place.identity->use_activation_token;
        auto exported = SniItem::export_on(place.connection, "/StatusNotifierItem", std::move(item));
        if (!exported) {
            dbus_menu_.reset();
            return fail(exported.error());
        }
        sni_ = std::move(exported).value();
        return {};
    }

    void sni_shown_changed(bool shown) {
        if (retired_) return;
        if (shown) drop_status_icon();
        else make_status_icon();
    }

    void drop_status_icon() {
        if (status_icon_ == nullptr) return;
        ignore_x_errors_for_a_loop_turn();
        g_signal_handlers_disconnect_by_data(status_icon_, this);
        gtk_status_icon_set_visible(status_icon_, FALSE);
        if (window_widget_ != nullptr) {
            g_signal_handlers_disconnect_by_data(window_widget_, this);
            unref_on_main_loop(window_widget_);
            window_widget_ = nullptr;
        }
        // Freed from the loop: this may run inside one of the icon's own signals.
        unref_on_main_loop(status_icon_);
        status_icon_ = nullptr;
        if (menu_) menu_->popdown_if_shown_for(this);
        menu_open_ = false;
    }

    // On X11 only, and one at a time.
    void make_status_icon() {
        if (status_icon_ != nullptr || !on_x11()) return;
        ignore_x_errors_for_a_loop_turn();
        status_icon_ = gtk_status_icon_new();
        if (image_) {
            if (GdkPixbuf* pixbuf = pixbuf_from(*image_)) {
                gtk_status_icon_set_from_pixbuf(status_icon_, pixbuf);
                g_object_unref(pixbuf);
            }
        }
        show_tooltip_on_status_icon();
        g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(on_button_press), this);
        g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(on_button_release), this);
        window_widget_ = status_icon_window_widget(status_icon_);
        if (window_widget_ != nullptr) {
            g_object_ref(window_widget_);
            gtk_widget_add_events(window_widget_,
                                  GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
            g_signal_connect(window_widget_, "enter-notify-event", G_CALLBACK(on_crossing), this);
            g_signal_connect(window_widget_, "leave-notify-event", G_CALLBACK(on_crossing), this);
            g_signal_connect(window_widget_, "motion-notify-event", G_CALLBACK(on_motion), this);
        }
    }

public:
    ~TrayIconCore() override {
        sni_.reset();
        dbus_menu_.reset();
        drop_status_icon();
    }

    TrayIconCore(const TrayIconCore&) = delete;
    TrayIconCore& operator=(const TrayIconCore&) = delete;

    void set_handle(std::shared_ptr<TrayIcon> handle) { handle_ = std::move(handle); }
    const std::shared_ptr<TrayIcon>& handle() const { return handle_; }

    Status set_menu(const std::shared_ptr<Menu>& menu) {
        if (!menu) {
            retire_menu();
            return {};
        }
        auto ours = std::dynamic_pointer_cast<GtkTrayMenu>(menu);
        if (!ours) return fail("That menu was not made by the tray.");
        retire_menu();
        menu_ = std::move(ours);
        export_menu();
        return {};
    }

    void set_tooltip(const std::string& text) {
        tooltip_ = text;
        if (sni_) sni_->set_tooltip(text);
        show_tooltip_on_status_icon();
    }

    // Called when the host lets the icon go: no handler runs from now on,
    // even while a signal of the icon is still being delivered.
    void retire() {
        retired_ = true;
        retire_menu();
        // Off the bus now: the watcher drops the item when its name goes.
        sni_.reset();
        dbus_menu_.reset();
    }

    void menu_closed() override {
        menu_open_ = false;
        if (has_tooltip_ && status_icon_ != nullptr) gtk_status_icon_set_has_tooltip(status_icon_, TRUE);
    }

    void menu_item_chosen(const std::string& item_id) override {
        if (retired_ || !on_menu_event_) return;
        auto keep_alive = shared_from_this();
        try {
            on_menu_event_(item_id);
        } catch (...) {
            end_on_fault("the tray icon");
        }
    }

private:
    void show_tooltip_on_status_icon() {
        if (status_icon_ == nullptr) return;
        gtk_status_icon_set_tooltip_text(status_icon_,
                                         tooltip_.empty() ? nullptr : utf8_with_replacements(tooltip_).c_str());
        has_tooltip_ = !tooltip_.empty();
        if (menu_open_) gtk_status_icon_set_has_tooltip(status_icon_, FALSE);
    }

    void retire_menu() {
        if (menu_) menu_->popdown_if_shown_for(this);
        menu_.reset();
        if (menu_open_) menu_closed();
        export_menu();
    }

    // The exported menu follows the icon's menu; no menu shows as an empty one.
    void export_menu() {
        if (dbus_menu_ && !retired_) dbus_menu_->show(menu_ ? menu_->entries() : std::vector<MenuEntry>{});
    }

    void click(MouseButton button) {
        report({TrayIconEvent::Kind::Click, button, ButtonState::Down});
        report({TrayIconEvent::Kind::Click, button, ButtonState::Up});
    }

    void on_sni_request(SniItemSpec::Request request) {
        auto self = shared_from_this();  // the handler may remove the icon
        switch (request) {
            case SniItemSpec::Request::Activate:
                if (activation_token_ && use_activation_token_) use_activation_token_(activation_token_);
                click(MouseButton::Left);
                if (activation_token_ && use_activation_token_) use_activation_token_(std::nullopt);
                activation_token_.reset();
                break;
            case SniItemSpec::Request::SecondaryActivate: click(MouseButton::Middle); break;
            case SniItemSpec::Request::ContextMenu:
                click(MouseButton::Right);
                // A Wayland popup needs a parent surface that a panel's request does not give;
                // panels there show the exported menu themselves.
                if (!retired_ && menu_ && GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
                    menu_open_ = true;
                    if (!menu_->popup_for(weak_from_this(), nullptr)) menu_closed();
                }
                break;
        }
    }

    void report(const TrayIconEvent& event) {
        if (retired_ || !on_icon_event_ || !handle_) return;
        on_icon_event_(*handle_, event);
    }

    static TrayIconCore& core(gpointer data) { return *static_cast<TrayIconCore*>(data); }

    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        try {
            const auto button = mouse_button(event->button);
            if (!button) return FALSE;
            auto self = core(data).shared_from_this();  // the handler may remove the icon
            if (event->type == GDK_BUTTON_PRESS) self->report({TrayIconEvent::Kind::Click, *button, ButtonState::Down});
            else if (event->type == GDK_2BUTTON_PRESS)
                self->report({TrayIconEvent::Kind::DoubleClick, *button, ButtonState::Down});
        } catch (...) {
            end_on_fault("the tray icon");
        }
        // Handled: GTK's own reaction to a press (activate, popup-menu) stays off.
        return TRUE;
    }

    static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        try {
            const auto button = mouse_button(event->button);
            if (!button) return FALSE;
            auto self = core(data).shared_from_this();
            self->report({TrayIconEvent::Kind::Click, *button, ButtonState::Up});
            const bool wants_menu =
                *button == MouseButton::Right || (*button == MouseButton::Left && self->menu_on_left_click_);
            if (wants_menu && !self->retired_ && self->menu_) {
                // No tooltip over the open menu: one that was about to show would cover it.
                self->menu_open_ = true;
                gtk_status_icon_set_has_tooltip(self->status_icon_, FALSE);
                if (!self->menu_->popup_for(self->weak_from_this(), reinterpret_cast<GdkEvent*>(event)))
                    self->menu_closed();
            }
        } catch (...) {
            end_on_fault("the tray icon");
        }
        return TRUE;
    }

    static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        try {
            // Moving onto a child window of the icon is no crossing of the icon.
            if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
            auto self = core(data).shared_from_this();
            const auto kind = event->type == GDK_ENTER_NOTIFY ? TrayIconEvent::Kind::Enter : TrayIconEvent::Kind::Leave;
            self->report({kind, MouseButton::Left, ButtonState::Up});
        } catch (...) {
            end_on_fault("the tray icon");
        }
        return FALSE;  // the tooltip machinery watches these too
    }

    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer data) {
        try {
            auto self = core(data).shared_from_this();
            self->report({TrayIconEvent::Kind::Move, MouseButton::Left, ButtonState::Up});
        } catch (...) {
            end_on_fault("the tray icon");
        }
        return FALSE;
    }

    std::shared_ptr<GtkTrayMenu> menu_;
    bool menu_on_left_click_;
    TrayMenuHandler on_menu_event_;
    TrayIconHandler on_icon_event_;
    GtkStatusIcon* status_icon_;          // ours
    GtkWidget* window_widget_ = nullptr;  // one reference of ours
    std::shared_ptr<TrayIcon> handle_;    // what the handlers are given
    std::optional<RgbaImage> image_;      // for each GtkStatusIcon made, and the item
    std::string tooltip_;
    std::unique_ptr<SniItem> sni_;  // the StatusNotifierItem, when that is the tray
    std::unique_ptr<DbusMenuExport> dbus_menu_;
    std::function<void(const std::optional<std::string>&)> use_activation_token_;
    std::optional<std::string> activation_token_;  // the host's, for the next Activate
    bool retired_ = false;
    bool has_tooltip_ = false;
    bool menu_open_ = false;
};

Status GtkTrayIconHandle::set_menu(std::shared_ptr<Menu> menu) {
    Status result = fail(gone_text(id_));
    on_main([&] {
        if (auto core = core_.lock()) result = core->set_menu(menu);
    });
    return result;
}

Status GtkTrayIconHandle::set_tooltip(const std::string& text) {
    Status result = fail(gone_text(id_));
    on_main([&] {
        if (auto core = core_.lock()) {
            core->set_tooltip(text);
            result = Status::success();
        }
    });
    return result;
}

}  // namespace

struct GtkTrayHost::State {
    RunOnMainThread run_on_main;
    TrayHostIdentity identity;
    std::map<std::string, std::shared_ptr<TrayIconCore>> icons;
    GDBusConnection* bus = nullptr;  // the session bus, once asked for; one reference of ours
    bool bus_asked = false;
    unsigned menus_exported = 0;

    ~State() {
        if (bus) g_object_unref(bus);
    }

    // The process's shared session-bus connection (the one the single-instance
    // guard uses), or null when there is no bus.
    GDBusConnection* session_bus() {
        if (!bus_asked) {
            bus_asked = true;
            bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        }
        return bus;
    }
};

GtkTrayHost::GtkTrayHost(RunOnMainThread run_on_main, TrayHostIdentity identity) : state_(std::make_shared<State>()) {
    state_->run_on_main = std::move(run_on_main);
    state_->identity = std::move(identity);
}

GtkTrayHost::~GtkTrayHost() {
    for (auto& [id, core] : state_->icons) core->retire();
    state_->icons.clear();
}

Result<std::shared_ptr<Menu>> GtkTrayHost::create_menu() {
    return std::shared_ptr<Menu>(std::make_shared<GtkTrayMenu>());
}

Result<std::shared_ptr<MenuItem>> GtkTrayHost::create_text_item(const std::string& id, const std::string& text,
                                                                bool enabled,
                                                                const std::optional<std::string>& accelerator) {
    auto item = GtkTrayMenuItem::text_item(id, text, enabled, accelerator);
    if (!item) return failure_of(item);
    return std::shared_ptr<MenuItem>(std::move(item).value());
}

Result<std::shared_ptr<MenuItem>> GtkTrayHost::create_separator() {
    return std::shared_ptr<MenuItem>(GtkTrayMenuItem::separator());
}

Status GtkTrayHost::append_to_menu(Menu& menu, std::shared_ptr<MenuItem> item) {
    auto* our_menu = dynamic_cast<GtkTrayMenu*>(&menu);
    if (our_menu == nullptr) return fail("That menu was not made by the tray.");
    auto* our_item = dynamic_cast<GtkTrayMenuItem*>(item.get());
    if (our_item == nullptr) return fail("That menu item was not made by the tray.");
    return our_menu->append(*our_item);
}

Result<std::shared_ptr<TrayIcon>> GtkTrayHost::create_tray_icon(TrayIconSpec spec) {
    if (state_->icons.contains(spec.id)) return fail("A tray icon with the id \"" + spec.id + "\" exists already.");
    std::shared_ptr<GtkTrayMenu> menu;
    if (spec.menu) {
        menu = std::dynamic_pointer_cast<GtkTrayMenu>(spec.menu);
        if (!menu) return fail("That menu was not made by the tray.");
    }
    GDBusConnection* bus = state_->session_bus();
    const bool wait_for_one = spec.when_no_tray == WhenNoTray::WaitForOne;
    if (!wait_for_one && !status_notifier_watcher_present(bus) && !xembed_tray_present())
        return fail(no_system_tray_text);
    if (bus == nullptr && !on_x11()) return fail(no_system_tray_text);

    const std::string id = spec.id;
    auto core = std::make_shared<TrayIconCore>(std::move(spec), std::move(menu));
    auto handle = std::make_shared<GtkTrayIconHandle>(id, core, state_->run_on_main);
    core->set_handle(handle);
    // Kept before it is put out: showing it may wait for a watcher, and what
    // comes meanwhile (its removal, a second creation, a new menu) must find it.
    state_->icons.emplace(id, core);
    SniPlace place{bus, "/MenuBar/" + std::to_string(++state_->menus_exported), &state_->identity};
    const Status exported = core->show_on(place);
    // Removed meanwhile: made and removed, as if the removal had come after.
    if (core->retired()) return std::shared_ptr<TrayIcon>(handle);
    const bool on_a_tray = core->sni_shown() || xembed_tray_present();
    if (!on_a_tray && (!wait_for_one || !exported)) {
        remove_tray_icon(id);
        return fail(exported ? no_system_tray_text : exported.error());
    }
    // Kept all the same: it shows once a host or an XEmbed tray is there.
    if (!on_a_tray) return fail(no_system_tray_text);
    return std::shared_ptr<TrayIcon>(handle);
}

std::shared_ptr<TrayIcon> GtkTrayHost::find_tray_icon(const std::string& id) {
    const auto found = state_->icons.find(id);
    return found == state_->icons.end() ? nullptr : found->second->handle();
}

void GtkTrayHost::remove_tray_icon(const std::string& id) {
    const auto found = state_->icons.find(id);
    if (found == state_->icons.end()) return;
    found->second->retire();
    state_->icons.erase(found);
}

}  // namespace velm::gtk_host
