// The tray icon and its menu under a real XEmbed tray (trayer) on a virtual
// display, driven with the real pointer through xdotool.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_harness.h"
#include "platform/linux/gtk_tray.h"

namespace velm::tray_e2e {
namespace {

using gtk_host::GtkTrayHost;

// Builds the text the tests compare against. Any button other than Left or Right is named
// "middle". Only Click adds the state, so a right release gives "click right up", while a double
// click has no state and gives "double left". Enter, Move and Leave carry no button in the text.
std::string describe(const TrayIconEvent& event) {
    const char* button = event.button == MouseButton::Left    ? "left"
                         : event.button == MouseButton::Right ? "right"
                                                              : "middle";
    switch (event.kind) {
        case TrayIconEvent::Kind::Click:
            return std::string("click ") + button + (event.state == ButtonState::Down ? " down" : " up");
        case TrayIconEvent::Kind::DoubleClick: return std::string("double ") + button;
        case TrayIconEvent::Kind::Enter: return "enter";
        case TrayIconEvent::Kind::Move: return "move";
        case TrayIconEvent::Kind::Leave: return "leave";
    }
    // Reached only for a kind value outside the cases above.
    return "?";
}

// What an icon's two handlers were told, with the thread they ran on.
struct Recorder {
    // In arrival order, as built by describe(), so a test can compare the whole sequence with one
    // vector.
    std::vector<std::string> clicks;     // clicks and double clicks
    std::vector<std::string> crossings;  // enter, move, leave
    std::vector<std::string> chosen;     // menu item ids
    // Sticky: each handler ORs in its own check, so a single call off the main thread keeps it
    // true for the rest of the test.
    bool off_main_thread = false;

    // Installs both handlers on the spec. They capture this, so the Recorder must outlive every
    // event the icon can still deliver, which the tests get by keeping it on the stack until the
    // icon is removed.
    void attach(TrayIconSpec& spec) {
        spec.on_icon_event = [this](TrayIcon&, const TrayIconEvent& event) {
            off_main_thread |= std::this_thread::get_id() != main_thread_id();
            // Pointer crossings go to their own list, so tests about clicks are not upset by the
            // enter and move that come with moving the pointer onto the icon.
            const bool crossing = event.kind == TrayIconEvent::Kind::Enter || event.kind == TrayIconEvent::Kind::Move ||
                                  event.kind == TrayIconEvent::Kind::Leave;
            (crossing ? crossings : clicks).push_back(describe(event));
        };
        spec.on_menu_event = [this](const std::string& id) {
            off_main_thread |= std::this_thread::get_id() != main_thread_id();
            chosen.push_back(id);
        };
    }
};

// Returns a size by size RGBA image that is transparent except for an opaque ring. A pixel is
// painted when its squared distance from the centre lies between centre²/4 and centre², that is,
// between half the radius and the full radius. For size 32 the centre is 15.5 and the limits are
// 60.06 and 240.25. Pixel (16,1) gives 0.25 + 210.25 = 210.5 and is painted, while the corner
// (0,0) gives 480.5 and stays clear.
RgbaImage ring_image(std::uint32_t size) {
    // Four bytes per pixel, rows top to bottom, all zero, so everything outside the ring has zero
    // alpha.
    RgbaImage image{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4, 0)};
    const double centre = (size - 1) / 2.0;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            const double dx = x - centre, dy = y - centre, distance = dx * dx + dy * dy;
            if (distance > centre * centre || distance < centre * centre / 4) continue;
            // The offset is computed in size_t, so y * size * 4 cannot wrap in 32-bit arithmetic
            // for large sizes.
            std::uint8_t* pixel = &image.pixels[(std::size_t{y} * size + x) * 4];
            // Channel bytes in R, G, B, A order, with alpha fully opaque.
            pixel[0] = 0x3d, pixel[1] = 0xa5, pixel[2] = 0xff, pixel[3] = 0xff;
        }
    }
    return image;
}

// The windows of our tray icons that sit in the tray.
std::vector<GtkWidget*> embedded_icons() {
    // Only mapped top-levels whose type is GtkTrayIcon are looked at. An icon that is mapped but
    // not yet docked by the tray has "embedded" false and is left out.
    std::vector<GtkWidget*> icons;
    for (GtkWidget* window : mapped_toplevels("GtkTrayIcon")) {
        gboolean embedded = FALSE;
        g_object_get(window, "embedded", &embedded, nullptr);
        if (embedded) icons.push_back(window);
    }
    return icons;
}

