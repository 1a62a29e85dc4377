/*
 * Tests the device list of the main window, along with the serial formatting and the picture
 * loading it draws on. Most window tests follow one path: a JSON list goes in through loadList,
 * the test changes a device's record in place, and updateDeviceState carries that change to the
 * panel, whose child widgets are then inspected. A changed record has no effect on the checks
 * until that call. Table-driven cases cover label text and the combinations of support, connection
 * and tunnel state, while single tests cover layout, timers, clicks, failures and font sizes.
 */
#include <QAbstractEventDispatcher>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMovie>
#include <QScrollArea>
#include <cstdlib>

#include "UiTesting.h"
#include "ui/Fonts.h"
#include "ui/ImageView.h"
#include "ui/Pictures.h"
#include "ui/SerialNumber.h"

namespace linkvane::ui::test {
namespace {

// The order matters: shownColumnParts reports in this order and its result is compared as a whole
// vector, so expected lists must name the KNX parts before the web parts and, within a column,
// grey, animated, colour, port.
const Part kColumnParts[] = {Part::KnxGrey, Part::KnxAnimated, Part::KnxColour, Part::KnxPort,
                             Part::WebGrey, Part::WebAnimated, Part::WebColour, Part::WebPort};

// Asks isHidden rather than isVisible, because a child counts as visible only when its parents are
// shown too, while isHidden tells what was set on the part itself.
std::vector<Part> shownColumnParts(const DevicePanel& panel)
{
    std::vector<Part> shown;
    for (Part part : kColumnParts)
        if (!partOf(panel, part)->isHidden())
            shown.push_back(part);
    return shown;
}

// Both dashes appear however short the serial is, and anything past fifteen characters is dropped.
// "ABCDEFG" splits into "ABCDE", "FG" and an empty group, giving "ABCDE-FG-"; the eighteen-letter
// row loses its last three letters, PQR.
TEST(SerialNumber, ShownInGroupsOfFive)
{
    const struct {
        const char* sn;
        const char* shown;
    } cases[] = {
        {"ABCDE12345FGHIJ", "ABCDE-12345-FGHIJ"},
        {"ABCDEFGHIJKL", "ABCDE-FGHIJ-KL"},
        {"ABCDE", "ABCDE--"},
        {"", "--"},
        {"ABCDEFGHIJKLMNOPQR", "ABCDE-FGHIJ-KLMNO"},
        {"ABCDEFG", "ABCDE-FG-"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(formatSerial(QString::fromUtf8(row.sn)).toStdString(), row.shown) << row.sn;
}

TEST(Pictures, ResourceNamesMatchWithoutRegardToCase)
{
    // A name that matches no picture makes the loader throw, as checked further down, so not
    // throwing is the proof that each spelling was found.
    for (const char* name : {"knx_grijs", "KNX_GRIJS", "Www_Kleur"}) {
        ImageView view;
        EXPECT_NO_THROW(LoadPNGIntoBitmap(QString::fromLatin1(name), view)) << name;
    }
    ImageView animated;
    LoadGIFIntoBitmap("www_ani", animated);
    EXPECT_EQ(animated.background(), QColor(Qt::white));
    // The frames exist only while the animation runs.
    EXPECT_EQ(animated.movie(), nullptr);
    EXPECT_FALSE(animated.animating());
    animated.startAnimation();
    // An assertion that ends the test, because the next lines dereference the movie.
    ASSERT_NE(animated.movie(), nullptr);
    // QMovie takes its speed in percent, so 400 plays the frames at four times the rate stored in
    // the GIF.
    EXPECT_EQ(animated.movie()->speed(), 400);
    EXPECT_EQ(animated.movie()->frameCount(), 91);
    EXPECT_TRUE(animated.animating());
    animated.stopAnimation();
    EXPECT_EQ(animated.movie(), nullptr);

    ImageView missing;
    EXPECT_THROW(LoadPNGIntoBitmap("no_such_picture", missing), PictureError);
    // This name does exist, as the PNG loaded above; asking for it as a GIF must fail just like an
    // unknown name.
    EXPECT_THROW(LoadGIFIntoBitmap("knx_grijs", missing), PictureError);
}

// Text from the service in the name and serial labels: shown as it is, never as markup, on
// one line, with nothing that reorders or hides the rest.
struct ServiceTextRow {
    // Becomes the last part of the generated test name, where GoogleTest accepts only letters,
    // digits and underscores.
    const char* name;
    std::string json;  // as the name and serial appear in the list answer
    std::string shown; // the label's text, in UTF-8
};

class ServiceText : public WindowTest, public ::testing::WithParamInterface<ServiceTextRow> {};

TEST_P(ServiceText, IsPlainTextInTheLabels)
{
    const ServiceTextRow& row = GetParam();
    // The same text serves as name and serial, so a single list exercises both labels.
    loadList("[" + deviceJson(5, row.json, row.json) + "]");
    const DevicePanel& panel = panelOf(5);
    for (const QLabel* label : {panel.name, panel.serial})
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    // Whole in the accessible name; on the screen as much of it as there is room for.
    EXPECT_EQ(panel.name->accessibleName().toStdString(), row.shown);
    // A name too long for its label is cut and ends in an ellipsis. Without that last character,
    // what remains must be the beginning of the full text; a name that fits is compared as it
    // stands.
    const QString seen = panel.name->text();
    EXPECT_TRUE(QString::fromStdString(row.shown).startsWith(seen.endsWith(u'…') ? seen.chopped(1) : seen))
        << seen.toStdString();
}

// The doubled backslashes leave the escape to the JSON parser, so "a\\nb" arrives as a real line
// feed and is shown as "a b". Control characters turn into spaces, while the bidi override turns
// into U+FFFD, the bytes EF BF BD. Some literals are split in two because a hex escape takes in
// every hex digit that follows: a "b" or "c" straight after it would become part of the number.
INSTANTIATE_TEST_SUITE_P(Table, ServiceText,
                         ::testing::Values(ServiceTextRow{"LineFeed", "a\\nb", "a b"},
                                           ServiceTextRow{"CarriageReturn", "a\\rb", "a b"},
                                           ServiceTextRow{"Escape", "a\\u001b]0;x\\u0007b", "a ]0;x b"},
                                           ServiceTextRow{"Nul", "a\\u0000b", "a b"},
                                           ServiceTextRow{"BidiOverride", "a\\u202eb",
                                                          "a\xEF\xBF\xBD"
                                                          "b"},
                                           ServiceTextRow{"Bold", "<b>Session expired</b>", "<b>Session expired</b>"},
                                           ServiceTextRow{"Image", "<img src=/usr/share/pixmaps/x.png>",
                                                          "<img src=/usr/share/pixmaps/x.png>"},
                                           ServiceTextRow{"Utf8",
                                                          "K\xC3\xBC"
                                                          "che",
                                                          "K\xC3\xBC"
                                                          "che"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, PanelsShowTheListTopToBottomEachWithItsElevenChildren)
{
    // The ids are deliberately out of numeric order, so that panels sorted by id would fail the
    // position checks: 7, 3 and 9 must sit at 0, 80 and 160, one panel height apart.
    loadList("[" + deviceJson(7, "Alpha", "ABCDE12345FGHIJ") + "," + deviceJson(3, "Bravo", "BBBBB") + ","
             + deviceJson(9, "Charlie", "CCCCC22222") + "]");
    EXPECT_TRUE(window->LoginPanel->isHidden());
    const QList<DevicePanel*> panels = window->devicePanels();
    ASSERT_EQ(panels.size(), 3);
    // Made in the order of the list, as Tab and screen readers go through them.
    EXPECT_EQ(panels[0]->devid, 7);
    EXPECT_EQ(panels[2]->devid, 9);
    EXPECT_EQ(panelOf(7).y(), 0);
    EXPECT_EQ(panelOf(3).y(), 80);
    EXPECT_EQ(panelOf(9).y(), 160);

    const DevicePanel& alpha = panelOf(7);
    EXPECT_EQ(alpha.height(), 80);
    EXPECT_EQ(alpha.width(), listWidth(*window));
    // Eleven is three labels (name, serial, status) plus two columns of three pictures and a port
    // label. Counting direct children only keeps widgets nested deeper out of the sum.
    EXPECT_EQ(alpha.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 11);
    for (Part part : {Part::Name, Part::Serial, Part::Status, Part::KnxGrey, Part::KnxAnimated, Part::KnxColour,
                      Part::KnxPort, Part::WebGrey, Part::WebAnimated, Part::WebColour, Part::WebPort})
        EXPECT_NE(partOf(alpha, part), nullptr) << part;
    EXPECT_EQ(alpha.name->text(), "Alpha");
    EXPECT_EQ(alpha.serial->text(), "ABCDE-12345-FGHIJ");
    EXPECT_EQ(panelOf(3).serial->text(), "BBBBB--");
    EXPECT_EQ(alpha.name->pos(), QPoint(10, 5));
    EXPECT_EQ(alpha.serial->pos(), QPoint(10, 47));
    // The three looks of a column share one size and height, so changing from one to another does
    // not move the tile.
    for (const TunnelTiles* column : {&alpha.knx, &alpha.web}) {
        for (const ImageView* look : column->looks()) {
            EXPECT_EQ(look->size(), QSize(50, 50));
            EXPECT_EQ(look->y(), 5);
        }
        EXPECT_EQ(column->port->size(), QSize(50, 30));
        EXPECT_EQ(column->port->y(), 53);
        EXPECT_EQ(column->port->alignment(), Qt::AlignCenter);
    }
}

TEST(Pictures, EachIsDecodedOncePerProcessAndShared)
{
    ImageView first;
    ImageView second;
    LoadPNGIntoBitmap("knx_kleur", first);
    LoadPNGIntoBitmap("KNX_KLEUR", second);
    EXPECT_EQ(first.grab().toImage(), second.grab().toImage());
    // Copies of a picture keep the same cache key as long as they share pixel data, whereas a
    // second decode would produce a new key even for identical pixels. The comparison of the
    // grabbed images above cannot tell those two apart.
    EXPECT_EQ(sharedPicture("knx_kleur").cacheKey(), sharedPicture("knx_kleur").cacheKey());
}

TEST_F(WindowTest, AnEmptyListSaysSoAndHidesTheSignIn)
{
    loadList("[]");
    EXPECT_TRUE(window->devicePanels().isEmpty());
    ASSERT_NE(window->noDevicesLine(), nullptr);
    EXPECT_EQ(window->noDevicesLine()->text(), "No devices in this account.");
    EXPECT_FALSE(window->noDevicesLine()->isHidden());
    EXPECT_TRUE(window->LoginPanel->isHidden());
    // A later list with a device in it must take the line away again, not merely hide it:
    // noDevicesLine then returns null.
    loadList("[" + deviceJson(4, "Dev", "SN0001") + "]");
    EXPECT_EQ(window->noDevicesLine(), nullptr);
    EXPECT_EQ(window->devicePanels().size(), 1);
}

// One row of the state table: the device record's values and what the panel must show for them. A
// support level of 1 counts as unsupported, 2 and 3 as supported; connected is 1 for online and 0
// for offline, and any other value is neither.
struct StateCase {
    const char* what;
    int supports;
    int connected;
    TunnelState knx;
    TunnelState www;
    const char* status; // nullptr: hidden
    std::vector<Part> shown;
    // GoogleTest finds this through the argument's type and prints the row's description when a
    // case fails, instead of the raw bytes of the struct.
    friend void PrintTo(const StateCase& row, std::ostream* out) { *out << row.what; }
};

class DeviceState : public WindowTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(DeviceState, FollowsTheDeviceRecord)
{
    const StateCase& row = GetParam();
    loadList("[" + deviceJson(5, "Dev", "SN0001", row.supports, row.connected) + "]");
    service::TQVLDevice* device = &record(5);
    ASSERT_NE(device, nullptr);
    // The tunnel states are not part of the JSON, so they are written to the record after loading
    // and take effect with the update below.
    device->knx_con = row.knx;
    device->www_con = row.www;
    window->updateDeviceState(5);

    const DevicePanel& panel = panelOf(5);
    QLabel* status = panel.status;
    if (row.status) {
        EXPECT_FALSE(status->isHidden());
        EXPECT_EQ(status->text().toStdString(), row.status);
    } else {
        EXPECT_TRUE(status->isHidden());
    }
    EXPECT_EQ(shownColumnParts(panel), row.shown);
    // A request alone is not enough to animate. In the "not supported, offline" row KNX is
    // requested, yet nothing may run, because the support level is 1 and the device is not
    // connected.
    EXPECT_EQ(panel.knx.animated->animating(), row.knx.isRequested() && row.connected == 1 && row.supports >= 2);
    EXPECT_EQ(panel.web.animated->animating(), row.www.isRequested() && row.connected == 1 && row.supports >= 2);
    // Whether the port should be visible at all is settled by the comparison of shown parts above;
    // here only the number of a visible port is checked.
    if (!panel.knx.port->isHidden()) {
        EXPECT_EQ(panel.knx.port->text(), QString::number(row.knx.port()));
    }
    if (!panel.web.port->isHidden()) {
        EXPECT_EQ(panel.web.port->text(), QString::number(row.www.port()));
    }
}

// The rows also fix precedence: missing support wins over being offline, and either one hides both
// columns, even with a tunnel recorded as open on 443.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceState,
    ::testing::Values(StateCase{"not supported, online", 1, 1, kOff, kOff, "Linkvane not supported", {}},
                      StateCase{"not supported, offline", 1, 0, kRequested, openOn(443), "Linkvane not supported", {}},
                      StateCase{"offline", 2, 0, kOff, kOff, "Device not connected", {}},
                      StateCase{"connected neither 0 nor 1: name and serial only", 2, 2, kOff, kOff, nullptr, {}},
                      StateCase{"both off", 2, 1, kOff, kOff, nullptr, {Part::KnxGrey, Part::WebGrey}},
                      StateCase{"KNX requested, web open",
                                3,
                                1,
                                kRequested,
                                openOn(443),
                                nullptr,
                                {Part::KnxAnimated, Part::WebColour, Part::WebPort}},
                      StateCase{"KNX open, web requested",
                                2,
                                1,
                                openOn(3671),
                                kRequested,
                                nullptr,
                                {Part::KnxColour, Part::KnxPort, Part::WebAnimated}}));

TEST_F(WindowTest, AnOtherConnectedValueLeavesTheStatusAsItWas)
{
    loadList("[" + deviceJson(5, "Dev", "SN0001", 2, 0) + "]");
    // The list was loaded with the device offline, so the status line is already showing. The
    // table row with the value 2 from the start expects it hidden, which together means that such
    // a value neither shows nor hides it.
    record(5).connected = 2;
    window->updateDeviceState(5);
    EXPECT_FALSE(panelOf(5).status->isHidden());
    EXPECT_EQ(panelOf(5).status->text(), "Device not connected");
}

TEST_F(WindowTest, TheAnimationRunsOnlyWhileRequested)
{
    loadList("[" + deviceJson(5, "Dev", "SN0001") + "]");
    service::TQVLDevice& device = record(5);
    ImageView& animated = *panelOf(5).knx.animated;
    device.knx_con = kRequested;
    window->updateDeviceState(5);
    // The movie exists only while the animation runs, so this line relies on the update just made.
    // Waiting for another frame number shows that the frames really advance, not just that a movie
    // was created.
    const int first = animated.movie()->currentFrameNumber();
    EXPECT_TRUE(runUntil([&] { return animated.movie()->currentFrameNumber() != first; }));
    device.knx_con = openOn(3671);
    window->updateDeviceState(5);
    EXPECT_FALSE(animated.animating());
    EXPECT_TRUE(animated.isHidden());
}

TEST_F(WindowTest, UnknownIdsChangeNothing)
{
    loadList("[" + deviceJson(5, "Dev", "SN0001") + "]");
    // Id 6 is not in the list. Both calls must return without touching the one panel there is,
    // which keeps its two grey tiles.
    window->updateDeviceState(6);
    window->showTunnelFailure(6, TunnelKind::Knx, "no such device");
    EXPECT_EQ(shownColumnParts(panelOf(5)), (std::vector<Part>{Part::KnxGrey, Part::WebGrey}));
}

// At the list's width of 370 pixels (Linux): the tiles at 240 and 300, texts 320 wide.
TEST_F(WindowTest, LayoutPassAtTheListsWidth)
{
    loadList("[" + deviceJson(5, "Dev", "SN0001", 2, 0) + "]");
    DevicePanel& panel = panelOf(5);
    const int width = listWidth(*window);
    ASSERT_EQ(panel.width(), width);
    window->LayoutPanel(panel);
    // Positions count from the right edge, and hidden looks are placed as well, so a state change
    // needs no new layout. With tiles 50 wide, the KNX column ends at width - 80, 10 pixels before
    // the web column, which leaves 20 at the edge.
    for (Part part : {Part::KnxGrey, Part::KnxAnimated, Part::KnxColour, Part::KnxPort})
        EXPECT_EQ(partOf(panel, part)->x(), width - 130) << part;
    for (Part part : {Part::WebGrey, Part::WebAnimated, Part::WebColour, Part::WebPort})
        EXPECT_EQ(partOf(panel, part)->x(), width - 70) << part;
    EXPECT_EQ(panel.status->x(), 30);
    EXPECT_EQ(panel.status->width(), width - 50);
    EXPECT_EQ(panel.name->width(), width - 50);
    EXPECT_EQ(panel.serial->width(), width - 50);
    for (const QWidget* grey : {panel.knx.grey, panel.web.grey})
        EXPECT_EQ(grey->geometry().top(), 5);
}

// Every timer of the window's objects that Qt's event loop would wake for: its object's
// class and its interval.
std::vector<std::string> objectsWithTimers(const QObject& root)
{
    std::vector<std::string> found;
    // The root is put in by hand because findChildren returns descendants only.
    QList<const QObject*> objects{&root};
    for (const QObject* child : root.findChildren<QObject*>())
        objects.append(child);
    // The dispatcher asked is that of the calling thread, so this must run on the thread the
    // window lives in. The cast is needed because registeredTimers takes a non-const pointer;
    // nothing is modified.
    for (const QObject* object : objects)
        for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(const_cast<QObject*>(object)))
            found.push_back(std::string(object->metaObject()->className()) + " " + std::to_string(timer.interval)
                            + " ms");
    return found;
}

// The list's refresh, once a minute, is the one timer of an idle window.
const std::vector<std::string> kIdleTimers{"QTimer 60000 ms"};

TEST_F(WindowTest, AnIdleListRunsOnlyItsRefreshAndPanelsAreLaidOutWhenTheirWidthChanges)
{
    const std::string list = "[" + deviceJson(5, "Dev", "SN0001") + "," + deviceJson(6, "Two", "SN0002") + "]";
    // Loading the list twice makes the window deal with a second answer, so that a timer left
    // behind by the first would show up in the idle check below.
    loadList(list);
    loadList(list);
    ASSERT_TRUE(runUntil([&] { return window->devicePanels().size() == 2; }));
    // Laid out by the rebuild itself, at once (240 and 300 at Linux's 370).
    const int width = listWidth(*window);
    EXPECT_EQ(panelOf(5).knx.grey->x(), width - 130);
    EXPECT_EQ(panelOf(6).web.port->x(), width - 70);
    EXPECT_EQ(objectsWithTimers(*window), kIdleTimers);

    // A wider window lays every panel out again.
    window->resize(window->width() + 100, window->height());
    // The new width reaches the panels through events, hence the wait. At 370 pixels the KNX
    // column moves from 240 to 340 and the web column from 300 to 400.
    EXPECT_TRUE(runUntil([&] { return panelOf(6).knx.grey->x() == width + 100 - 130; }));
    EXPECT_EQ(panelOf(5).web.grey->x(), width + 100 - 70);

    // A requested tunnel's animation is the one thing that ticks, and only while requested.
    record(5).knx_con = kRequested;
    window->updateDeviceState(5);
    EXPECT_TRUE(panelOf(5).knx.animated->animating());
    EXPECT_EQ(panelOf(6).knx.animated->movie(), nullptr);
    record(5).knx_con = kOff;
    window->updateDeviceState(5);
    EXPECT_EQ(panelOf(5).knx.animated->movie(), nullptr);
    // Comparing the whole list again shows that the ended animation left no timer behind.
    EXPECT_EQ(objectsWithTimers(*window), kIdleTimers);
}

TEST_F(WindowTest, ClicksReachTheControlWithTheirDeviceAndKind)
{
    loadList("[" + deviceJson(1, "One", "SN0001") + "," + deviceJson(2, "Two", "SN0002") + "]");
    window->updateDeviceListLayout();

    // The point is the middle of the 50 by 50 tile. The checks that follow look at the other
    // column and the other device too, since a click passed on with the wrong kind or id would
    // change one of those.
    QTest::mouseClick(panelOf(2).web.grey, Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_EQ(record(2).www_con, kRequested);
    EXPECT_EQ(record(2).knx_con, kOff);
    EXPECT_EQ(record(1).www_con, kOff);
    EXPECT_TRUE(panelOf(2).web.animated->animating());

    QTest::mouseClick(panelOf(1).knx.grey, Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_EQ(record(1).knx_con, kRequested);
    EXPECT_EQ(record(1).www_con, kOff);

    // A click on the requested tunnel cancels it.
    QTest::mouseClick(panelOf(2).web.animated, Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_EQ(record(2).www_con, kOff);
    EXPECT_FALSE(panelOf(2).web.grey->isHidden());
}

TEST_F(WindowTest, ATunnelFailureStaysUnderItsColumnUntilTheNextClick)
{
    loadList("[" + deviceJson(4, "Dev", "SN0001") + "]");
    window->showTunnelFailure(4, TunnelKind::Web, "port 443 needs privileges");
    DevicePanel& panel = panelOf(4);
    EXPECT_FALSE(panel.web.port->isHidden());
    // The failure borrows the port label for its one word, and the reason goes into the tooltip of
    // the grey tile. The other column must stay untouched.
    EXPECT_EQ(panel.web.port->text(), "failed");
    EXPECT_EQ(shownToolTip(panel.web.grey), "port 443 needs privileges");
    EXPECT_TRUE(panel.knx.port->isHidden());
    EXPECT_TRUE(panel.knx.grey->toolTip().isEmpty());

    QTest::mouseClick(panel.web.grey, Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_TRUE(panel.web.port->isHidden());
    EXPECT_TRUE(panel.web.grey->toolTip().isEmpty());
}

TEST_F(WindowTest, AnOpenTunnelShowsItsPortNeverAFailure)
{
    loadList("[" + deviceJson(4, "Dev", "SN0001") + "]");
    // The failure comes first on purpose: it uses the same label as the port number, so opening
    // the tunnel has to replace the word and clear the reason.
    window->showTunnelFailure(4, TunnelKind::Knx, "the relay server cannot be reached");
    record(4).knx_con = openOn(3671);
    window->updateDeviceState(4);
    DevicePanel& panel = panelOf(4);
    EXPECT_EQ(panel.knx.port->text(), "3671");
    EXPECT_TRUE(panel.knx.colour->toolTip().isEmpty());
}

// The label sizes are those at 96 pixels per inch (16, 14, 12 and 8 points, that is
// 21.3, 18.7, 16 and 10.7 pixels), scaled like every other control: in the window's
// logical pixels they are the same at every scale, so the text keeps its size relative to
// its panel. The suite runs at 100 %; this test also runs at 150 % and 200 % (Qt's scale
// factor, LINKVANE_TEST_SCALE says which) and on a screen of 120 pixels per inch (125 %).
TEST_F(WindowTest, PanelTextKeepsItsSizeRelativeToThePanelAtEveryScale)
{
    const char* scale = std::getenv("LINKVANE_TEST_SCALE");
    // Stops the test when the scale asked for did not take effect, since the sizes below would
    // then prove nothing about it. Without the variable the expected ratio is 1.0.
    ASSERT_DOUBLE_EQ(window->devicePixelRatioF(), scale ? std::atof(scale) : 1.0);

    // Starting offline gives the status label its text; going online with an open KNX tunnel
    // afterwards brings up the port label.
    loadList("[" + deviceJson(5, "Dev", "SN0001", 2, 0) + "]");
    record(5).knx_con = openOn(3671);
    record(5).connected = 1;
    window->updateDeviceState(5);
    const DevicePanel& panel = panelOf(5);
    EXPECT_EQ(panel.height(), 80);
    // Whole pixels, because QFontInfo reports an integer: 21.3 becomes 21, 18.7 becomes 19 and
    // 10.7 becomes 11.
    const struct {
        Part part;
        int pixels;
    } labels[] = {{Part::Name, 21}, {Part::Serial, 19}, {Part::Status, 16}, {Part::KnxPort, 11}, {Part::WebPort, 11}};
    for (const auto& label : labels) {
        const QWidget* child = partOf(panel, label.part);
        // fontInfo describes the font actually used for drawing, while font holds the one
        // requested, so the size is checked on the former and the family on the latter.
        EXPECT_EQ(child->fontInfo().pixelSize(), label.pixels) << label.part;
        EXPECT_EQ(child->font().family(), uiFontFamily()) << label.part;
    }
    // The name fits its box as at 96 pixels per inch, and the port number its 30 pixels.
    EXPECT_LE(panel.name->height(), 40);
    // The lower bounds are the pixel sizes from the table; a height below them would mean the text
    // is cut off or drawn too small.
    EXPECT_GE(panel.name->height(), 21);
    EXPECT_LE(QFontMetrics(panel.knx.port->font()).height(), 30);
    EXPECT_GE(QFontMetrics(panel.knx.port->font()).height(), 11);
}

} // namespace
} // namespace linkvane::ui::test
