#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace linkvane::ui {

namespace {
constexpr int kWindowFontPixels = 13;
}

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

QFont panelLabelFont(int n, int dpi)
{
    QFont font(uiFontFamily());
    font.setPointSize(n / (dpi > 0 ? dpi : 96));
    return font;
}

} // namespace linkvane::ui