// Waits for exactly one docked icon that is more than one pixel wide, so clicks aimed at its
// centre land on a real allocation. With two icons docked, it keeps waiting and returns nullptr,
// so tests that dock two icons count them with embedded_icons() instead. A timeout records a
// non-fatal failure and also returns nullptr.
GtkWidget* the_embedded_icon() {
    GtkWidget* icon = nullptr;
    EXPECT_TRUE(pump_until([&] {
        const auto icons = embedded_icons();
        icon = icons.size() == 1 ? icons.front() : nullptr;
        return icon != nullptr && gtk_widget_get_allocated_width(icon) > 1;
    })) << "the icon never appeared in the tray";
    return icon;
}

void wait_until_no_icon() {
    // Used after removing an icon, so the next icon the test looks for is not confused with the
    // old one still in the tray.
    EXPECT_TRUE(pump_until([] { return embedded_icons().empty(); })) << "an icon stayed in the tray";
}

// Runs xdotool with the given arguments. ASSERT_EQ in a void helper ends only this helper on
// failure, so the calling test goes on after recording it.
void xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(run_program(argv), 0);
}

// x_button uses X button numbers (1 left, 2 middle, 3 right). With repeat 2 the two clicks are 30
// ms apart, which the double-click test relies on falling inside its double-click time.
void click_at(ScreenPoint point, int x_button, int repeat = 1) {
    move_pointer(point);
    xdotool({"click", "--repeat", std::to_string(repeat), "--delay", "30", std::to_string(x_button)});
}

// Copies the string GTK returned and frees it. A widget without a tooltip gives nullopt instead of
// an empty string, which the tooltip test checks after clearing it.
std::optional<std::string> tooltip_of(GtkWidget* widget) {
    gchar* text = gtk_widget_get_tooltip_text(widget);
    if (text == nullptr) return std::nullopt;
    std::string result(text);
    g_free(text);
    return result;
}

// Where the pointer touches none of our windows.
constexpr ScreenPoint kAwayFromTray{600, 500};

// Does nothing when no menu is open, so it can run after cases where no menu was expected. Escape
// is sent as a real key press, as a user would close it.
void close_open_menu() {
    if (open_menu() == nullptr) return;
    xdotool({"key", "Escape"});
    EXPECT_TRUE(pump_until([] { return open_menu() == nullptr; })) << "the menu stayed open";
}

// Clicking needs GDK never to merge two clicks of separate cases into a double click.
void set_double_click_time(guint milliseconds) {
    // Applies to the default display for the rest of the process. SetUp puts it back to 0 for
    // every test, so the long value set by the double-click test does not carry over.
    gdk_display_set_double_click_time(gdk_display_get_default(), milliseconds);
}

// One row of an open menu as the user sees it. The defaults mean enabled, no mnemonic (VoidSymbol)
// and no shortcut (key 0, no modifiers), so expectations list only what differs.
struct ShownItem {
    std::string text;  // "-" for a separator
    bool sensitive = true;
    guint mnemonic = GDK_KEY_VoidSymbol;
    guint accelerator_key = 0;
    GdkModifierType accelerator_modifiers = GdkModifierType(0);
    bool operator==(const ShownItem&) const = default;
};

// Lets gtest print both vectors readably when a menu comparison fails.
std::ostream& operator<<(std::ostream& out, const ShownItem& item) {
    return out << "{\"" << item.text << "\" sensitive=" << item.sensitive << " mnemonic=" << item.mnemonic
               << " accel=" << item.accelerator_key << "/" << item.accelerator_modifiers << "}";
}

// Reads the menu's children in display order. Each child that is not a separator is expected to
// hold a GtkLabel as its single child. Text and mnemonic come from that label. The shortcut is
// read only when the label is a GtkAccelLabel, and otherwise stays at the defaults.
std::vector<ShownItem> shown_items(GtkWidget* menu) {
    std::vector<ShownItem> items;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* entry = children; entry != nullptr; entry = entry->next) {
        auto* widget = GTK_WIDGET(entry->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
            items.push_back({"-"});
            continue;
        }
        ShownItem item;
        item.sensitive = gtk_widget_get_sensitive(widget);
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
        item.text = gtk_label_get_text(GTK_LABEL(label));
        item.mnemonic = gtk_label_get_mnemonic_keyval(GTK_LABEL(label));
        if (GTK_IS_ACCEL_LABEL(label))
            gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &item.accelerator_key, &item.accelerator_modifiers);
        items.push_back(item);
    }
    // Frees the list only. The widgets still belong to the menu.
    g_list_free(children);
    return items;
}

