/*
 * Publishes one tray icon on the session bus as a StatusNotifierItem and tracks whether a panel
 * really shows it. export_on builds a shared State, registers the object, owns a unique bus name,
 * subscribes to the watcher's signals and watches the watcher's name; each GLib callback holds its
 * own heap weak_ptr to State. Showing follows a chain: name acquired plus watcher present sends
 * RegisterStatusNotifierItem, a successful reply reads IsStatusNotifierHostRegistered, and that
 * answer sets host. update_shown reports each change of name_acquired && registered && host
 * through on_shown, and a generation counter drops answers meant for an earlier watcher.
 */
#include "platform/linux/sni_item.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "common/fault.h"
#include "common/text.h"

namespace velm::gtk_host {

namespace {

// Interface name on the item's own signals, such as NewToolTip; it matches the interface in the
// introspection data below.
constexpr const char* item_interface = "org.kde.StatusNotifierItem";

// Interface description given to GDBus at registration; GDBus checks incoming calls and property
// reads against it, and every property is read-only, so the vtable needs no set handler.
constexpr const char* introspection_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Sizes that panels ask for; each no larger than the built-in icon.
constexpr int pixmap_sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Parsed on the first call only; the node is never freed, so the interface info stays valid for
// the registration that points at it.
GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);  // lives with the process
    return node->interfaces[0];
}

// One pixmap: width, height, then ARGB32 pixels in network byte order.
GVariant* pixmap_variant(GdkPixbuf* pixbuf) {
    // Width and height go into the variant unchanged; the pixel loop assumes four bytes per pixel,
    // which holds for the alpha sources built in icon_pixmaps and their scaled copies.
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<guchar> argb;
    argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // Rows are reached through the rowstride because a pixbuf row may be padded past width * 4
        // bytes.
        const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar* rgba = row + static_cast<std::size_t>(x) * 4;
            // The pixbuf holds R, G, B, A per pixel; moving alpha to the front gives ARGB in
            // network byte order, so opaque red {255,0,0,255} becomes {255,255,0,0}.
            argb.insert(argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
        }
    }
    // The bytes are copied into the variant, so argb may go at return; the result is floating and
    // the builder sinks it.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    return g_variant_new("(ii@ay)", width, height, bytes);
}

// The built-in icon at each size up to its own; an empty list for an image
// that is empty or whose pixels do not match its size.
GVariant* icon_pixmaps(const std::optional<RgbaImage>& image) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    // Guards against int overflow, since gdk_pixbuf takes int sizes and stride: width <= INT_MAX/4
    // keeps the stride in range, and the height limit keeps the total in range. A width of 1000
    // allows heights up to INT_MAX/4000 = 536870. The last test makes the buffer exactly width *
    // height * 4 bytes.
    const bool usable = image && image->width > 0 && image->height > 0 && image->width <= INT_MAX / 4 &&
                        image->height <= INT_MAX / (image->width * 4) &&
                        image->pixels.size() == std::size_t{image->width} * image->height * 4;
    if (usable) {
        // g_bytes_new copies the pixels; the pixbuf keeps its own reference to the bytes, so the
        // unref below drops only ours.
        GBytes* bytes = g_bytes_new(image->pixels.data(), image->pixels.size());
        GdkPixbuf* source =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image->width),
                                      static_cast<int>(image->height), static_cast<int>(image->width * 4));
        g_bytes_unref(bytes);
        // A 40x30 image has largest 40: sizes 16, 22, 24 and 32 are scaled, 48 ends the loop, and
        // 40, not being in the list, makes the unscaled 40x30 source follow as the last entry.
        const int largest = static_cast<int>(std::max(image->width, image->height));
        for (int size : pixmap_sizes) {
            if (size > largest) break;
            // Every listed size is made square; only a square image at exactly its own size is
            // reused without scaling. A 64x48 image at 64 is scaled to 64x64, while a 48x48 image
            // at 48 is the source itself.
            GdkPixbuf* scaled = size == largest && image->width == image->height
                                    ? GDK_PIXBUF(g_object_ref(source))
                                    : gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
            // A size whose scaling fails is left out and the rest still go in.
            if (scaled == nullptr) continue;
            g_variant_builder_add_value(&builder, pixmap_variant(scaled));
            g_object_unref(scaled);
        }
        // When largest is under 16, the loop adds nothing, so the source alone is sent: a 12x12
        // image gives one 12x12 pixmap.
        if (largest < pixmap_sizes[0] ||
            std::find(std::begin(pixmap_sizes), std::end(pixmap_sizes), largest) == std::end(pixmap_sizes))
            g_variant_builder_add_value(&builder, pixmap_variant(source));
        g_object_unref(source);
    }
    // Sinking turns the floating array into the single reference that State keeps in pixmaps and
    // releases in its destructor.
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// A new floating empty array each call, for the overlay, attention and tooltip icons the item
// never has.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Owned by the SniItem; GLib callbacks and pending bus calls hold only weak references, so a late
// callback finds nothing once the item is gone. enable_shared_from_this lets register_when_ready
// and read_host hand such references to their calls.
struct SniItem::State : std::enable_shared_from_this<SniItem::State> {
    GDBusConnection* connection = nullptr;  // one reference of ours
    std::string object_path;
    SniItemSpec spec;
    GVariant* pixmaps = nullptr;  // one reference of ours
    std::string bus_name;         // ours while the item lives; watchers drop the item when it goes
    // The four ids below come from the GLib calls in export_on and stay zero until then; SniItem's
    // destructor ends each of them.
    guint registration = 0;
    guint watch = 0;
    guint ownership = 0;
    guint watcher_signals = 0;
    bool name_acquired = false;
    // What the watcher there now has said. A new watcher, or none, starts
    // afresh: answers meant for an earlier one carry an older generation.
    unsigned generation = 0;
    bool watcher_known = false;  // the first appeared or vanished has come
    bool watcher_present = false;
    // Keeps a second trigger for the same watcher, name acquired or watcher appeared, from sending
    // another registration.
    bool registration_sent = false;
    bool answered = false;    // the registration's reply, and the host after a success
    bool registered = false;  // the reply was a success
    bool host = false;        // IsStatusNotifierHostRegistered, as last read
    bool shown = false;

