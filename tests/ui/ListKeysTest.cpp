/*
 * Drives the device list by keyboard and scroll bar, and checks which tile has the focus, what a
 * key does to a tunnel and which devices a search leaves shown. The base fixture loads forty
 * devices, one of them offline, and its helpers translate between a device with a tunnel kind and
 * the widget that currently stands for it. A test first puts the focus on a known tile, sends keys
 * to the widget in focus, then reads the focus back as a tile. The two tables build on that
 * fixture, one for paths of keys and one for search texts.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <string>
#include <vector>

#include "UiTesting.h"
#include "ui/DeviceListView.h"

namespace linkvane::ui::test {
namespace {

// A tile of the list: a device's tunnel.
struct Tile {
    int devid;
    TunnelKind kind;
    bool operator==(const Tile&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Tile& tile)
    {
        return out << tile.devid << (tile.kind == TunnelKind::Knx ? " KNX" : " web");
    }
};

constexpr int kDevices = 40;
constexpr int kOffline = 2;

// Forty devices: 1 "Alpha", 2 "Beta" (offline), 3 "Gamma", 4 "Garage", the rest "Device N".
std::string listOfDevices()
{
    std::string list = "[";
    for (int id = 1; id <= kDevices; ++id) {
        const std::string name = id == 1 ? "Alpha"
            : id == 2                    ? "Beta"
            : id == 3                    ? "Gamma"
            : id == 4                    ? "Garage"
                                         : "Device " + std::to_string(id);
        // The comma goes before every entry but the first, which keeps the array valid JSON. The
        // last argument is 0 for device 2 alone.
        list += (id > 1 ? "," : "") + deviceJson(id, name, "SN" + std::to_string(id), 2, id == kOffline ? 0 : 1);
    }
    return list + "]";
}

class ListKeys : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Typed letters count as one name however slowly a loaded machine delivers them.
        savedInterval_ = QApplication::keyboardInputInterval();
        // This is ten minutes in milliseconds. The setting belongs to the whole application, so it
        // outlives the window unless it is put back.
        QApplication::setKeyboardInputInterval(600000);
        window->LoginPanel->hide();
        loadList(listOfDevices());
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The window's shortcuts reach it while it is the active window; under Wine another test
    // program's window may have become the active one meanwhile.
    void activate()
    {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the interval is
        // restored then as well.
        QApplication::setKeyboardInputInterval(savedInterval_);
        WindowTest::TearDown();
    }

    // A tile has several looks, and the one not hidden represents its present state. The result is
    // null when the panel is not built or no look is shown. A look scrolled out of view still
    // counts, because isHidden does not consider clipping.
    ImageView* shownTile(Tile tile)
    {
        const DevicePanel& panel = panelOf(tile.devid);
        if (!panel.built())
            return nullptr;
        for (ImageView* look : panel.tiles(tile.kind).looks())
            if (!look->isHidden())
                return look;
        return nullptr;
    }

    void focus(Tile tile)
    {
        // A panel far from the view has no tiles until the list is scrolled to it.
        window->ScrollBox->ensureWidgetVisible(&panelOf(tile.devid), 0, 0);
        ASSERT_TRUE(runUntil([&] { return shownTile(tile) != nullptr; })) << tile;
        ImageView* look = shownTile(tile);
        // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well.
        ASSERT_NE(look, nullptr) << tile;
        look->setFocus(Qt::TabFocusReason);
        // The window's own focusWidget is asked, not the application's, because it keeps its
        // answer while another program's window is active.
        ASSERT_TRUE(runUntil([&] { return window->focusWidget() == look; })) << tile;
    }

    // The tile the window's focus is on, if any.
    std::optional<Tile> focusedTile() const
    {
        QWidget* focused = window->focusWidget();
        const auto* panel = focused ? qobject_cast<DevicePanel*>(focused->parentWidget()) : nullptr;
        // The focus may be on a child of a panel that is not a tile; that counts as no tile.
        if (!panel || !panel->tunnelOf(focused))
            return std::nullopt;
        return Tile{panel->devid, *panel->tunnelOf(focused)};
    }

    // The visible region leaves out what the parents clip, so a widget partly in view passes and
    // one scrolled away does not.
    bool inView(QWidget& widget) const { return !widget.visibleRegion().isEmpty(); }

private:
    int savedInterval_ = 0;
};

struct KeyPath {
    const char* name;
    Tile from;
    std::vector<Qt::Key> keys;
    Tile to;
    friend void PrintTo(const KeyPath& path, std::ostream* out) { *out << path.name; }
};

class ListKeyPaths : public ListKeys, public ::testing::WithParamInterface<KeyPath> {};

// Every key lands the focus on a tile in view.
TEST_P(ListKeyPaths, MoveTheFocusToTheTileInView)
{
    ASSERT_NO_FATAL_FAILURE(focus(GetParam().from));
    // The focus widget is looked up again for each key, since the key before may have moved the
    // focus.
    for (const Qt::Key key : GetParam().keys)
        QTest::keyClick(window->focusWidget(), key);
    // An empty optional equals no tile, so a focus that has left the tiles fails here.
    EXPECT_EQ(focusedTile(), GetParam().to);
    QWidget* focused = window->focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(inView(*focused));
}

// Device 2 is offline, so Down from 1 lands on 3. From 39 the first Down reaches 40 and the second
// has to stay there. G alone finds Gamma, device 3, while G, A, R finds Garage, device 4. In
// "Device 35" the Space has to count as part of the name. The names become test names, so they
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, ListKeyPaths,
    ::testing::Values(
        KeyPath{"RightToTheWebTile", {1, TunnelKind::Knx}, {Qt::Key_Right}, {1, TunnelKind::Web}},
        KeyPath{"LeftToTheKnxTile", {1, TunnelKind::Web}, {Qt::Key_Left}, {1, TunnelKind::Knx}},
        KeyPath{"DownPastAnOfflineDevice", {1, TunnelKind::Knx}, {Qt::Key_Down}, {3, TunnelKind::Knx}},
        KeyPath{"UpPastAnOfflineDevice", {3, TunnelKind::Web}, {Qt::Key_Up}, {1, TunnelKind::Web}},
        KeyPath{"UpAtTheTopStays", {1, TunnelKind::Knx}, {Qt::Key_Up}, {1, TunnelKind::Knx}},
        KeyPath{"EndToTheLast", {1, TunnelKind::Knx}, {Qt::Key_End}, {kDevices, TunnelKind::Knx}},
        KeyPath{"HomeBackToTheFirst", {kDevices, TunnelKind::Web}, {Qt::Key_Home}, {1, TunnelKind::Web}},
        KeyPath{"DownToTheBottomOfTheList",
                {kDevices - 1, TunnelKind::Knx},
                {Qt::Key_Down, Qt::Key_Down},
                {kDevices, TunnelKind::Knx}},
        KeyPath{"TypedLettersFindAName", {1, TunnelKind::Knx}, {Qt::Key_G}, {3, TunnelKind::Knx}},
        KeyPath{"MoreLettersNarrowIt", {1, TunnelKind::Knx}, {Qt::Key_G, Qt::Key_A, Qt::Key_R}, {4, TunnelKind::Knx}},
        KeyPath{"TypingFindsAFarDevice",
                {1, TunnelKind::Web},
                {Qt::Key_D, Qt::Key_E, Qt::Key_V, Qt::Key_I, Qt::Key_C, Qt::Key_E, Qt::Key_Space, Qt::Key_3, Qt::Key_5},
                {35, TunnelKind::Knx}},
        KeyPath{"AnUnknownNameLeavesTheFocus", {1, TunnelKind::Knx}, {Qt::Key_Z}, {1, TunnelKind::Knx}}),
    [](const auto& info) { return std::string(info.param.name); });

// A scroll by the wheel or the bar takes the focus along to a tile in view: Space then
// works a tile the person sees, never the one scrolled away.
TEST_F(ListKeys, AScrollKeepsTheFocusInViewAndSpaceWorksOnlyWhatIsSeen)
{
    ASSERT_NO_FATAL_FAILURE(focus({1, TunnelKind::Knx}));
    QScrollBar& bar = *window->ScrollBox->verticalScrollBar();
    bar.setValue(bar.maximum());
    // How far down the new focus lands depends on the view's height, so the test accepts a device
    // past 20 instead of one exact tile.
    ASSERT_TRUE(runUntil([&] { return focusedTile() && focusedTile()->devid > 20; }));
    const Tile seen = *focusedTile();
    EXPECT_EQ(seen.kind, TunnelKind::Knx);
    EXPECT_TRUE(inView(*window->focusWidget()));
    QTest::keyClick(window->focusWidget(), Qt::Key_Space);
    // Both records are checked: the tile scrolled away must stay off while the one in view is
    // requested.
    EXPECT_EQ(record(1).knx_con, kOff);
    EXPECT_EQ(record(seen.devid).knx_con, kRequested);
}

TEST_F(ListKeys, ShiftF10OpensTheFocusedTilesMenu)
{
    ASSERT_NO_FATAL_FAILURE(focus({3, TunnelKind::Web}));
    QStringList actions;
    QTimer watch;
    watch.setInterval(10);
    // If the menu runs its own event loop, keyClick returns only after it closes; the timer still
    // fires inside that loop. The timer is declared after the list it fills, so it is destroyed
    // first.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (const QAction* action : menu->actions())
                if (!action->isSeparator())
                    actions << action->text();
            // Closing the menu also keeps the next tick from adding the same actions again.
            menu->close();
        }
    });
    watch.start();
    ASSERT_NO_FATAL_FAILURE(activate());
    QTest::keyClick(window->focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(runUntil([&] { return !actions.isEmpty(); }));
    EXPECT_EQ(actions, (QStringList{"Refresh", "Sign out"}));
}

TEST_F(ListKeys, CtrlQClosesTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(focus({1, TunnelKind::Knx}));
    ASSERT_NO_FATAL_FAILURE(activate());
    QTest::keyClick(window->focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(runUntil([&] { return !window->isVisible(); }));
}

struct SearchCase {
    const char* name;
    const char* typed;
    // The ids are in list order and include device 40 in each row, because its tunnel is open.
    std::vector<int> shown;
    const char* matches;
};

class Search : public ListKeys, public ::testing::WithParamInterface<SearchCase> {
protected:
    std::vector<int> shownDevices() const
    {
        std::vector<int> ids;
        // isVisibleTo ignores the scroll position, so panels far below the view count as long as
        // the search has not hidden them.
        for (const DevicePanel* panel : window->devicePanels())
            if (panel->isVisibleTo(window->ScrollBox))
                ids.push_back(panel->devid);
        return ids;
    }
};

// The search field shows the devices whose name or serial number holds what is typed, and
// counts them; a device whose tunnel is open is never searched away.
TEST_P(Search, ShowsWhatItFindsAndCountsIt)
{
    // The record is changed directly, so the window has to be told before the search starts.
    record(kDevices).www_con = openOn(443);
    window->updateDeviceState(kDevices);
    auto& list = *static_cast<DeviceListView*>(window->ScrollBox);
    ASSERT_NO_FATAL_FAILURE(activate());
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(runUntil([&] { return window->focusWidget() == list.searchField(); }));
    QTest::keyClicks(list.searchField(), GetParam().typed);
    EXPECT_EQ(shownDevices(), GetParam().shown);
    EXPECT_EQ(list.matchesLine()->text(), GetParam().matches);
    // Down goes to the first device found; Esc in the field shows every device again.
    if (!GetParam().shown.empty()) {
        // Down goes to the KNX tile even for "zebra", where device 40 is left only because of its
        // open web tunnel.
        QTest::keyClick(list.searchField(), Qt::Key_Down);
        EXPECT_EQ(focusedTile(), (Tile{GetParam().shown.front(), TunnelKind::Knx}));
        // Down moved the focus to a tile, so it is put back for Esc to be tested in the field.
        list.searchField()->setFocus();
    }
    QTest::keyClick(list.searchField(), Qt::Key_Escape);
    EXPECT_EQ(list.searchField()->text(), "");
    EXPECT_EQ(shownDevices().size(), static_cast<std::size_t>(kDevices));
    EXPECT_EQ(list.matchesLine()->text(), "");
}

// "sn3" matches SN3 and SN30 to SN39, eleven serials; SN40 does not match but stays for its
// tunnel, which makes "12 of 40".
INSTANTIATE_TEST_SUITE_P(
    Table, Search,
    ::testing::Values(SearchCase{"ByName", "gar", {4, kDevices}, "2 of 40"},
                      SearchCase{"ByNameAnyCase", "GAMMA", {3, kDevices}, "2 of 40"},
                      SearchCase{"BySerial", "sn3", {3, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, kDevices}, "12 of 40"},
                      SearchCase{"NothingFoundButTheOpenTunnel", "zebra", {kDevices}, "1 of 40"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace linkvane::ui::test