// Finds the label showing this exact text and climbs to the menu item that holds it. It returns
// nullptr when no label matches, or when the match is not inside a menu item.
GtkWidget* menu_item_showing(GtkWidget* menu, const std::string& text) {
    GtkWidget* label = find_label(menu, text);
    return label ? gtk_widget_get_ancestor(label, GTK_TYPE_MENU_ITEM) : nullptr;
}

struct ItemSpec {
    // An empty id makes build_menu create a separator and ignore the text.
    std::string id;  // empty: a separator
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator = std::nullopt;
};

// Creates a menu through the host and appends each item in order. Failures are recorded as
// non-fatal, tagged with the item's text.
std::shared_ptr<Menu> build_menu(GtkTrayHost& host, const std::vector<ItemSpec>& items) {
    auto menu = host.create_menu();
    EXPECT_TRUE(menu.ok());
    for (const auto& spec : items) {
        auto item = spec.id.empty() ? host.create_separator()
                                    : host.create_text_item(spec.id, spec.text, spec.enabled, spec.accelerator);
        EXPECT_TRUE(item.ok()) << spec.text;
        EXPECT_TRUE(host.append_to_menu(**menu, *item).ok()) << spec.text;
    }
    return *menu;
}

// Open, a separator, then Quit.
const std::vector<ItemSpec> kSmallMenu = {{"open", "Open quor Velm"}, {"", ""}, {"quit", "Quit"}};

// One tray program serves the whole suite. gtest builds a new fixture object per test, so each
// test gets a fresh host, and TearDown destroys it again.
class TrayIconTest : public testing::Test {
protected:
    // Starts trayer along the top-left edge, 32 pixels high and as wide as its icons ask. It then
    // waits until a tray manager is present, because icons created earlier would have no tray to
    // dock in.
    static void SetUpTestSuite() {
        ASSERT_NE(gdk_display_get_default(), nullptr) << "these tests need an X display";
        tray_ = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height",
                                     "32", "--SetDockType", "false", "--SetPartialStrut", "false", "--transparent",
                                     "false", "--tint", "0x30343c"});
        ASSERT_TRUE(tray_->started());
        ASSERT_TRUE(pump_until(tray_manager_present)) << "the tray never took its place on the display";
    }
    static void TearDownTestSuite() { tray_.reset(); }

    // Starting with the pointer off the tray and with double clicks disabled means a test's own
    // moves and clicks are the only ones its icon sees.
    void SetUp() override {
        move_pointer(kAwayFromTray);
        set_double_click_time(0);
    }

    // Order matters. A menu left open is closed first. The pointer is moved off the tray (see
    // create_icon) before the host goes, and the next test starts only once the tray is empty,
    // since its the_embedded_icon expects exactly one icon.
    void TearDown() override {
        close_open_menu();
        move_pointer(kAwayFromTray);
        host_.reset();
        wait_until_no_icon();
    }

    // The pointer stays off the tray while icons come and go: GTK's tooltip
    // code asks X about the window under the pointer, and the tray destroys
    // the window that held an icon when the icon goes or docks again, which
    // X answers with an error that ends the process.
    std::shared_ptr<TrayIcon> create_icon(TrayIconSpec spec) {
        move_pointer(kAwayFromTray);
        auto icon = host_->create_tray_icon(std::move(spec));
        // error() is read only when the result failed.
        EXPECT_TRUE(icon.ok()) << (icon.ok() ? "" : icon.error());
        return icon.ok() ? *icon : nullptr;
    }

    // Assumes this is the only icon, since it waits for the tray to be empty.
    void remove_icon(const std::string& id) {
        move_pointer(kAwayFromTray);
        host_->remove_tray_icon(id);
        wait_until_no_icon();
    }

    // Every icon built here has the id "velm". Tests must remove it before creating another with
    // the default id, or creation fails as a duplicate. A null menu gives an icon without a menu.
    TrayIconSpec icon_spec(Recorder& recorder, std::shared_ptr<Menu> menu) {
        TrayIconSpec spec;
        spec.id = "velm";
        spec.image = ring_image(32);
        spec.tooltip = "quor Velm";
        spec.menu = std::move(menu);
        recorder.attach(spec);
        return spec;
    }

    static inline std::unique_ptr<BackgroundProgram> tray_;
    // Given run_on_main_thread, which the host uses to bring work from other threads to the GTK
    // thread.
    std::unique_ptr<GtkTrayHost> host_ = std::make_unique<GtkTrayHost>(run_on_main_thread);
};