    // Runs when the last shared owner lets go, which can be a callback's locked reference rather
    // than SniItem itself.
    ~State() {
        if (pixmaps) g_variant_unref(pixmaps);
        if (connection) g_object_unref(connection);
    }

    // Every value is a new floating variant except IconPixmap, which returns the held reference;
    // on_get_property adds a reference for that one case. Spec text goes through
    // utf8_with_replacements because a GVariant string must be valid UTF-8.
    GVariant* property(const std::string& name) const {
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(utf8_with_replacements(spec.id).c_str());
        if (name == "Title") return g_variant_new_string(utf8_with_replacements(spec.title).c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") return pixmaps;  // the caller sinks a floating value only
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), utf8_with_replacements(spec.tooltip).c_str(),
                                 "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(spec.menu_path.c_str());
        // Any other declared property name lands here.
        return g_variant_new_string("");  // the icon, overlay and attention names, the theme path
    }

    // With a watcher that refused the registration, answered is true, so settled() holds while
    // shown() stays false.
    bool settled() const { return watcher_known && (!watcher_present || answered); }

    // A watcher came, or went: nothing it said counts any more.
    void start_afresh(bool present) {
        // Bumping the generation makes take_answer reject every reply still pending from the
        // earlier watcher.
        ++generation;
        watcher_known = true;
        watcher_present = present;
        registration_sent = false;
        // With no watcher, nothing is awaited, so the state counts as answered at once.
        answered = !present;
        registered = false;
        host = false;
        // Clearing registered and host hides an item that was shown, and on_shown hears of it.
        update_shown();
    }

    // on_shown fires only on a change, so repeated calls with the same outcome are silent.
    void update_shown() {
        const bool now = name_acquired && registered && host;
        if (now == shown) return;
        shown = now;
        if (spec.on_shown) spec.on_shown(now);
    }

    // Once the name is ours and a watcher is there; again for each new watcher.
    void register_when_ready();
    void read_host();
};

namespace {

// An answer from the watcher, for the item and the watcher it was asked of.
struct WatcherAnswer {
    // Weak, so a pending bus call does not keep a destroyed item alive.
    std::weak_ptr<SniItem::State> state;
    unsigned generation;
};

// The item's state when the answer is still meant for it, else null; frees the answer.
std::shared_ptr<SniItem::State> take_answer(gpointer data) {
    // Owning the answer here frees it on every path, stale or not.
    std::unique_ptr<WatcherAnswer> answer(static_cast<WatcherAnswer*>(data));
    auto state = answer->state.lock();
    return state && state->generation == answer->generation ? state : nullptr;
}

void on_registration_answered(GObject* source, GAsyncResult* result, gpointer data) {
    try {
        // The reply is finished and released even when the answer turns out stale, so the result
        // is always consumed.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto state = take_answer(data);
        // Only whether a reply came matters; its contents are not read.
        if (reply != nullptr) g_variant_unref(reply);
        if (!state) return;
        if (reply == nullptr) {
            // Refused, or no answer in time: shown nowhere until another watcher comes.
            state->answered = true;
            state->update_shown();
            return;
        }
        // A success leads straight to asking the watcher whether a host is there.
        state->registered = true;
        state->read_host();
    } catch (...) {
        end_on_fault("the tray item");
    }
}

void on_host_answered(GObject* source, GAsyncResult* result, gpointer data) {
    try {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto state = take_answer(data);
        bool host = false;
        if (reply != nullptr) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // A value that is not a boolean counts as no host.
            host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        }
        // The reply is parsed and freed before a stale answer is dropped.
        if (!state) return;
        state->host = host;
        state->answered = true;
        state->update_shown();
    } catch (...) {
        end_on_fault("the tray item");
    }
}

}  // namespace

