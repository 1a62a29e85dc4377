#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "UiTesting.h"
#include "ui/Contrast.h"
#include "ui/DeviceListView.h"
#include "ui/ImageView.h"
#include "ui/PlainText.h"

namespace linkvane::ui::test {
namespace {

constexpr std::int32_t kOffice = 1;
constexpr std::int32_t kHoliday = 2;
constexpr std::int32_t kWorkshop = 3;

// The window signed in to three devices, the middle one offline, and active, so that the
// keyboard reaches it.
class TunnelTiles : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        loadList("[" + deviceJson(kOffice, "Office building", "QV7K2M9D4XP1R8T") + ","
                 + deviceJson(kHoliday, "Holiday home", "QV9H4F7J2KD5S3A", 2, 0) + ","
                 + deviceJson(kWorkshop, "Workshop", "QV3N8B5C1ZL6W2Y") + "]");
    }

    QWidget* tile(std::int32_t devid, Part part) const { return partOf(panelOf(devid), part); }

    static QAccessibleInterface* accessible(QObject* object)
    {
        QAccessibleInterface* found = QAccessible::queryAccessibleInterface(object);
        if (!found)
            throw std::runtime_error("no accessible interface");
        return found;
    }
};

TEST_F(TunnelTiles, TabGoesThroughTheTilesInPanelOrderKnxThenWeb)
{
    // The list shown, the focus leaves the hidden sign-in panel for the first tile.
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == tile(kOffice, Part::KnxGrey); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
    const QWidget* expected[] = {tile(kOffice, Part::WebGrey), tile(kWorkshop, Part::KnxGrey),
                                 tile(kWorkshop, Part::WebGrey)};
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), tile(kWorkshop, Part::KnxGrey));
}

TEST_F(TunnelTiles, SpaceAndEnterWorkATileAsAClickAndTheFocusStaysOnItsColumn)
{
    tile(kWorkshop, Part::WebGrey)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == tile(kWorkshop, Part::WebGrey); }));

    const struct {
        Qt::Key key;
        TunnelState state;
        Part focused;
    } presses[] = {
        {Qt::Key_Space, kRequested, Part::WebAnimated}, {Qt::Key_Return, kOff, Part::WebGrey},
        {Qt::Key_Enter, kRequested, Part::WebAnimated}, {Qt::Key_A, kRequested, Part::WebAnimated},
        {Qt::Key_Space, kOff, Part::WebGrey},
    };
    for (const auto& press : presses) {
        QTest::keyClick(QApplication::focusWidget(), press.key);
        EXPECT_EQ(record(kWorkshop).www_con, press.state) << press.key;
        EXPECT_EQ(QApplication::focusWidget(), tile(kWorkshop, press.focused)) << press.key;
    }
    EXPECT_EQ(record(kWorkshop).knx_con, kOff);
    EXPECT_EQ(record(kOffice).www_con, kOff);
}

// The ring runs along the tile's edge and stands out at least 3 : 1 against the tile's
// colour beside it and against the list's background, on an off and on an open tile.
TEST_F(TunnelTiles, TheFocusedTileShowsARingThatStandsOut)
{
    record(kOffice).www_con = openOn(443);
    window->updateDeviceState(kOffice);
    const QColor background = window->ScrollBox->palette().color(QPalette::Window);
    for (Part part : {Part::KnxGrey, Part::WebColour}) {
        QWidget* shown = tile(kOffice, part);
        shown->clearFocus();
        ASSERT_TRUE(runUntil([&] { return !shown->hasFocus(); }));
        const QImage unfocused = shown->grab().toImage();
        shown->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(runUntil([&] { return shown->hasFocus(); }));
        const QImage focused = shown->grab().toImage();
        ASSERT_EQ(focused.size(), unfocused.size());
        EXPECT_NE(focused, unfocused) << part;
        const int middle = focused.width() / 2;
        const int ringWidth = 2 * static_cast<int>(focused.devicePixelRatio());
        const QColor ring = focused.pixelColor(middle, 0);
        const QColor tileColour = unfocused.pixelColor(middle, 3 * ringWidth);
        EXPECT_GE(contrastRatio(ring, tileColour), 3.0) << part;
        EXPECT_GE(contrastRatio(ring, background), 3.0) << part;
    }
}