// The menu opens on the right button in every case, and on the left one only when
// menu_on_left_click is set. The middle button never opens it. Every button still reports both its
// press and its release.
TEST_F(TrayIconTest, EveryPressAndReleaseIsReportedAndTheMenuOpensOnItsButton) {
    struct Case {
        const char* name;
        int x_button;
        bool menu_on_left_click;
        std::vector<std::string> clicks;
        bool menu_opens;
    };
    const Case cases[] = {
        {"left", 1, false, {"click left down", "click left up"}, false},
        {"middle", 2, false, {"click middle down", "click middle up"}, false},
        {"right", 3, false, {"click right down", "click right up"}, true},
        {"left, menu on left click", 1, true, {"click left down", "click left up"}, true},
        {"right, menu on left click", 3, true, {"click right down", "click right up"}, true},
        {"middle, menu on left click", 2, true, {"click middle down", "click middle up"}, false},
    };
    // Each case makes and removes its own icon, so the id "velm" is free again for the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        TrayIconSpec spec = icon_spec(recorder, build_menu(*host_, kSmallMenu));
        spec.menu_on_left_click = c.menu_on_left_click;
        const bool created = create_icon(std::move(spec)) != nullptr;
        EXPECT_TRUE(created);
        // Creation failed: nothing to remove, so go on to the next case.
        if (!created) continue;
        GtkWidget* icon = the_embedded_icon();
        EXPECT_NE(icon, nullptr);
        // The icon exists in the host even if it never docked, so it is removed to free the id.
        if (icon == nullptr) {
            remove_icon("velm");
            continue;
        }

        click_at(centre_on_screen(icon), c.x_button);
        // The wait needs only enough clicks. The exact comparison below is what catches extra or
        // misordered ones.
        const bool clicked = pump_until([&] { return recorder.clicks.size() >= c.clicks.size(); });
        EXPECT_TRUE(clicked);
        if (!clicked) {
            close_open_menu();
            remove_icon("velm");
            continue;
        }
        // The menu opens within the release's own handler, so it is open by now or never.
        settle();
        EXPECT_EQ(recorder.clicks, c.clicks);
        EXPECT_EQ(open_menu() != nullptr, c.menu_opens);
        EXPECT_TRUE(recorder.chosen.empty());
        EXPECT_FALSE(recorder.off_main_thread);

        close_open_menu();
        remove_icon("velm");
    }
}

// Presses and releases are sent as separate xdotool steps. This checks that the press is reported
// on its own, before the button comes up, and not held back until the release.
TEST_F(TrayIconTest, PressAndReleaseArriveEachWhenTheyHappen) {
    Recorder recorder;
    ASSERT_NE(create_icon(icon_spec(recorder, build_menu(*host_, kSmallMenu))), nullptr);
    GtkWidget* icon = the_embedded_icon();
    ASSERT_NE(icon, nullptr);
    move_pointer(centre_on_screen(icon));

    for (const auto& [x_button, name] : {std::pair{"1", "left"}, std::pair{"2", "middle"}}) {
        SCOPED_TRACE(name);
        // Each button's check starts from an empty list.
        recorder.clicks.clear();
        xdotool({"mousedown", x_button});
        // Only the press has happened here, so exactly one event is expected.
        ASSERT_TRUE(pump_until([&] { return !recorder.clicks.empty(); }));
        settle();
        EXPECT_EQ(recorder.clicks, std::vector<std::string>{std::string("click ") + name + " down"});

        xdotool({"mouseup", x_button});
        // Two in total, because the list was cleared before this button's press.
        ASSERT_TRUE(pump_until([&] { return recorder.clicks.size() >= 2; }));
        settle();
        EXPECT_EQ(recorder.clicks.back(), std::string("click ") + name + " up");
        EXPECT_EQ(recorder.clicks.size(), 2u);
    }
}

// The second press is reported as a click and is then followed by the double click, both ahead of
// the second release. No menu opens, since the icon does not set menu_on_left_click.
TEST_F(TrayIconTest, DoubleClickIsReportedBetweenTheClicksItJoins) {
    // Long enough that a loaded machine still makes one double click of the two.
    set_double_click_time(60000);
    Recorder recorder;
    ASSERT_NE(create_icon(icon_spec(recorder, build_menu(*host_, kSmallMenu))), nullptr);
    GtkWidget* icon = the_embedded_icon();
    ASSERT_NE(icon, nullptr);

    // Left button, pressed twice, 30 ms apart.
    click_at(centre_on_screen(icon), 1, 2);
    const std::vector<std::string> expected = {"click left down", "click left up", "click left down", "double left",
                                               "click left up"};
    ASSERT_TRUE(pump_until([&] { return recorder.clicks.size() >= expected.size(); }));
    settle();
    EXPECT_EQ(recorder.clicks, expected);
    EXPECT_EQ(open_menu(), nullptr);
}

