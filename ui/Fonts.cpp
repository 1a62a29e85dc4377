#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace linkvane::ui {

namespace {
constexpr int kWindowFontPixels = 13;
constexpr int kDesignDpi = 96;
} // namespace

QString uiFontFamily()
{
    static const QString family = [] {
        const QString wanted = QStringLiteral("Segoe UI");
        // Asked for by name, a missing family would be replaced silently by some other.
        if (QFontDatabase::families().contains(wanted, Qt::CaseInsensitive))
            return wanted;
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont windowFont()
{
    QFont font(uiFontFamily());
    font.setPixelSize(kWindowFontPixels);
    return font;
}

QFont panelLabelFont(int n, int logicalDpi)
{
    // The point size at 96 pixels per inch, held at the pixels it has there: the platform
    // then scales it with the window, as it does every position and size.
    const int points = n / kDesignDpi;
    QFont font(uiFontFamily());
    font.setPointSizeF(points * double(kDesignDpi) / (logicalDpi > 0 ? logicalDpi : kDesignDpi));
    return font;
}

PanelFonts panelFonts(int logicalDpi)
{
    return {panelLabelFont(kNameFontN, logicalDpi), panelLabelFont(kSerialFontN, logicalDpi),
            panelLabelFont(kStatusFontN, logicalDpi), panelLabelFont(kPortFontN, logicalDpi)};
}

} // namespace linkvane::ui
