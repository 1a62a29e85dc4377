#include <QImage>
#include <QPalette>
#include <algorithm>
#include <string>
#include <vector>

#include "UiTesting.h"
#include "ui/Contrast.h"

namespace linkvane::ui::test {
namespace {

// The most a widget's drawn pixels stand out against a background: its text's or its
// edge's contrast as a person sees it.
double strongestContrast(QWidget& widget, const QColor& background)
{
    const QImage image = widget.grab().toImage();
    double strongest = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), background));
    return strongest;
}

QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc));
    return dark;
}

QPalette highContrastPalette()
{
    QPalette contrast;
    contrast.setColor(QPalette::Window, Qt::black);
    contrast.setColor(QPalette::WindowText, Qt::white);
    contrast.setColor(QPalette::Base, Qt::black);
    contrast.setColor(QPalette::Text, QColor(0xff, 0xff, 0x00));
    contrast.setColor(QPalette::Button, Qt::black);
    contrast.setColor(QPalette::ButtonText, Qt::white);
    return contrast;
}

struct PaletteCase {
    const char* name;
    QPalette (*make)();
};

class Readability : public WindowTest, public ::testing::WithParamInterface<PaletteCase> {
protected:
    void SetUp() override
    {
        saved_ = QApplication::palette();
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QApplication::setPalette(saved_);
    }

private:
    QPalette saved_;
};

// Every text of the list reads at least 4.5 : 1 against the list's background and every
// tile's edge 3 : 1, whatever the theme; a window made before the theme changed follows it.
TEST_P(Readability, TextsAndTilesStandOutOnTheList)
{
    const bool madeBefore = std::string(GetParam().name) == "DarkAfterTheWindow";
    if (GetParam().make && !madeBefore)
        QApplication::setPalette(GetParam().make());
    loadList("[" + deviceJson(5, "Office building", "QV1A6E3G8NB4U7Q") + ","
             + deviceJson(6, "Holiday home", "QV9H4F7J2KD5", 2, 0) + "]");
    if (madeBefore)
        QApplication::setPalette(darkPalette());
    window->showTunnelFailure(5, TunnelKind::Web, "the relay server cannot be reached");
    window->updateDeviceState(5);
    window->setRefreshText("The list could not be refreshed: the service cannot be reached");
    QCoreApplication::processEvents();

    const QColor list = window->ScrollBox->viewport()->palette().color(QPalette::Window);
    DevicePanel& online = panelOf(5);
    DevicePanel& offline = panelOf(6);
    ASSERT_EQ(online.web.port->text(), "failed");
    const struct {
        const char* what;
        QWidget* widget;
    } texts[] = {{"name", online.name},
                 {"failure line", online.serial},
                 {"failed port line", online.web.port},
                 {"offline serial", offline.serial},
                 {"status", offline.status}};
    for (const auto& text : texts)
        EXPECT_GE(strongestContrast(*text.widget, list), kTextContrast) << text.what;
    // The refresh line stands on the window's own face.
    QLabel& refresh = *window->refreshLine();
    ASSERT_TRUE(refresh.isVisible());
    EXPECT_GE(strongestContrast(refresh, window->palette().color(QPalette::Window)), kTextContrast);
    // An off tile's edge, on its top row.
    const QImage tile = online.knx.grey->grab().toImage();
    EXPECT_GE(contrastRatio(tile.pixelColor(tile.width() / 2, 0), list), kOutlineContrast);
}

INSTANTIATE_TEST_SUITE_P(Table, Readability,
                         ::testing::Values(PaletteCase{"Default", nullptr}, PaletteCase{"Dark", darkPalette},
                                           PaletteCase{"HighContrast", highContrastPalette},
                                           PaletteCase{"DarkAfterTheWindow", darkPalette}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContrastRatio, FollowsTheWcagFormula)
{
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 0.001);
    EXPECT_NEAR(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.02);
}

struct NameCase {
    const char* name;
    const char* text;
    // A character the name must keep, or 0.
    char16_t kept;
};

class DeviceNames : public WindowTest, public ::testing::WithParamInterface<NameCase> {};

// A name in any script starts at the panel's left, ends before the tiles, and is cut only
// at its logical end; what a script needs of it stays, what would reorder the panel goes.
TEST_P(DeviceNames, AreWholeOrCutAtTheirEndAndNeverRunUnderTheTiles)
{
    const QString full = QString::fromUtf8(GetParam().text);
    loadList("[" + deviceJson(5, GetParam().text, "QV1A6E3G8NB4U7Q") + "]");
    DevicePanel& panel = panelOf(5);
    const QString shown = panel.name->text();
    const QString ellipsis(QChar(0x2026));
    if (shown != panel.fullName()) {
        // The ellipsis ends the text logically (a joiner before it keeps an Arabic letter's form).
        ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
        QString kept = shown.chopped(1);
        if (kept.endsWith(QChar(0x200D)))
            kept.chop(1);
        EXPECT_TRUE(panel.fullName().startsWith(kept)) << shown.toStdString();
    }
    if (GetParam().kept) {
        EXPECT_TRUE(panel.fullName().contains(QChar(GetParam().kept)));
    }
    for (const char16_t control : {u'\u202E', u'\u2067', u'\u202B'})
        EXPECT_FALSE(panel.fullName().contains(QChar(control)));

    // Where its ink is: right of the panel's edge and left of the first tile.
    const QImage image = panel.name->grab().toImage();
    const QColor background = window->ScrollBox->viewport()->palette().color(QPalette::Window);
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (contrastRatio(image.pixelColor(x, y), background) > 1.5) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0) << "nothing of the name is drawn";
    const qreal scale = image.devicePixelRatio();
    EXPECT_LT(panel.name->x() + right / scale, panel.knx.grey->x());
    EXPECT_LT(panel.name->x() + left / scale, panel.name->x() + 20);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceNames,
    ::testing::Values(NameCase{"LatinLong", "Verwaltungsgebaeude Nord, Technikzentrale im dritten Untergeschoss", 0},
                      NameCase{"Arabic",
                               "\u0645\u0628\u0646\u0649 \u0627\u0644\u0625\u062f\u0627\u0631\u0629 "
                               "\u0627\u0644\u0631\u0626\u064a\u0633\u064a \u0641\u064a \u0648\u0633\u0637 "
                               "\u0627\u0644\u0645\u062f\u064a\u0646\u0629 \u0627\u0644\u0642\u062f\u064a\u0645\u0629",
                               0},
                      NameCase{"PersianWithNonJoiner",
                               "\u0633\u0627\u062e\u062a\u0645\u0627\u0646 \u0645\u06cc\u200c\u0631\u0648\u062f",
                               u'\u200C'},
                      NameCase{"EmojiWithJoiner", "Office \U0001F468\u200D\U0001F4BB room", u'\u200D'},
                      NameCase{"BidiOverride", "abc\u202Edef \u2067ghi\u2069 \u202Bjkl", 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace linkvane::ui::test