TEST_F(TrayIconTest, PointerEnteringMovingAndLeavingIsReported) {
    Recorder recorder;
    ASSERT_NE(create_icon(icon_spec(recorder, build_menu(*host_, kSmallMenu))), nullptr);
    GtkWidget* icon = the_embedded_icon();
    ASSERT_NE(icon, nullptr);
    // Crossings from before this point, such as the icon appearing or the pointer being moved in
    // SetUp, are discarded so the check sees only the moves below.
    settle();
    recorder.crossings.clear();

    const ScreenPoint centre = centre_on_screen(icon);
    move_pointer(centre);
    // A second position one to two pixels away guarantees at least one move after the enter.
    move_pointer({centre.x + 2, centre.y + 1});
    ASSERT_TRUE(pump_until([&] { return recorder.crossings.size() >= 2 && recorder.crossings.back() == "move"; }));
    EXPECT_EQ(recorder.crossings.front(), "enter");

    move_pointer(kAwayFromTray);
    ASSERT_TRUE(pump_until([&] { return !recorder.crossings.empty() && recorder.crossings.back() == "leave"; }));
    settle();
    // enter, one or more moves, leave
    EXPECT_EQ(std::count(recorder.crossings.begin(), recorder.crossings.end(), "enter"), 1);
    EXPECT_EQ(std::count(recorder.crossings.begin(), recorder.crossings.end(), "leave"), 1);
    EXPECT_EQ(recorder.crossings.back(), "leave");
    EXPECT_TRUE(recorder.clicks.empty());
}

