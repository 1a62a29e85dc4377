#pragma once

#include <QFont>
#include <QString>

namespace linkvane::ui {

// "Segoe UI" where it is installed, else the platform's default user-interface font.
QString uiFontFamily();

// The window's font: the family above, 13 pixels high.
QFont windowFont();

// A device panel label's font: the family above at n div 96 points as they are at 96
// pixels per inch, for a window whose fonts are laid out at logicalDpi (the window's
// logicalDpiY()), so that the text keeps its size relative to the panel at every scale.
QFont panelLabelFont(int n, int logicalDpi);

// The fonts of a device panel's labels for a window whose fonts are laid out at logicalDpi;
// made once per list and shared by every panel.
struct PanelFonts {
    QFont name;
    QFont serial;
    QFont status;
    QFont port;
};
PanelFonts panelFonts(int logicalDpi);

// The numerators of the device panel labels' point sizes.
inline constexpr int kNameFontN = 1536;
inline constexpr int kSerialFontN = 1344;
inline constexpr int kStatusFontN = 1152;
inline constexpr int kPortFontN = 768;

} // namespace linkvane::ui