void SniItem::State::register_when_ready() {
    // Called both when the name is acquired and when a watcher appears; whichever comes second
    // sends the registration, once per watcher generation.
    if (!name_acquired || !watcher_present || registration_sent) return;
    registration_sent = true;
    // NO_AUTO_START keeps the call from starting a watcher that is not running; -1 takes the
    // default timeout.
    g_dbus_connection_call(connection, status_notifier_watcher_name, "/StatusNotifierWatcher",
                           status_notifier_watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           nullptr, on_registration_answered, new WatcherAnswer{weak_from_this(), generation});
}

// Asked of the watcher itself, whoever sent the signal that made us ask.
void SniItem::State::read_host() {
    // Host signals can arrive before the registration succeeded; they are ignored until then, and
    // the success itself calls this.
    if (!registered) return;
    g_dbus_connection_call(connection, status_notifier_watcher_name, "/StatusNotifierWatcher",
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", status_notifier_watcher_name, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_host_answered,
                           new WatcherAnswer{weak_from_this(), generation});
}

namespace {

using SharedState = std::shared_ptr<SniItem::State>;

// The destroy notify GLib runs when a registration, ownership, watch or subscription ends, freeing
// that binding's own weak_ptr.
void free_shared_state(gpointer data) { delete static_cast<std::weak_ptr<SniItem::State>*>(data); }

// Yields null once the item's State is gone.
SharedState lock_state(gpointer data) { return static_cast<std::weak_ptr<SniItem::State>*>(data)->lock(); }

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    try {
        auto state = lock_state(data);
        // Answered first: the handler may take its time (a window opens) or end the icon.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (!state) return;
        const std::string name(method);
        if (name == "ProvideXdgActivationToken") {
            const gchar* token = nullptr;
            g_variant_get(parameters, "(&s)", &token);
            // An empty or missing token is not passed on.
            if (token != nullptr && *token != '\0' && state->spec.on_activation_token)
                state->spec.on_activation_token(token);
            return;
        }
        using Request = SniItemSpec::Request;
        std::optional<Request> request;
        if (name == "Activate") request = Request::Activate;
        else if (name == "SecondaryActivate") request = Request::SecondaryActivate;
        else if (name == "ContextMenu") request = Request::ContextMenu;
        if (request && state->spec.on_request) state->spec.on_request(*request);
    } catch (...) {
        end_on_fault("the tray item");
    }
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
    try {
        auto state = lock_state(data);
        // Once the item is gone, every property reads as an empty string.
        if (!state) return g_variant_new_string("");
        GVariant* value = state->property(name);
        // GDBus takes ownership of the returned value, so the held pixmaps get an extra reference;
        // without it State's own reference would be consumed.
        return value == state->pixmaps ? g_variant_ref(value) : value;
    } catch (...) {
        end_on_fault("the tray item");
    }
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    try {
        if (auto state = lock_state(data)) {
            // The watcher is reset before registering, so the new registration carries the new
            // generation.
            state->start_afresh(true);
            state->register_when_ready();
        }
    } catch (...) {
        end_on_fault("the tray item");
    }
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    try {
        // With no watcher, the item is hidden and settled at once.
        if (auto state = lock_state(data)) state->start_afresh(false);
    } catch (...) {
        end_on_fault("the tray item");
    }
}

// A host registered with the watcher or went (StatusNotifierHostRegistered,
// KDE's StatusNotifierHostUnregistered, or a changed property).
void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*,
                       gpointer data) {
    try {
        const std::string name(member);
        // Other signals from the watcher's path leave the host as it is.
        if (name != "StatusNotifierHostRegistered" && name != "StatusNotifierHostUnregistered" &&
            name != "PropertiesChanged")
            return;
        // The host is read again rather than taken from the signal.
        if (auto state = lock_state(data)) state->read_host();
    } catch (...) {
        end_on_fault("the tray item");
    }
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    try {
        if (auto state = lock_state(data)) {
            // The name must be ours before registering, since the registration passes bus_name.
            state->name_acquired = true;
            state->register_when_ready();
        }
    } catch (...) {
        end_on_fault("the tray item");
    }
}