// Texts use & markers: "&&" shows a single "&", "&C" makes c the mnemonic and hides the marker,
// and an "&" with nothing after it stays as is. An underscore is shown literally. Shortcut strings
// become GDK lower-case key values with modifier masks: "Ctrl+Shift+U" gives u with Control and
// Shift, and "CmdOrCtrl+Q" gives q with Control alone.
TEST_F(TrayIconTest, MenuShowsWindowsStyleTextsAndDeliversEachChoiceOnce) {
    const std::vector<ItemSpec> items = {
        {"open", "Open quor Velm"},
        {"", ""},
        {"launch:rd", "Open R&&D Notes"},
        {"launch:snake", "Open snake_case"},
        {"launch:mnemonic", "&Check"},
        {"launch:trailing", "Ready &"},
        {"disabled", "Not now", false},
        {"launch:latin1", "Open Caf\xe9"},
        {"", ""},
        {"check", "Check for updates now", true, "Ctrl+Shift+U"},
        {"quit", "Quit", true, "CmdOrCtrl+Q"},
    };
    const std::vector<ShownItem> expected = {
        {"Open quor Velm"},
        {"-"},
        {"Open R&D Notes"},
        {"Open snake_case"},
        {"Check", true, GDK_KEY_c},
        {"Ready &"},
        {"Not now", false},
        {"Open Caf\xef\xbf\xbd"},  // a byte that is no UTF-8 shows as U+FFFD
        {"-"},
        {"Check for updates now", true, GDK_KEY_VoidSymbol, GDK_KEY_u,
         GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {"Quit", true, GDK_KEY_VoidSymbol, GDK_KEY_q, GDK_CONTROL_MASK},
    };
    Recorder recorder;
    ASSERT_NE(create_icon(icon_spec(recorder, build_menu(*host_, items))), nullptr);
    GtkWidget* icon = the_embedded_icon();
    ASSERT_NE(icon, nullptr);

    // Each round opens the menu again, so the layout and the tooltip are checked on every opening.
    // chosen_so_far grows by one per round, so the final comparison shows each choice arrived
    // exactly once and in order.
    const std::pair<const char*, const char*> choices[] = {{"Open R&D Notes", "launch:rd"}, {"Quit", "quit"}};
    std::vector<std::string> chosen_so_far;
    for (const auto& [text, id] : choices) {
        SCOPED_TRACE(text);
        click_at(centre_on_screen(icon), 3);
        GtkWidget* menu = nullptr;
        // The predicate stores the menu it found, for the checks below.
        ASSERT_TRUE(pump_until([&] { return (menu = open_menu()) != nullptr; }))
            << "no menu on the right-button release; clicks seen: " << testing::PrintToString(recorder.clicks);
        EXPECT_EQ(shown_items(menu), expected);
        // The icon's tooltip is switched off while its menu is open.
        EXPECT_FALSE(gtk_widget_get_has_tooltip(icon)) << "a tooltip could cover the open menu";
        // The screenshot is taken only in the first round.
        if (chosen_so_far.empty()) {
            // Let the tray and the menu draw before the picture is taken.
            keep_running_for(std::chrono::seconds(1));
            save_screenshot("tray-menu-open");
        }

        GtkWidget* item = menu_item_showing(menu, text);
        ASSERT_NE(item, nullptr);
        // A left click on the row chooses it, as a user would.
        click_at(centre_on_screen(item), 1);
        chosen_so_far.push_back(id);
        ASSERT_TRUE(
            pump_until([&] { return recorder.chosen.size() >= chosen_so_far.size() && open_menu() == nullptr; }));
        settle();
        EXPECT_EQ(recorder.chosen, chosen_so_far);
        // The tooltip is back once the menu has closed.
        EXPECT_TRUE(gtk_widget_get_has_tooltip(icon)) << "the tooltip did not come back";
    }
    EXPECT_FALSE(recorder.off_main_thread);
}

TEST_F(TrayIconTest, TooltipIsShownAndCanBeChangedFromAnotherThread) {
    Recorder recorder;
    auto handle = create_icon(icon_spec(recorder, build_menu(*host_, kSmallMenu)));
    ASSERT_NE(handle, nullptr);
    GtkWidget* icon = the_embedded_icon();
    ASSERT_NE(icon, nullptr);

    // A tooltip is looked for as a mapped top-level, other than the tray icon windows, that holds
    // a label with the text.
    const auto tooltip_showing = [](const std::string& text) {
        for (GtkWidget* window : mapped_toplevels())
            if (g_strcmp0(G_OBJECT_TYPE_NAME(window), "GtkTrayIcon") != 0 && find_label(window, text) != nullptr)
                return true;
        return false;
    };
    // GTK may let one hover pass without a tooltip (a busy machine, a leave it saw late);
    // a person moves the pointer off and on again, and so does the test.
    const auto hover_until_showing = [&](const std::string& text) {
        // Up to 12 tries of up to 5 seconds each. Every try moves off the icon, back onto its
        // centre, then one pixel further, so GTK sees a fresh enter followed by motion.
        for (int attempt = 0; attempt < 12; ++attempt) {
            move_pointer(kAwayFromTray);
            move_pointer(centre_on_screen(icon));
            move_pointer({centre_on_screen(icon).x + 1, centre_on_screen(icon).y});
            if (pump_until([&] { return tooltip_showing(text); }, std::chrono::seconds(5))) return true;
        }
        return false;
    };
    EXPECT_TRUE(hover_until_showing("quor Velm")) << "no tooltip on hover";
    move_pointer(kAwayFromTray);

    const std::string changed = "quor Velm \xe2\x80\x93 2 updates";
    // Starts as a failure, so the check below fails if the worker never ran the call.
    Status answer = fail("not run");
    // The tooltip is changed from a worker thread. The widget is read straight after the worker
    // finished, with no event pumping in between.
    ASSERT_TRUE(run_on_worker_thread([&] { answer = handle->set_tooltip(changed); }));
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(tooltip_of(icon), changed);

    // The pointer was moved off the icon, so the old tooltip window must go away.
    EXPECT_TRUE(pump_until([&] { return !tooltip_showing("quor Velm"); }))
        << "the tooltip stayed after the pointer left";
    EXPECT_TRUE(hover_until_showing(changed)) << "the new tooltip is not shown";
    move_pointer(kAwayFromTray);

    // An empty text removes the tooltip altogether, so tooltip_of reports none.
    EXPECT_TRUE(handle->set_tooltip("").ok());
    EXPECT_EQ(tooltip_of(icon), std::nullopt);
}

TEST_F(TrayIconTest, MenuReplacedFromAnotherThreadIsTheOneShown) {
    Recorder recorder;
    auto handle = create_icon(icon_spec(recorder, build_menu(*host_, kSmallMenu)));
    ASSERT_NE(handle, nullptr);
    GtkWidget* icon = the_embedded_icon();
    ASSERT_NE(icon, nullptr);

    // Built on this thread, then handed over and installed from the worker.
    auto replacement = build_menu(*host_, {{"open", "Open quor Velm"}, {"", ""}, {"launch:notes", "Open quor Notes"}});
    Status answer = fail("not run");
    ASSERT_TRUE(run_on_worker_thread([&] { answer = handle->set_menu(std::move(replacement)); }));
    ASSERT_TRUE(answer.ok());

    click_at(centre_on_screen(icon), 3);
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(pump_until([&] { return (menu = open_menu()) != nullptr; }))
        << "no menu on the right-button release; clicks seen: " << testing::PrintToString(recorder.clicks);
    EXPECT_EQ(shown_items(menu), (std::vector<ShownItem>{{"Open quor Velm"}, {"-"}, {"Open quor Notes"}}));
    // A left click on the new item must report the new item's id.
    click_at(centre_on_screen(menu_item_showing(menu, "Open quor Notes")), 1);
    ASSERT_TRUE(pump_until([&] { return !recorder.chosen.empty() && open_menu() == nullptr; }));
    settle();
    EXPECT_EQ(recorder.chosen, std::vector<std::string>{"launch:notes"});

    // Without a menu the right button only reports its clicks.
    ASSERT_TRUE(handle->set_menu(nullptr).ok());
    recorder.clicks.clear();
    click_at(centre_on_screen(icon), 3);
    // Both press and release are awaited, because the menu would open on the release.
    ASSERT_TRUE(pump_until([&] { return recorder.clicks.size() >= 2; }));
    settle();
    EXPECT_EQ(open_menu(), nullptr);
}

// Ids match exactly: a change of case, a trailing space or an empty id finds nothing.
TEST_F(TrayIconTest, IconsAreFoundByExactIdAndRemovedWithTheirHandlers) {
    Recorder first, second;
    TrayIconSpec spec = icon_spec(first, build_menu(*host_, kSmallMenu));
    auto velm = create_icon(std::move(spec));
    TrayIconSpec other = icon_spec(second, nullptr);
    other.id = "velm-other";
    ASSERT_NE(create_icon(std::move(other)), nullptr);
    // the_embedded_icon cannot be used with two icons, so the docked windows are counted instead.
    ASSERT_TRUE(pump_until([] { return embedded_icons().size() == 2; }));

    const std::pair<const char*, const char*> lookups[] = {{"velm", "velm"},
                                                           {"velm-other", "velm-other"},
                                                           {"Velm", nullptr},
                                                           {"velm ", nullptr},
                                                           {"", nullptr}};
    for (const auto& [asked, answered] : lookups) {
        SCOPED_TRACE(asked);
        auto found = host_->find_tray_icon(asked);
        if (answered == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->id(), answered);
        }
    }

    Recorder third;
    // Called on the host directly rather than through create_icon, because failure is the expected
    // result here.
    auto duplicate = host_->create_tray_icon(icon_spec(third, nullptr));
    ASSERT_FALSE(duplicate.ok());
    EXPECT_EQ(duplicate.error(), "A tray icon with the id \"velm\" exists already.");

    // Releasing every handle keeps the icon: the host holds it.
    velm.reset();
    ASSERT_NE(host_->find_tray_icon("velm"), nullptr);
    auto held = host_->find_tray_icon("velm");

    // An unknown id is passed without any check on the outcome, and the next removal and lookups
    // below go on as usual.
    host_->remove_tray_icon("no-such-icon");
    host_->remove_tray_icon("velm");
    EXPECT_EQ(host_->find_tray_icon("velm"), nullptr);
    EXPECT_NE(host_->find_tray_icon("velm-other"), nullptr);
    EXPECT_TRUE(pump_until([] { return embedded_icons().size() == 1; })) << "the removed icon stayed in the tray";

    // A handle kept past removal stays usable as an object, but every change through it fails with
    // this message.
    const Status tooltip = held->set_tooltip("late");
    ASSERT_FALSE(tooltip.ok());
    EXPECT_EQ(tooltip.error(), "The tray icon \"velm\" no longer exists.");
    const Status menu = held->set_menu(build_menu(*host_, kSmallMenu));
    ASSERT_FALSE(menu.ok());
    EXPECT_EQ(menu.error(), "The tray icon \"velm\" no longer exists.");

    // The same id can be used again once it is free.
    Recorder fourth;
    // After removal, "velm" can be used again. Both icons are left for TearDown, which removes
    // them by destroying the host.
    EXPECT_NE(create_icon(icon_spec(fourth, nullptr)), nullptr);
    EXPECT_TRUE(pump_until([] { return embedded_icons().size() == 2; }));
}