// Screen readers meet a window holding a list of devices; each device is an item whose
// tiles are buttons, checked while their tunnel is open.
TEST_F(TunnelTiles, TheListIsAListOfDevicesWithCheckableTiles)
{
    record(kOffice).www_con = openOn(443);
    window->updateDeviceState(kOffice);
    EXPECT_EQ(accessible(window.get())->role(), QAccessible::Window);
    QAccessibleInterface* item = accessible(&panelOf(kOffice));
    EXPECT_EQ(item->role(), QAccessible::ListItem);
    ASSERT_NE(item->parent(), nullptr);
    EXPECT_EQ(item->parent()->role(), QAccessible::List);
    // Every device is an item of the list, in the list's order.
    const QList<DevicePanel*> panels = window->devicePanels();
    ASSERT_EQ(item->parent()->childCount(), panels.size());
    for (int i = 0; i < panels.size(); ++i)
        EXPECT_EQ(item->parent()->child(i)->object(), panels[i]) << i;
    EXPECT_EQ(item->parent()->indexOfChild(item), panels.indexOf(&panelOf(kOffice)));
    const struct {
        Part part;
        bool checked;
    } tiles[] = {{Part::KnxGrey, false}, {Part::WebColour, true}};
    for (const auto& row : tiles) {
        const QAccessible::State state = accessible(tile(kOffice, row.part))->state();
        EXPECT_TRUE(state.checkable) << row.part;
        EXPECT_EQ(bool(state.checked), row.checked) << row.part;
    }
}

// A panel holds what can be seen of it: one button per tunnel (none for an offline
// device), its texts with plain descriptions; the sign-in panel is a group of controls.
TEST_F(TunnelTiles, APanelShowsAScreenReaderOnlyWhatIsSeen)
{
    const auto roles = [&](std::int32_t devid) {
        std::vector<QAccessible::Role> found;
        QAccessibleInterface* item = accessible(&panelOf(devid));
        for (int i = 0; i < item->childCount(); ++i) {
            found.push_back(item->child(i)->role());
            EXPECT_FALSE(static_cast<QWidget*>(item->child(i)->object())->isHidden()) << devid << " " << i;
            EXPECT_EQ(item->indexOfChild(item->child(i)), i);
        }
        return found;
    };
    const std::vector<QAccessible::Role> online = roles(kOffice);
    EXPECT_EQ(std::count(online.begin(), online.end(), QAccessible::Button), 2);
    const std::vector<QAccessible::Role> offline = roles(kHoliday);
    EXPECT_EQ(std::count(offline.begin(), offline.end(), QAccessible::Button), 0);
    EXPECT_FALSE(offline.empty());

    // A name too long for its room is elided; its description is the whole name, as text.
    record(kOffice).name = "Office building with a name far longer than any panel has room for";
    window->control().listLoaded(nullptr, 1, 200, true,
                                 "[" + deviceJson(kOffice, record(kOffice).name, "QV7K2M9D4XP1R8T") + "]");
    QAccessibleInterface* name = accessible(panelOf(kOffice).name);
    EXPECT_EQ(name->text(QAccessible::Description).toStdString(), record(kOffice).name);
    EXPECT_EQ(accessible(window->LoginPanel)->role(), QAccessible::Grouping);
}

// When a key changes a tile's look, the look that takes the focus already says the new state.
TEST_F(TunnelTiles, TheLookThatTakesTheFocusSaysItsNewState)
{
    QWidget* grey = tile(kWorkshop, Part::WebGrey);
    grey->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == grey; }));
    QString nameAtFocus;
    struct Spy : QObject {
        QString* seen = nullptr;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::FocusIn)
                *seen = static_cast<QWidget*>(watched)->accessibleName();
            return false;
        }
    } spy;
    spy.seen = &nameAtFocus;
    tile(kWorkshop, Part::WebAnimated)->installEventFilter(&spy);
    QTest::keyClick(grey, Qt::Key_Space);
    EXPECT_EQ(nameAtFocus.toStdString(), "Web tunnel of Workshop: requested");
}

struct SpokenCase {
    const char* what;
    TunnelState knx;
    TunnelState www;
    const char* failure; // of the web tunnel; nullptr for none
    Part part;
    const char* name;
    const char* description;
    const char* clientFailure = ""; // the web tunnel's news of a client's failed connection
    const char* toolTip = "";
    friend void PrintTo(const SpokenCase& row, std::ostream* out) { *out << row.what; }
};

class SpokenTiles : public TunnelTiles, public ::testing::WithParamInterface<SpokenCase> {};

