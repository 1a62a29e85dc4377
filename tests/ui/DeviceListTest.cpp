#include <QLabel>
#include <QLayout>
#include <QMovie>
#include <QScrollArea>
#include <QTimer>
#include <cstdlib>

#include "UiTesting.h"
#include "ui/Fonts.h"
#include "ui/ImageView.h"
#include "ui/Pictures.h"
#include "ui/SerialNumber.h"

namespace linkvane::ui::test {
namespace {

const int kColumnTags[] = {kKnxGreyTag,  kKnxAnimatedTag, kKnxColourTag, kKnxPortTag,
                           kWebGreyTag, kWebAnimatedTag, kWebColourTag, kWebPortTag};

std::vector<int> shownColumnTags(const DevicePanel& panel)
{
    std::vector<int> shown;
    for (int tag : kColumnTags)
        if (!panel.child(tag)->isHidden())
            shown.push_back(tag);
    return shown;
}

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
    for (const char* name : {"knx_grijs", "KNX_GRIJS", "Www_Kleur"}) {
        ImageView view;
        EXPECT_NO_THROW(LoadPNGIntoBitmap(QString::fromLatin1(name), view)) << name;
    }
    ImageView animated;
    LoadGIFIntoBitmap("www_ani", animated);
    ASSERT_NE(animated.movie(), nullptr);
    EXPECT_EQ(animated.movie()->speed(), 400);
    EXPECT_EQ(animated.movie()->frameCount(), 91);
    EXPECT_EQ(animated.background(), QColor(Qt::white));
    EXPECT_FALSE(animated.animating());

