#pragma once

#include <QColor>
#include <QPalette>

namespace linkvane::ui {

// WCAG 2's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// What text and lines need to be read on a background, in the terms of WCAG 2.
inline constexpr double kTextContrast = 4.5;
inline constexpr double kOutlineContrast = 3.0;

// The colours of the device list, from the palette in force: its background and text are
// one pair of the palette (its base and text colours), so that a dark or high-contrast
// theme stays readable, and the failure lines' red is one that stands out on that background.
struct ListColours {
    QColor background;
    QColor text;
    // A failure's line: red where a red can be read on the background, the text colour
    // otherwise (a high-contrast theme's own).
    QColor failure;
    // The edge drawn around each tile, so that a light tile stands out on a light list.
    QColor tileOutline;
};
ListColours listColours(const QPalette& palette);

// The same failure red for a line on another background (the window's own).
QColor failureColourOn(const QColor& background, const QColor& text);

} // namespace linkvane::ui