TEST_P(SpokenTiles, NameAndDescriptionFollowTheState)
{
    const SpokenCase& row = GetParam();
    record(kOffice).knx_con = row.knx;
    record(kOffice).www_con = row.www;
    record(kOffice).www_clientFailure = row.clientFailure;
    window->updateDeviceState(kOffice);
    if (row.failure)
        window->showTunnelFailure(kOffice, TunnelKind::Web, row.failure);
    QWidget* shown = tile(kOffice, row.part);
    ASSERT_FALSE(shown->isHidden());
    QAccessibleInterface* spoken = accessible(shown);
    EXPECT_EQ(spoken->role(), QAccessible::Button);
    EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), row.name);
    EXPECT_EQ(spoken->text(QAccessible::Description).toStdString(), row.description);
    EXPECT_EQ(shown->toolTip().toStdString(), plainToolTip(QString::fromUtf8(row.toolTip)).toStdString());
    EXPECT_TRUE(spoken->state().focusable);
}

INSTANTIATE_TEST_SUITE_P(
    States, SpokenTiles,
    ::testing::Values(SpokenCase{"KNX off", kOff, kOff, nullptr, Part::KnxGrey, "KNX tunnel of Office building: off",
                                 "press to open"},
                      SpokenCase{"KNX requested", kRequested, kOff, nullptr, Part::KnxAnimated,
                                 "KNX tunnel of Office building: requested", "press to cancel"},
                      SpokenCase{"KNX open", openOn(3671), kOff, nullptr, Part::KnxColour,
                                 "KNX tunnel of Office building: open on port 3671", "press to close"},
                      SpokenCase{"web open", kOff, openOn(443), nullptr, Part::WebColour,
                                 "Web tunnel of Office building: open on port 443", "press to close"},
                      SpokenCase{"web failed", kOff, kOff, "port 443 needs privileges", Part::WebGrey,
                                 "Web tunnel of Office building: failed", "port 443 needs privileges", "",
                                 "port 443 needs privileges"},
                      SpokenCase{"web open, a client's connection failed", kOff, openOn(443), nullptr, Part::WebColour,
                                 "Web tunnel of Office building: open on port 443",
                                 "open; the last connection failed: the relay server refused the tunnel; press to "
                                 "close",
                                 "the relay server refused the tunnel",
                                 "open; the last connection failed: the relay server refused the tunnel"},
                      SpokenCase{"web off after a client's connection failed", kOff, kOff, nullptr, Part::WebGrey,
                                 "Web tunnel of Office building: off", "press to open",
                                 "the relay server refused the tunnel"}));

TEST_F(TunnelTiles, AScreenReadersPressWorksATile)
{
    QAccessibleInterface* knx = accessible(tile(kOffice, Part::KnxGrey));
    ASSERT_NE(knx->actionInterface(), nullptr);
    EXPECT_TRUE(knx->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    knx->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(record(kOffice).knx_con, kRequested);
    EXPECT_EQ(accessible(tile(kOffice, Part::KnxAnimated))->text(QAccessible::Name).toStdString(),
              "KNX tunnel of Office building: requested");
}

TEST_F(TunnelTiles, PanelsAndTheSignInControlsHaveNames)
{
    const struct {
        QObject* object;
        const char* name;
        const char* description;
    } named[] = {
        {window->ScrollBox, "Devices", ""},
        {window->LoginPanel, "Sign in", ""},
        {window->UsernameEdit, "Username", ""},
        {window->PasswordEdit, "Password", ""},
        {window->ConnectButton, "Connect", "Sign in and list the account's devices"},
        {&panelOf(kOffice), "Office building", ""},
        {&panelOf(kHoliday), "Holiday home", "Device not connected"},
        {panelOf(kOffice).serial, "Serial number QV7K2-M9D4X-P1R8T", ""},
    };
    for (const auto& row : named) {
        QAccessibleInterface* spoken = accessible(row.object);
        EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), row.name);
        EXPECT_EQ(spoken->text(QAccessible::Description).toStdString(), row.description) << row.name;
    }
    // A failed sign-in is read out as the error label's text.
    window->setErrorText("Login failed.");
    EXPECT_EQ(accessible(window->ErrorLabel)->text(QAccessible::Name).toStdString(), "Login failed.");
}

} // namespace
} // namespace linkvane::ui::test

namespace linkvane::ui::test {
namespace {

// A long list: panels get their children near the view only, and Tab still goes through
// the tiles in list order after the view has jumped about.
TEST_F(WindowTest, ALongListBuildsThePanelsNearTheViewAndTabKeepsItsOrder)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    constexpr int kCount = 300;
    std::string list = "[";
    for (int id = 1; id <= kCount; ++id)
        list += (id > 1 ? "," : "") + deviceJson(id, "Device " + std::to_string(id), "QV" + std::to_string(id));
    loadList(list + "]");
    ASSERT_EQ(window->devicePanels().size(), kCount);
    EXPECT_TRUE(panelOf(1).built());
    EXPECT_FALSE(panelOf(kCount).built());
    EXPECT_EQ(panelOf(kCount).knx.grey, nullptr);
    // A panel without its children still tells a screen reader its device's status.
    record(kCount).connected = 0;
    window->updateDeviceState(kCount);
    EXPECT_EQ(panelOf(kCount).accessibleDescription(), "Device not connected");
    record(kCount).connected = 1;
    window->updateDeviceState(kCount);
    EXPECT_EQ(panelOf(kCount).accessibleDescription(), "");