// The name is ours alone (pid and a count), so losing it means the bus went.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    try {
        if (auto state = lock_state(data)) {
            // Without the name the item is hidden until the name is acquired again.
            state->name_acquired = false;
            state->update_shown();
        }
    } catch (...) {
        end_on_fault("the tray item");
    }
}

// Items alive in this process; main thread only.
int exported_items = 0;

// Unique per process and per call: process 4242's first item is named with suffix -4242-1, its
// next with -4242-2.
std::string item_bus_name() {
    static unsigned count = 0;
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

}  // namespace

// Blocks on a round trip to the bus daemon; a null connection or any failed call counts as absent.
bool status_notifier_watcher_present(GDBusConnection* connection) {
    if (connection == nullptr) return false;
    GVariant* answer =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", status_notifier_watcher_name),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (answer == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
    return owned;
}

Result<std::unique_ptr<SniItem>> SniItem::export_on(GDBusConnection* connection, std::string object_path,
                                                    SniItemSpec spec) {
    // GLib (2.74 here) never frees the user data of a registration it refuses, so the
    // one refusal we can foresee is made before anything is registered.
    if (one_is_exported()) return fail(second_item_refused);
    // Nothing has been registered yet, so a failure past this point only has to free State.
    auto state = std::make_shared<State>();
    state->connection = G_DBUS_CONNECTION(g_object_ref(connection));
    state->object_path = std::move(object_path);
    // The icon is converted while spec.image is still readable, before spec is moved into State.
    state->pixmaps = icon_pixmaps(spec.image);
    state->spec = std::move(spec);

    // The property setter is null because every property is read-only.
    static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
    GError* error = nullptr;
    // Each GLib binding gets its own heap weak_ptr, freed by free_shared_state when that binding
    // ends.
    state->registration =
        g_dbus_connection_register_object(connection, state->object_path.c_str(), interface_info(), &vtable,
                                          new std::weak_ptr<State>(state), free_shared_state, &error);
    // On failure State is freed on return, and with it the connection reference and pixmaps.
    if (state->registration == 0) {
        std::string text = error ? error->message : "The tray icon could not be put on the session bus.";
        if (error) g_error_free(error);
        return fail(std::move(text));
    }
    // The object is registered before the name is owned, so it is already there when a
    // registration made under that name leads the watcher to query it.
    state->bus_name = item_bus_name();
    state->ownership =
        g_bus_own_name_on_connection(connection, state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                     on_name_lost, new std::weak_ptr<State>(state), free_shared_state);
    // Any interface and member from the watcher's name on its path reaches on_watcher_signal,
    // which filters by member.
    state->watcher_signals =
        g_dbus_connection_signal_subscribe(connection, status_notifier_watcher_name, nullptr, nullptr,
                                           "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           on_watcher_signal, new std::weak_ptr<State>(state), free_shared_state);
    // Called once a watcher is there, and again each time one appears.
    state->watch =
        g_bus_watch_name_on_connection(connection, status_notifier_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, new std::weak_ptr<State>(state),
                                       free_shared_state);
    // Counted only after success, so a failed export leaves one_is_exported() false.
    ++exported_items;
    return std::unique_ptr<SniItem>(new SniItem(std::move(state)));
}

bool SniItem::one_is_exported() { return exported_items > 0; }

SniItem::~SniItem() {
    // Every binding's destroy notify frees its weak_ptr; State goes once no callback holds it, and
    // on_shown is not called here.
    --exported_items;
    // Watchers and hosts drop the item when its name goes.
    g_dbus_connection_signal_unsubscribe(state_->connection, state_->watcher_signals);
    g_bus_unwatch_name(state_->watch);
    g_bus_unown_name(state_->ownership);
    g_dbus_connection_unregister_object(state_->connection, state_->registration);
}

bool SniItem::shown() const { return state_->shown; }

bool SniItem::settled() const { return state_->settled(); }

void SniItem::set_tooltip(const std::string& text) {
    // ToolTip is built from spec on each read, so the text is stored first and the signal then
    // tells hosts to read it again.
    state_->spec.tooltip = text;
    // A null destination broadcasts the signal to every listener.
    g_dbus_connection_emit_signal(state_->connection, nullptr, state_->object_path.c_str(), item_interface,
                                  "NewToolTip", nullptr, nullptr);
}

}  // namespace velm::gtk_host