// The handler replaces the Recorder's one, so only clicks are recorded, by hand. It removes the
// icon from inside the event that is being delivered for it.
TEST_F(TrayIconTest, HandlerMayRemoveItsOwnIconWhileAClickIsDelivered) {
    Recorder recorder;
    TrayIconSpec spec = icon_spec(recorder, build_menu(*host_, kSmallMenu));
    spec.on_icon_event = [&](TrayIcon& icon, const TrayIconEvent& event) {
        if (event.kind != TrayIconEvent::Kind::Click) return;
        recorder.clicks.push_back(describe(event));
        host_->remove_tray_icon(icon.id());
    };
    ASSERT_NE(create_icon(std::move(spec)), nullptr);
    GtkWidget* icon = the_embedded_icon();
    ASSERT_NE(icon, nullptr);

    click_at(centre_on_screen(icon), 3);
    // Removal happens on the press, so the icon leaves the tray without the test removing it.
    wait_until_no_icon();
    settle();
    // Removed on the press: the release is never reported and no menu opens.
    EXPECT_EQ(recorder.clicks, std::vector<std::string>{"click right down"});
    EXPECT_EQ(open_menu(), nullptr);
    EXPECT_EQ(host_->find_tray_icon("velm"), nullptr);
}

// Images GTK cannot use still give an icon, holding a GtkImage with nothing in it. 32 x 32 x 4 =
// 4096 bytes are needed, and one pixel short leaves 4092.
TEST_F(TrayIconTest, ImageGtkCannotUseLeavesTheIconWithoutOne) {
    RgbaImage short_of_pixels = ring_image(32);
    short_of_pixels.pixels.resize(short_of_pixels.pixels.size() - 4);
    const struct {
        const char* name;
        std::optional<RgbaImage> image;
        bool shows_image;
    } cases[] = {
        {"32 x 32 pixels", ring_image(32), true},
        {"256 x 256 pixels", ring_image(256), true},
        {"one pixel short", short_of_pixels, false},
        {"no width", RgbaImage{0, 32, {}}, false},
        {"none", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        TrayIconSpec spec = icon_spec(recorder, nullptr);
        spec.image = c.image;
        const bool created = create_icon(std::move(spec)) != nullptr;
        EXPECT_TRUE(created);
        if (!created) continue;
        GtkWidget* icon = the_embedded_icon();
        EXPECT_NE(icon, nullptr);
        // The icon window's single child is expected to be the image widget in every case,
        // including those without a picture.
        GtkWidget* image = icon ? gtk_bin_get_child(GTK_BIN(icon)) : nullptr;
        EXPECT_TRUE(GTK_IS_IMAGE(image));
        if (GTK_IS_IMAGE(image)) {
            EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_EMPTY, c.shows_image);
        }
        remove_icon("velm");
    }
}