    // Where the tiles of a panel built with the list are (that panel lets its children go
    // once the view is far from it).
    const int webTileBuiltWithTheList = panelOf(1).web.grey->x();
    QScrollBar* bar = window->ScrollBox->verticalScrollBar();
    ASSERT_TRUE(runUntil([&] { return bar->maximum() >= (kCount - 10) * 80; }));
    bar->setValue(bar->maximum());
    EXPECT_TRUE(panelOf(kCount).built());
    EXPECT_FALSE(panelOf(kCount / 2).built());
    bar->setValue(bar->maximum() / 2);
    const std::int32_t middle = kCount / 2;
    ASSERT_TRUE(panelOf(middle).built());
    ASSERT_TRUE(panelOf(middle + 1).built());
    // The tiles are laid out and show their state like those built with the list.
    EXPECT_EQ(panelOf(middle).web.grey->x(), webTileBuiltWithTheList);
    EXPECT_FALSE(panelOf(middle).knx.grey->isHidden());
    EXPECT_TRUE(panelOf(middle).knx.animated->isHidden());

    panelOf(middle).web.grey->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == panelOf(middle).web.grey; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(middle + 1).knx.grey);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(middle).knx.grey);

    // Page keys move the focus a view's worth of panels, Home and End to the ends, and the
    // view follows; the focus stays in its tunnel's column.
    const auto seen = [&](const QWidget* tile) {
        const QRect inView(tile->mapTo(window->ScrollBox->viewport(), QPoint(0, 0)), tile->size());
        return window->ScrollBox->viewport()->rect().contains(inView);
    };
    const int page = std::max(1, window->ScrollBox->viewport()->height() / 80);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(middle + page).knx.grey);
    EXPECT_TRUE(seen(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(kCount).knx.grey);
    EXPECT_TRUE(seen(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(1).knx.grey);
    EXPECT_TRUE(seen(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(kCount - page).knx.grey);
    EXPECT_TRUE(seen(QApplication::focusWidget()));
    // Panels far from the view have let their children go.
    EXPECT_FALSE(panelOf(1).built());
    EXPECT_FALSE(panelOf(middle).built());
    bar->setValue(bar->maximum() / 2);
    panelOf(middle).knx.grey->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == panelOf(middle).knx.grey; }));

    // The same list again, as a refresh brings it: the view stays where it is, the focus
    // where it was, and a running animation runs on.
    record(middle).www_con = service::TunnelState::requested();
    window->updateDeviceState(middle);
    const auto* running = panelOf(middle).web.animated->movie();
    ASSERT_NE(running, nullptr);
    const int scrolled = bar->value();
    loadList(list + "]");
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(middle).knx.grey);
    EXPECT_EQ(panelOf(middle).web.animated->movie(), running);
}

// A refresh without the first device moves every panel one place up, some of them into
// the previous of the list's groups: the focused tile keeps the focus, and Tab its order.
TEST_F(WindowTest, ARefreshThatMovesTheFocusedPanelKeepsTheFocusAndTheTabOrder)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const auto listOf = [](int first, int last) {
        std::string list;
        for (int id = first; id <= last; ++id)
            list += (list.empty() ? "" : ",") + deviceJson(id, "Device " + std::to_string(id), "QV");
        return "[" + list + "]";
    };
    // The first of the second group, which becomes the last of the first.
    const auto moved = static_cast<std::int32_t>(DeviceListView::kPanelsPerGroup) + 1;
    loadList(listOf(1, 2 * moved));
    window->ScrollBox->ensureWidgetVisible(&panelOf(moved), 0, 0);
    ASSERT_TRUE(panelOf(moved).built());
    panelOf(moved).web.grey->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == panelOf(moved).web.grey; }));

    loadList(listOf(2, 2 * moved));
    EXPECT_EQ(window->devicePanels().indexOf(&panelOf(moved)), moved - 2);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(moved).web.grey);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(moved + 1).knx.grey);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(moved).knx.grey);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), panelOf(moved - 1).web.grey);
}

} // namespace
} // namespace linkvane::ui::test
