/*
 * Tests the tray menu's logic in four groups: the key that names a list of menu entries, the
 * choice of listed apps from the cached app list and the registry, the building of the menu
 * through the fake shell, and the refresh that replaces the icon's menu only when its key changes.
 * Entries from tray_menu_apps feed both tray_menu_key and build_tray_menu, and refresh_tray_menu
 * compares the new key with the one stored in the run state. Each fixture starts with an empty
 * stored key, so refresh tests first create an icon with make_icon.
 */
#include "background/tray_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tray_fixture.h"

namespace velm {
namespace {

using testing::CatalogApp;
using testing::FakeTrayIcon;

const CatalogApp alpha{"a", "Alpha"};
const CatalogApp beta{"b", "Beta"};
const CatalogApp gamma_app{"g", "Gamma"};

// ---- the key ----

TEST(TrayMenuKey, JoinsIdAndNameOfEachEntryWithoutEscaping) {
    // Each case pairs an entry list with its exact key; the label goes to SCOPED_TRACE so a
    // failing case names itself.
    struct Case {
        const char* label;
        std::vector<TrayMenuEntry> entries;
        std::string key;
    };
    // The key is each id, '=', name, joined by ';' in list order, with nothing escaped:
    // {"a=b","c;d"} gives "a=b=c;d", and a single '&' stays single.
    const Case cases[] = {
        {"no entries", {}, ""},
        {"one entry", {{"a", "Alpha"}}, "a=Alpha"},
        {"two entries in list order", {{"b", "Beta"}, {"a", "Alpha"}}, "b=Beta;a=Alpha"},
        {"separators inside id and name stay as they are", {{"a=b", "c;d"}}, "a=b=c;d"},
        {"ampersand is not doubled in the key", {{"rd", "R&D Notes"}}, "rd=R&D Notes"},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        EXPECT_EQ(tray_menu_key(test_case.entries), test_case.key);
    }
}

// Traced: {"a=b","c"} gives "a=b" + "=" + "c" and {"a","b=c"} gives "a" + "=" + "b=c", both
// "a=b=c", so a refresh would see no change between them and skip the rebuild.
TEST(TrayMenuKey, DifferentListsCanShareAKey) {
    // Nothing is escaped, so these two lists count as the same menu.
    EXPECT_EQ(tray_menu_key({{"a=b", "c"}}), tray_menu_key({{"a", "b=c"}}));
}

// ---- which apps are listed ----

class TrayMenuAppsTest : public testing::TrayFixture {};

// Beta is never installed and is dropped; the two left keep catalogue order (gamma before alpha),
// not install order or name order.
TEST_F(TrayMenuAppsTest, ListsCatalogueAppsWhoseProgramFileExistsInCatalogueOrder) {
    write_catalog({gamma_app, alpha, beta});
    install(alpha);
    install(gamma_app);
    const auto entries = tray_menu_apps(services);
    EXPECT_EQ(tray_menu_key(entries), "g=Gamma;a=Alpha");
}

TEST_F(TrayMenuAppsTest, AnAppWithAnUninstallEntryButNoProgramFileIsLeftOut) {
    write_catalog({alpha, beta});
    install(alpha);
    // install answers the program path; deleting it leaves the Uninstall entry in place, so the
    // listing must check the file on disk, not only the registry.
    std::filesystem::remove(install(beta));
    EXPECT_EQ(tray_menu_key(tray_menu_apps(services)), "a=Alpha");
}

TEST_F(TrayMenuAppsTest, NoUsableCachedListGivesNoEntries) {
    // Alpha is installed once, before the loop, so every empty result comes from the app list
    // alone.
    install(alpha);
    struct Case {
        const char* label;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"no apps.json", std::nullopt},
        {"not JSON", "{\"schema\":1,"},
        {"wrong schema", R"({"schema":2,"apps":[]})"},
        {"an empty file", ""},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        // The cases share one folder, so each one writes or removes apps.json itself rather than
        // inheriting the previous case's file.
        if (test_case.text) write_raw_catalog(*test_case.text);
        else remove_catalog();
        EXPECT_TRUE(tray_menu_apps(services).empty());
    }
}

// ---- building the menu ----

class BuildTrayMenuTest : public testing::TrayFixture {};

TEST_F(BuildTrayMenuTest, WithoutEntriesHasOnlyTheFixedItemsAndOneSeparator) {
    // With no entries there is a single separator between Open and the fixed items, which is
    // exactly bare_menu.
    auto menu = build_tray_menu(*app, {});
    ASSERT_TRUE(menu.ok());
    EXPECT_EQ(items_of(menu.value()), bare_menu());
}

TEST_F(BuildTrayMenuTest, EntriesStandBetweenTwoSeparatorsWithAmpersandsDoubledInTheTextOnly) {
    // Only the shown text doubles each '&' ("R&D" becomes "R&&D", "&&" becomes "&&&&"); the id
    // after "launch:" keeps its raw "r&d".
    auto menu = build_tray_menu(*app, {{"a", "Alpha"}, {"r&d", "R&D Notes"}, {"x", "&&"}});
    ASSERT_TRUE(menu.ok());
    EXPECT_EQ(items_of(menu.value()), (std::vector<std::string>{
                                          "open|Open quor Velm",
                                          "-",
                                          "launch:a|Open Alpha",
                                          "launch:r&d|Open R&&D Notes",
                                          "launch:x|Open &&&&",
                                          "-",
                                          "check|Check for updates now",
                                          "quit|Quit",
                                      }));
}

// The answer is the error of the first shell call that fails; the last case fails all three and
// expects "no menu", so the menu is created before any item is tried.
TEST_F(BuildTrayMenuTest, TheFirstFailingShellCallIsTheAnswer) {
    struct Case {
        const char* label;
        std::optional<std::string> fail_create_menu, fail_create_item, fail_append;
        std::string error;
    };
    const Case cases[] = {
        {"empty menu refused", "no menu", std::nullopt, std::nullopt, "no menu"},
        {"item refused", std::nullopt, "no item", std::nullopt, "no item"},
        {"append refused", std::nullopt, std::nullopt, "no append", "no append"},
        {"menu refused before the items are tried", "no menu", "no item", "no append", "no menu"},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        // The same FakeApp serves every case, so all three fields are assigned each time to clear
        // the previous case's failures.
        app->fail_create_menu = test_case.fail_create_menu;
        app->fail_create_item = test_case.fail_create_item;
        app->fail_append = test_case.fail_append;
        auto menu = build_tray_menu(*app, {{"a", "Alpha"}});
        EXPECT_FALSE(menu.ok());
        if (!menu.ok()) {
            EXPECT_EQ(menu.error(), test_case.error);
        }
    }
}

// ---- refreshing the icon's menu ----

class RefreshTrayMenuTest : public testing::TrayFixture {
protected:
    // An icon as create_tray leaves it: the bare menu, and its key (empty) stored.
    std::shared_ptr<FakeTrayIcon> make_icon() {
        // Built from no entries, as create_tray does without installed apps, so the icon holds the
        // bare menu and the fixture's empty stored key already matches it.
        TrayIconSpec spec;
        spec.id = "velm";
        // value() needs this build to succeed, so tests set shell failures only after make_icon.
        spec.menu = build_tray_menu(*app, {}).value();
        (void)app->create_tray_icon(std::move(spec));
        return app->tray("velm");
    }
    std::string refresh_and_capture_stderr() {
        ::testing::internal::CaptureStderr();
        refresh_tray_menu(app, services);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(RefreshTrayMenuTest, WithoutIconNothingIsReadOrStored) {
    write_catalog({alpha});
    install(alpha);
    set_stored_key("stale");
    // root_opens counts registry root opens; an unchanged count and the untouched "stale" key show
    // the refresh looks for the icon before reading anything.
    const int opens_before = registry->root_opens();
    refresh_tray_menu(app, services);
    EXPECT_EQ(registry->root_opens(), opens_before);
    EXPECT_EQ(stored_key(), "stale");
}

TEST_F(RefreshTrayMenuTest, ANewSetOfAppsReplacesTheMenuAndStoresItsKey) {
    auto icon = make_icon();
    write_catalog({alpha, beta});
    install(alpha);
    install(beta);
    EXPECT_EQ(refresh_and_capture_stderr(), "");
    // set_menu_calls counts menu replacements on the fake icon; one here, from the empty key to
    // "a=Alpha;b=Beta".
    EXPECT_EQ(icon->set_menu_calls, 1);
    EXPECT_EQ(items_of(icon->menu()),
              (std::vector<std::string>{"open|Open quor Velm", "-", "launch:a|Open Alpha", "launch:b|Open Beta", "-",
                                        "check|Check for updates now", "quit|Quit"}));
    EXPECT_EQ(stored_key(), "a=Alpha;b=Beta");
}

TEST_F(RefreshTrayMenuTest, AnUnchangedKeyMakesNoShellCall) {
    auto icon = make_icon();
    // No app list: the empty key equals the stored one.
    refresh_tray_menu(app, services);
    EXPECT_EQ(icon->set_menu_calls, 0);

    write_catalog({alpha});
    install(alpha);
    refresh_tray_menu(app, services);
    // A third refresh with the same key must not build at all: this failure would otherwise show
    // on stderr and leave set_menu_calls at 1 only by chance.
    app->fail_create_menu = "must not be asked";
    EXPECT_EQ(refresh_and_capture_stderr(), "");
    EXPECT_EQ(icon->set_menu_calls, 1);
    EXPECT_EQ(stored_key(), "a=Alpha");
}

TEST_F(RefreshTrayMenuTest, TheSameAppsInANewOrderRebuildTheMenuInThatOrder) {
    auto icon = make_icon();
    install(alpha);
    install(beta);
    write_catalog({alpha, beta});
    refresh_tray_menu(app, services);
    write_catalog({beta, alpha});
    // The same apps in another order give "b=Beta;a=Alpha" against "a=Alpha;b=Beta", a different
    // key, so the menu is rebuilt; item 2 is the first launch item after Open and the separator.
    refresh_tray_menu(app, services);
    EXPECT_EQ(icon->set_menu_calls, 2);
    EXPECT_EQ(items_of(icon->menu())[2], "launch:b|Open Beta");
    EXPECT_EQ(stored_key(), "b=Beta;a=Alpha");
}

TEST_F(RefreshTrayMenuTest, AProgramFileRemovedDropsItsItem) {
    auto icon = make_icon();
    write_catalog({alpha, beta});
    install(alpha);
    const auto beta_program = install(beta);
    refresh_tray_menu(app, services);
    std::filesystem::remove(beta_program);
    refresh_tray_menu(app, services);
    EXPECT_EQ(stored_key(), "a=Alpha");
    // Six items: Open, separator, Alpha's launch item, separator, Check, Quit.
    EXPECT_EQ(items_of(icon->menu()).size(), 6u);
}

TEST_F(RefreshTrayMenuTest, ABuildFailureIsReportedAndKeepsMenuAndKeySoTheNextRefreshTriesAgain) {
    auto icon = make_icon();
    write_catalog({alpha});
    install(alpha);
    // A failed build is reported on stderr with the prefix shown, and neither the menu nor the key
    // changes; the stored key stays "", so the next refresh with the same apps sees a change and
    // builds again.
    app->fail_append = "the menu is gone";
    EXPECT_EQ(refresh_and_capture_stderr(), "quor Velm: couldn't update the tray menu: the menu is gone\n");
    EXPECT_EQ(icon->set_menu_calls, 0);
    EXPECT_EQ(items_of(icon->menu()), bare_menu());
    EXPECT_EQ(stored_key(), "");

    app->fail_append.reset();
    EXPECT_EQ(refresh_and_capture_stderr(), "");
    EXPECT_EQ(icon->set_menu_calls, 1);
    EXPECT_EQ(stored_key(), "a=Alpha");
}

TEST_F(RefreshTrayMenuTest, ARefusedMenuStillStoresTheKeyWithoutAMessage) {
    auto icon = make_icon();
    write_catalog({alpha});
    install(alpha);
    // Unlike a failed build, a refused set_menu writes nothing and still stores the key, so those
    // same apps are not tried again.
    icon->fail_set_menu = "refused";
    EXPECT_EQ(refresh_and_capture_stderr(), "");
    EXPECT_EQ(icon->set_menu_calls, 1);
    EXPECT_EQ(stored_key(), "a=Alpha");

    // The same apps again: not tried a second time.
    refresh_tray_menu(app, services);
    EXPECT_EQ(icon->set_menu_calls, 1);
}

// ---- the tooltip ----

class TrayTooltipTest : public testing::TrayFixture {};

TEST_F(TrayTooltipTest, SetsTheIconsTooltipAndDropsAnyFailure) {
    // Before any icon exists this is a no-op and creates none.
    set_tray_tooltip(*app, "no icon yet");  // nothing to set, nothing happens
    EXPECT_EQ(app->tray("velm"), nullptr);

    TrayIconSpec spec;
    spec.id = "velm";
    spec.tooltip = "quor Velm";
    (void)app->create_tray_icon(std::move(spec));
    auto icon = app->tray("velm");
    set_tray_tooltip(*app, "quor Velm: 2 updates");
    EXPECT_EQ(icon->tooltip(), "quor Velm: 2 updates");

    // A refused tooltip leaves the previous text in place.
    icon->fail_set_tooltip = "no tooltip";
    set_tray_tooltip(*app, "quor Velm: 3 updates");
    EXPECT_EQ(icon->tooltip(), "quor Velm: 2 updates");
}

TEST_F(TrayTooltipTest, OnlyTheIconNamedVelmIsTouched) {
    TrayIconSpec spec;
    // The lookup of "velm" is case-sensitive, so an icon named "Velm" is neither found nor
    // changed.
    spec.id = "Velm";
    spec.tooltip = "other";
    (void)app->create_tray_icon(std::move(spec));
    set_tray_tooltip(*app, "changed");
    EXPECT_EQ(app->tray("Velm")->tooltip(), "other");
    EXPECT_EQ(find_tray_icon(*app), nullptr);
}

}  // namespace
}  // namespace velm