// Items and menus made elsewhere, or placed twice, are refused with a message, and so are shortcut
// strings the host cannot parse.
TEST_F(TrayIconTest, MenuPiecesThatDoNotFitAreRefused) {
    class ForeignMenu : public Menu {};
    class ForeignItem : public MenuItem {};
    auto menu = host_->create_menu();
    ASSERT_TRUE(menu.ok());
    auto item = host_->create_text_item("open", "Open quor Velm", true, std::nullopt);
    ASSERT_TRUE(item.ok());
    ASSERT_TRUE(host_->append_to_menu(**menu, *item).ok());

    auto other_menu = host_->create_menu();
    ASSERT_TRUE(other_menu.ok());
    ForeignMenu foreign_menu;
    // The array's initializers run in order. The first case relies on the item already being in
    // menu from the append above, and each later case sees the item still in that menu.
    const struct {
        const char* name;
        Status answer;
        const char* error;
    } cases[] = {
        {"the same item again", host_->append_to_menu(**menu, *item), "That menu item is in a menu already."},
        {"the item into a second menu", host_->append_to_menu(**other_menu, *item),
         "That menu item is in a menu already."},
        {"a menu of someone else's", host_->append_to_menu(foreign_menu, *item), "That menu was not made by the tray."},
        {"an item of someone else's", host_->append_to_menu(**menu, std::make_shared<ForeignItem>()),
         "That menu item was not made by the tray."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.answer.ok());
        if (c.answer.ok()) continue;
        EXPECT_EQ(c.answer.error(), c.error);
    }

    Recorder recorder;
    // A foreign menu refuses the whole icon, and no icon with the id is left registered.
    TrayIconSpec spec = icon_spec(recorder, std::make_shared<ForeignMenu>());
    auto refused = host_->create_tray_icon(std::move(spec));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "That menu was not made by the tray.");
    EXPECT_EQ(host_->find_tray_icon("velm"), nullptr);

    // Each string is refused: a modifier without a key, an unrecognised modifier, an unrecognised
    // key, and a lone plus sign.
    for (const char* accelerator : {"Ctrl+", "Hyper+Q", "Ctrl+NoSuchKey", "+"}) {
        SCOPED_TRACE(accelerator);
        auto refused_item = host_->create_text_item("quit", "Quit", true, std::string(accelerator));
        ASSERT_FALSE(refused_item.ok());
        EXPECT_EQ(refused_item.error(),
                  std::string("The menu can't use the keyboard shortcut \"") + accelerator + "\".");
    }
}

}  // namespace
}  // namespace velm::tray_e2e
