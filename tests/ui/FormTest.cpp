/*
 * Checks the main window's own geometry, texts, fonts, title and call for attention, without a
 * service or a relay. The first test walks a table of controls on a window that is never shown;
 * the others take a ready window from the WindowTest fixture, feed it a device list as JSON or
 * write straight into the device records, and then read the widgets back. Sizes that the window
 * system has to grant are waited for with runUntil before the layout is compared, because a resize
 * may take effect later than the call.
 */
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <string>

#include "UiTesting.h"
#include "ui/Fonts.h"

namespace linkvane::ui::test {
namespace {

// One row of the form table. The control and its parent are given as functions of the window, not
// as pointers, because the table is built before there is a window to point into. The place is in
// the parent's coordinates, as QWidget::geometry() reports it.
struct ControlPlace {
    const char* name;
    QWidget* (*control)(TMain&);
    QWidget* (*parent)(TMain&);
    QRect place;
    bool sizedToText = false; // the box's size is that of its text in the font at hand
};

QWidget* mainWindow(TMain& m)
{
    return &m;
}
QWidget* loginPanel(TMain& m)
{
    return m.LoginPanel;
}
QWidget* loginPanel2(TMain& m)
{
    return m.LoginPanel2;
}

// The lambdas spell out QWidget* as their return type: one returning QLabel* would not convert to
// the function pointer in ControlPlace. The inner panel's x of 58 is its place before any layout
// has run; centring 242 in a width of 374 would give 66.
const ControlPlace kForm[] = {
    {"Memo1", [](TMain& m) -> QWidget* { return m.Memo1; }, mainWindow, {5, 350, 300, 300}},
    {"LoginPanel", [](TMain& m) -> QWidget* { return m.LoginPanel; }, mainWindow, {0, 0, 374, 527}},
    {"LoginPanel2", [](TMain& m) -> QWidget* { return m.LoginPanel2; }, loginPanel, {58, 75, 242, 169}},
    {"ErrorLabel", [](TMain& m) -> QWidget* { return m.ErrorLabel; }, loginPanel2, {0, 125, 242, 44}},
    {"Label2", [](TMain& m) -> QWidget* { return m.Label2; }, loginPanel2, {0, 3, 59, 17}, true},
    {"Label3", [](TMain& m) -> QWidget* { return m.Label3; }, loginPanel2, {0, 40, 56, 17}, true},
    {"ConnectButton", [](TMain& m) -> QWidget* { return m.ConnectButton; }, loginPanel2, {0, 74, 242, 39}},
    {"PasswordEdit", [](TMain& m) -> QWidget* { return m.PasswordEdit; }, loginPanel2, {122, 37, 120, 25}},
    {"UsernameEdit", [](TMain& m) -> QWidget* { return m.UsernameEdit; }, loginPanel2, {122, 0, 120, 25}},
};

TEST(Form, ControlsAsTheFormDescribesThemBeforeTheFirstResize)
{
    // Left unshown on purpose for the check: showing it would deliver a resize, and that moves the
    // inner panel away from the place in the table.
    TMain window;
    EXPECT_EQ(window.windowTitle(), "Quelvo Linkvane");
    EXPECT_EQ(window.size(), QSize(formWidth(window), 529));
    for (const ControlPlace& row : kForm) {
        SCOPED_TRACE(row.name);
        QWidget* control = row.control(window);
        EXPECT_EQ(control->parentWidget(), row.parent(window));
        // The width and height in such a row are not compared, since they change with the font;
        // the position still is.
        if (row.sizedToText) {
            EXPECT_EQ(control->pos(), row.place.topLeft());
            EXPECT_EQ(control->size(), control->sizeHint());
        } else {
            EXPECT_EQ(control->geometry(), row.place);
        }
    }
    EXPECT_EQ(window.ScrollBox->geometry(), window.rect());
}

TEST_F(WindowTest, TheDiagnosticMemoKeepsOnlyItsNewestLines)
{
    for (int i = 0; i < 3 * TMain::kMemoLines; ++i)
        window->appendDiagnostic("line " + std::to_string(i));
    // A plain text document holds one block per line, so the block count is the line count. Three
    // times the limit goes in, so the number on the last line shows that the oldest lines were the
    // ones dropped.
    EXPECT_EQ(window->Memo1->document()->blockCount(), TMain::kMemoLines);
    EXPECT_EQ(window->Memo1->document()->lastBlock().text().toStdString(),
              "line " + std::to_string(3 * TMain::kMemoLines - 1));
}

TEST_F(WindowTest, SettingsOfTheControls)
{
    EXPECT_TRUE(window->Memo1->isHidden());
    EXPECT_EQ(window->Memo1->toPlainText(), "Memo1");
    EXPECT_TRUE(window->ErrorLabel->text().isEmpty());
    EXPECT_TRUE(window->ErrorLabel->wordWrap());
    EXPECT_EQ(window->Label2->text(), "Username");
    EXPECT_EQ(window->Label3->text(), "Password");
    EXPECT_EQ(window->ConnectButton->text(), "Connect");
    EXPECT_TRUE(window->UsernameEdit->text().isEmpty());
    EXPECT_TRUE(window->PasswordEdit->text().isEmpty());

    // The password shows one "*" per character.
    EXPECT_EQ(window->PasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window->PasswordEdit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), '*');