    ImageView missing;
    EXPECT_THROW(LoadPNGIntoBitmap("no_such_picture", missing), PictureError);
    EXPECT_THROW(LoadGIFIntoBitmap("knx_grijs", missing), PictureError);
}

// Text from the service in the name and serial labels: shown as it is, never as markup.
struct ServiceTextRow {
    const char* name;
    std::string json;   // as the name and serial appear in the list answer
    std::string shown;  // the label's text, in UTF-8
};

class ServiceText : public WindowTest, public ::testing::WithParamInterface<ServiceTextRow> {};

TEST_P(ServiceText, IsPlainTextInTheLabels)
{
    const ServiceTextRow& row = GetParam();
    loadList("[" + deviceJson(5, row.json, row.json) + "]");
    const DevicePanel& panel = panelOf(5);
    for (int tag : {kNameTag, kSerialTag})
        EXPECT_EQ(panel.label(tag)->textFormat(), Qt::PlainText) << tag;
    EXPECT_EQ(panel.label(kNameTag)->text().toStdString(), row.shown);
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceText,
    ::testing::Values(
        ServiceTextRow{"LineFeed", "a\\nb", "a\nb"},
        ServiceTextRow{"CarriageReturn", "a\\rb", "a\rb"},
        ServiceTextRow{"Escape", "a\\u001b]0;x\\u0007b", "a\x1b]0;x\ab"},
        ServiceTextRow{"Nul", "a\\u0000b", std::string("a\0b", 3)},
        ServiceTextRow{"Bold", "<b>Session expired</b>", "<b>Session expired</b>"},
        ServiceTextRow{"Image", "<img src=/usr/share/pixmaps/x.png>", "<img src=/usr/share/pixmaps/x.png>"},
        ServiceTextRow{"Utf8", "K\xC3\xBC" "che", "K\xC3\xBC" "che"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, PanelsShowTheListTopToBottomEachWithItsElevenChildren)
{
    loadList("[" + deviceJson(7, "Alpha", "ABCDE12345FGHIJ") + "," + deviceJson(3, "Bravo", "BBBBB") + "," +
             deviceJson(9, "Charlie", "CCCCC22222") + "]");
    EXPECT_TRUE(window->LoginPanel->isHidden());
    const QList<DevicePanel*> panels = window->devicePanels();
    ASSERT_EQ(panels.size(), 3);
    // Made from the last record to the first, each placed above the earlier ones.
    EXPECT_EQ(panels[0]->tag, 9);
    EXPECT_EQ(panels[2]->tag, 7);
    window->ScrollBox->widget()->layout()->activate();
    EXPECT_EQ(panelOf(7).y(), 0);
    EXPECT_EQ(panelOf(3).y(), 80);
    EXPECT_EQ(panelOf(9).y(), 160);

    const DevicePanel& alpha = panelOf(7);
    EXPECT_EQ(alpha.height(), 80);
    EXPECT_EQ(alpha.width(), 370);
    EXPECT_EQ(alpha.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 11);
    for (int tag : {1, 2, 3, 11, 12, 13, 14, 21, 22, 23, 24})
        EXPECT_NE(alpha.child(tag), nullptr) << tag;
    EXPECT_EQ(alpha.label(kNameTag)->text(), "Alpha");
    EXPECT_EQ(alpha.label(kSerialTag)->text(), "ABCDE-12345-FGHIJ");
    EXPECT_EQ(panelOf(3).label(kSerialTag)->text(), "BBBBB--");
    EXPECT_EQ(alpha.label(kNameTag)->pos(), QPoint(10, 5));
    EXPECT_EQ(alpha.label(kSerialTag)->pos(), QPoint(10, 47));
    for (int tag : {11, 12, 13, 21, 22, 23}) {
        EXPECT_EQ(alpha.child(tag)->size(), QSize(50, 50)) << tag;
        EXPECT_EQ(alpha.child(tag)->y(), 5) << tag;
    }
    for (int tag : {14, 24}) {
        EXPECT_EQ(alpha.child(tag)->size(), QSize(50, 30)) << tag;
        EXPECT_EQ(alpha.child(tag)->y(), 53) << tag;
        EXPECT_EQ(alpha.label(tag)->alignment(), Qt::AlignCenter) << tag;
    }
}

TEST_F(WindowTest, AnEmptyListLeavesTheScrollBoxEmptyAndStillStartsATimer)
{
    loadList("[]");
    EXPECT_TRUE(window->devicePanels().isEmpty());
    EXPECT_EQ(window->layoutTimers().size(), 1);
    EXPECT_TRUE(window->LoginPanel->isHidden());
}

struct StateCase {
    const char* what;
    int supports;
    int connected;
    int knx;
    int www;
    const char* status;  // nullptr: hidden
    std::vector<int> shown;
    friend void PrintTo(const StateCase& row, std::ostream* out) { *out << row.what; }
};

class DeviceState : public WindowTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(DeviceState, FollowsTheDeviceRecord)
{
    const StateCase& row = GetParam();
    loadList("[" + deviceJson(5, "Dev", "SN0001", row.supports, row.connected) + "]");
    service::TQVLDevice* device = &record(5);
    ASSERT_NE(device, nullptr);
    device->knx_con = row.knx;
    device->www_con = row.www;
    window->updateDeviceState(5);

    const DevicePanel& panel = panelOf(5);
    QLabel* status = panel.label(kStatusTag);
    if (row.status) {
        EXPECT_FALSE(status->isHidden());
        EXPECT_EQ(status->text().toStdString(), row.status);
    } else {
        EXPECT_TRUE(status->isHidden());
    }
    EXPECT_EQ(shownColumnTags(panel), row.shown);
    EXPECT_EQ(panel.image(kKnxAnimatedTag)->animating(), row.knx == -1 && row.connected == 1 && row.supports >= 2);
    EXPECT_EQ(panel.image(kWebAnimatedTag)->animating(), row.www == -1 && row.connected == 1 && row.supports >= 2);
    if (!panel.child(kKnxPortTag)->isHidden()) {
        EXPECT_EQ(panel.label(kKnxPortTag)->text(), QString::number(row.knx));
    }
    if (!panel.child(kWebPortTag)->isHidden()) {
        EXPECT_EQ(panel.label(kWebPortTag)->text(), QString::number(row.www));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceState,
    ::testing::Values(
        StateCase{"not supported, online", 1, 1, 0, 0, "Linkvane not supported", {}},
        StateCase{"not supported, offline", 1, 0, -1, 443, "Linkvane not supported", {}},
        StateCase{"offline", 2, 0, 0, 0, "Device not connected", {}},
        StateCase{"connected neither 0 nor 1: name and serial only", 2, 2, 0, 0, nullptr, {}},
        StateCase{"both off", 2, 1, 0, 0, nullptr, {kKnxGreyTag, kWebGreyTag}},
        StateCase{"KNX requested, web open", 3, 1, -1, 443, nullptr, {kKnxAnimatedTag, kWebColourTag, kWebPortTag}},
        StateCase{"KNX open, web requested", 2, 1, 3671, -1, nullptr,
                  {kKnxColourTag, kKnxPortTag, kWebAnimatedTag}},
        StateCase{"a state below -1 shows nothing in its column", 2, 1, -2, 0, nullptr, {kWebGreyTag}}));

TEST_F(WindowTest, AnOtherConnectedValueLeavesTheStatusAsItWas)
{
    loadList("[" + deviceJson(5, "Dev", "SN0001", 2, 0) + "]");
    record(5).connected = 2;
    window->updateDeviceState(5);
    EXPECT_FALSE(panelOf(5).label(kStatusTag)->isHidden());
    EXPECT_EQ(panelOf(5).label(kStatusTag)->text(), "Device not connected");
}

TEST_F(WindowTest, TheAnimationRunsOnlyWhileRequested)
{
    loadList("[" + deviceJson(5, "Dev", "SN0001") + "]");
    service::TQVLDevice& device = record(5);
    ImageView& animated = *panelOf(5).image(kKnxAnimatedTag);
    device.knx_con = -1;
    window->updateDeviceState(5);
    const int first = animated.movie()->currentFrameNumber();
    EXPECT_TRUE(runUntil([&] { return animated.movie()->currentFrameNumber() != first; }));
    device.knx_con = 3671;
    window->updateDeviceState(5);
    EXPECT_FALSE(animated.animating());
    EXPECT_TRUE(animated.isHidden());
}

TEST_F(WindowTest, UnknownIdsChangeNothing)
{
    loadList("[" + deviceJson(5, "Dev", "SN0001") + "]");
    window->updateDeviceState(6);
    window->showTunnelFailure(6, 1, "no such device");
    EXPECT_EQ(shownColumnTags(panelOf(5)), (std::vector<int>{kKnxGreyTag, kWebGreyTag}));
}

TEST_F(WindowTest, LayoutPassAt370)
{
    loadList("[" + deviceJson(5, "Dev", "SN0001", 2, 0) + "]");
    DevicePanel& panel = panelOf(5);
    ASSERT_EQ(panel.width(), 370);
    window->LayoutPanel(panel);
    for (int tag : {11, 12, 13, 14})
        EXPECT_EQ(panel.child(tag)->x(), 240) << tag;
    for (int tag : {21, 22, 23, 24})
        EXPECT_EQ(panel.child(tag)->x(), 300) << tag;
    EXPECT_EQ(panel.child(kStatusTag)->x(), 30);
    EXPECT_EQ(panel.child(kStatusTag)->width(), 320);
    EXPECT_EQ(panel.child(kNameTag)->width(), 320);
    EXPECT_EQ(panel.child(kSerialTag)->width(), 320);
    for (int tag : {11, 21})
        EXPECT_EQ(panel.child(tag)->geometry().top(), 5) << tag;
}

TEST_F(WindowTest, EachRebuildAddsARepeatingLayoutTimer)
{
    const std::string list = "[" + deviceJson(5, "Dev", "SN0001") + "]";
    loadList(list);
    loadList(list);
    const QList<QTimer*> timers = window->layoutTimers();
    ASSERT_EQ(timers.size(), 2);
    for (QTimer* timer : timers) {
        EXPECT_TRUE(timer->isActive());
        EXPECT_FALSE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), 200);
    }
    // The timers lay the panels out again and again.
    ASSERT_TRUE(runUntil([&] { return window->devicePanels().size() == 1; }));
    QWidget* grey = panelOf(5).child(kKnxGreyTag);
    for (int round = 0; round < 2; ++round) {
        grey->move(0, grey->y());
        EXPECT_TRUE(runUntil([&] { return grey->x() == 240; }));
    }
}

TEST_F(WindowTest, ClicksReachTheControlWithTheirDeviceAndKind)
{
    loadList("[" + deviceJson(1, "One", "SN0001") + "," + deviceJson(2, "Two", "SN0002") + "]");
    window->updateDeviceListLayout();

    QTest::mouseClick(panelOf(2).child(kWebGreyTag), Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_EQ(record(2).www_con, -1);
    EXPECT_EQ(record(2).knx_con, 0);
    EXPECT_EQ(record(1).www_con, 0);
    EXPECT_TRUE(panelOf(2).image(kWebAnimatedTag)->animating());

    QTest::mouseClick(panelOf(1).child(kKnxGreyTag), Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_EQ(record(1).knx_con, -1);
    EXPECT_EQ(record(1).www_con, 0);

    // A click on the requested tunnel cancels it.
    QTest::mouseClick(panelOf(2).child(kWebAnimatedTag), Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_EQ(record(2).www_con, 0);
    EXPECT_FALSE(panelOf(2).child(kWebGreyTag)->isHidden());
}

TEST_F(WindowTest, ATunnelFailureStaysUnderItsColumnUntilTheNextClick)
{
    loadList("[" + deviceJson(4, "Dev", "SN0001") + "]");
    window->showTunnelFailure(4, 2, "port 443 needs privileges");
    DevicePanel& panel = panelOf(4);
    EXPECT_FALSE(panel.child(kWebPortTag)->isHidden());
    EXPECT_EQ(panel.label(kWebPortTag)->text(), "failed");
    EXPECT_EQ(panel.child(kWebGreyTag)->toolTip(), "port 443 needs privileges");
    EXPECT_TRUE(panel.child(kKnxPortTag)->isHidden());
    EXPECT_TRUE(panel.child(kKnxGreyTag)->toolTip().isEmpty());

    QTest::mouseClick(panel.child(kWebGreyTag), Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_TRUE(panel.child(kWebPortTag)->isHidden());
    EXPECT_TRUE(panel.child(kWebGreyTag)->toolTip().isEmpty());
}

// The point sizes N div P, P the window's pixels per inch. The suite runs once at 96 and
// once, on an offscreen screen configured for it, at 120 (LINKVANE_TEST_DPI says which).
TEST_F(WindowTest, LabelFontsFollowThePixelsPerInch)
{
    const char* wanted = std::getenv("LINKVANE_TEST_DPI");
    const int dpi = wanted ? std::atoi(wanted) : 96;
    ASSERT_EQ(window->currentDpi(), dpi);
    const std::map<int, std::array<int, 4>> table = {{96, {16, 14, 12, 8}}, {120, {12, 11, 9, 6}}};
    ASSERT_TRUE(table.count(dpi));
    const auto& sizes = table.at(dpi);

    loadList("[" + deviceJson(5, "Dev", "SN0001") + "]");
    const DevicePanel& panel = panelOf(5);
    const int tags[] = {kNameTag, kSerialTag, kStatusTag, kKnxPortTag};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(panel.child(tags[i])->font().pointSize(), sizes[i]) << tags[i];
        EXPECT_EQ(panel.child(tags[i])->font().family(), uiFontFamily()) << tags[i];
    }
    EXPECT_EQ(panel.child(kWebPortTag)->font().pointSize(), sizes[3]);
}

} // namespace
} // namespace linkvane::ui::test