    // The sign-in panel lies over the scroll box and the memo; the scroll box is white.
    const QObjectList stack = window->children();
    // Qt keeps sibling widgets in stacking order within children(), the last on top, so a lower
    // index means lying underneath.
    EXPECT_LT(stack.indexOf(window->ScrollBox), stack.indexOf(window->Memo1));
    EXPECT_LT(stack.indexOf(window->Memo1), stack.indexOf(window->LoginPanel));
    EXPECT_TRUE(window->LoginPanel->isVisible());
    EXPECT_EQ(window->ScrollBox->viewport()->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(window->ScrollBox->frameWidth(), 2);
    EXPECT_EQ(window->ScrollBox->viewport()->width(), listWidth(*window));
    EXPECT_EQ(window->LoginPanel2->maximumSize(), QSize(550, 350));

    EXPECT_EQ(window->font().family(), uiFontFamily());
    EXPECT_EQ(window->font().pixelSize(), 13);
    // A child can have a font of its own despite the window's, so the direct children are measured
    // one by one.
    for (QWidget* control : window->LoginPanel2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_EQ(control->font().pixelSize(), 13) << control->metaObject()->className();
}

struct ResizeCase {
    QSize outer;
    QPoint inner;
    // GoogleTest finds this by argument-dependent lookup and prints the row by its outer size in
    // place of raw bytes.
    friend void PrintTo(const ResizeCase& row, std::ostream* out)
    {
        *out << "outer " << row.outer.width() << "x" << row.outer.height();
    }
};

class FormResize : public WindowTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(FormResize, CentresTheInnerPanelOnTheOuterSizeWithTruncatingDivision)
{
    // What the window's decoration adds. The rows give outer sizes while resize() takes the inner
    // one: with a frame of 16 by 39, an outer 390 by 400 is asked for as 374 by 361.
    const QSize frame = window->frameGeometry().size() - window->size();
    // The arithmetic also for sizes below the window's own minimum.
    window->setMinimumSize(0, 0);
    window->resize(GetParam().outer - frame);
    ASSERT_TRUE(runUntil([&] { return window->frameGeometry().size() == GetParam().outer; }));
    // The sign-in panel takes the outer size, frame included, and so may reach past the visible
    // area, whereas the scroll box fits the inner one exactly.
    EXPECT_EQ(window->LoginPanel->geometry(), QRect(QPoint(0, 0), GetParam().outer));
    EXPECT_EQ(window->LoginPanel2->pos(), GetParam().inner);
    EXPECT_EQ(window->ScrollBox->geometry(), window->rect());
}

// With an inner panel of 242 by 169, x is half the spare width and y a third of the spare height:
// 390 by 400 gives 148 / 2 = 74 and 231 / 3 = 77. The narrow rows pin the rounding towards zero:
// 241 leaves -1, giving 0, and 239 leaves -3, giving -1, where rounding down would give -1 and -2.
INSTANTIATE_TEST_SUITE_P(Cases, FormResize,
                         ::testing::Values(ResizeCase{{390, 400}, {74, 77}}, ResizeCase{{241, 400}, {0, 77}},
                                           ResizeCase{{239, 400}, {-1, 77}}, ResizeCase{{390, 160}, {74, -3}},
                                           ResizeCase{{374, 529}, {66, 120}}));

// Once GCC 12 has inlined "[" + std::string&& here, it takes the insert for a copy of some
// 2^63 overlapping bytes (GCC bug 105329): a false -Wrestrict.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST_F(WindowTest, AtItsSmallestTheWindowHoldsTheSignInFormAndAWholePanel)
{
    // Qt raises the request to the minimum size, which is how the test reaches the smallest window
    // without naming its numbers.
    window->resize(1, 1);
    ASSERT_TRUE(runUntil([&] { return window->size() == window->minimumSize(); }));
    const QRect form = window->LoginPanel2->geometry();
    EXPECT_TRUE(window->LoginPanel->rect().contains(form)) << form.x() << "," << form.y();
    loadList("[" + deviceJson(1, "Stadtwerke Verwaltungsgebäude Nord, Technikzentrale 3. OG", "ABCDE12345FGHIJ") + ","
             + deviceJson(2, "Offline Stadtwerke Verwaltungsgebäude Nord", "BBBBB", 2, 0) + "]");
    for (const std::int32_t id : {1, 2}) {
        const DevicePanel& panel = panelOf(id);
        ASSERT_TRUE(panel.built());
        // Measures where the drawn text ends, not the label, whose box may be wider than its text.
        const auto textEnd = [](const QLabel* label) {
            return label->x() + label->fontMetrics().horizontalAdvance(label->text());
        };
        const int tilesLeft = panel.knx.grey->x();
        EXPECT_LT(textEnd(panel.name), tilesLeft) << id;
        EXPECT_LT(textEnd(panel.serial), tilesLeft) << id;
        // The name is too long for this width and gets shortened; the full one must remain
        // available to screen readers and in the tooltip.
        EXPECT_TRUE(panel.name->text().endsWith(QStringLiteral("…"))) << id;
        EXPECT_EQ(panel.name->accessibleName(), panel.fullName());
        EXPECT_EQ(shownToolTip(panel.name), panel.fullName());
        if (id == 2) {
            const QLabel* status = panel.status;
            // The status text ends at its label's right edge, so its start is that edge less the
            // text's width: a label at 100, 120 wide, with 80 of text starts it at 140.
            EXPECT_LT(textEnd(panel.name),
                      status->x() + status->width() - status->fontMetrics().horizontalAdvance(status->text()));
        }
        EXPECT_LE(panel.x() + panel.width(), window->ScrollBox->viewport()->width());
    }
    EXPECT_EQ(panelOf(1).serial->text(), "ABCDE-12345-FGHIJ");
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

// The form comes back after signing out, so its place must follow the window even while it is
// hidden. The numbers are those of the 390 by 400 row above.
TEST_F(WindowTest, ResizeAfterSignInStillPlacesTheHiddenPanel)
{
    loadList("[]");
    ASSERT_TRUE(window->LoginPanel->isHidden());
    window->resize(QSize(390, 400) - (window->frameGeometry().size() - window->size()));
    ASSERT_TRUE(runUntil([&] { return window->frameGeometry().size() == QSize(390, 400); }));
    EXPECT_EQ(window->LoginPanel2->pos(), QPoint(74, 77));
}

// The title bar says which tunnels are open, for the task bar while another program is in front.
TEST_F(WindowTest, TheTitleSaysWhichTunnelsAreOpen)
{
    loadList("[" + deviceJson(5, "Office building", "SN5") + "," + deviceJson(6, "Garage", "SN6") + "]");
    EXPECT_EQ(window->windowTitle(), "Quelvo Linkvane");
    record(5).knx_con = openOn(3671);
    // The title needs both the record's open state and this device id, so both are set before
    // updateDeviceState() rebuilds it.
    window->control().connectedKNXdev = 5;
    window->updateDeviceState(5);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Quelvo Linkvane \u2014 KNX: Office building"));
    record(6).www_con = openOn(443);
    window->control().connectedWWWdev = 6;
    window->updateDeviceState(6);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Quelvo Linkvane \u2014 KNX: Office building, Web: Garage"));
    // Asked for, not open yet, is not in the title.
    record(5).knx_con = kRequested;
    record(6).www_con = kOff;
    // One update, for device 5, also drops device 6's web tunnel from the title: the text is made
    // anew from both kinds. The connected ids are still set here, so an id alone does not put a
    // device in the title.
    window->updateDeviceState(5);
    EXPECT_EQ(window->windowTitle(), "Quelvo Linkvane");
}

// A tunnel that fails while another program is in front asks for the person's attention;
// one that fails in front of them does not.
TEST_F(WindowTest, AFailureInTheBackgroundAsksForAttention)
{
    loadList("[" + deviceJson(5, "Office building", "SN5") + "]");
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    // A shared desktop (Wine's, with other test programs' windows) may give the activation
    // to another program: then this case cannot be set up, which is no fault of the window.
    if (!QTest::qWaitForWindowActive(&other))
        GTEST_SKIP() << "the desktop did not make the other window active";
    window->showTunnelFailure(5, TunnelKind::Knx, "the relay server closed the connection");
    EXPECT_EQ(window->attentionAsked, 1);
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        GTEST_SKIP() << "the desktop did not make the window active again";
    window->showTunnelFailure(5, TunnelKind::Knx, "the relay server closed the connection");
    // The count is not reset in between, so still 1 means that the second failure asked for
    // nothing.
    EXPECT_EQ(window->attentionAsked, 1);
}

} // namespace
} // namespace linkvane::ui::test
