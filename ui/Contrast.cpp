#include "ui/Contrast.h"

#include <algorithm>
#include <cmath>

namespace linkvane::ui {

namespace {

double relativeLuminance(const QColor& colour)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor mix(const QColor& from, const QColor& to, double share)
{
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    const auto channel = [share](double x, double y) { return x + (y - x) * share; };
    return QColor::fromRgbF(static_cast<float>(channel(a.redF(), b.redF())),
                            static_cast<float>(channel(a.greenF(), b.greenF())),
                            static_cast<float>(channel(a.blueF(), b.blueF())));
}

// The lightest share of the text colour over the background that stands out enough: an
// edge as quiet as it can be while it can still be seen.
QColor quietestEdge(const QColor& background, const QColor& text)
{
    for (int tenths = 3; tenths < 10; ++tenths) {
        const QColor edge = mix(background, text, tenths / 10.0);
        if (contrastRatio(edge, background) >= kOutlineContrast)
            return edge;
    }
    return text;
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor failureColourOn(const QColor& background, const QColor& text)
{
    // A dark red on light backgrounds, a light one on dark backgrounds.
    for (const QColor red : {QColor(0xb7, 0x1c, 0x1c), QColor(0xff, 0x8a, 0x80)})
        if (contrastRatio(red, background) >= kTextContrast)
            return red;
    return text;
}

ListColours listColours(const QPalette& palette)
{
    ListColours colours;
    colours.background = palette.color(QPalette::Active, QPalette::Base);
    colours.text = palette.color(QPalette::Active, QPalette::Text);
    // A palette whose pair does not read (a broken theme) still gets readable text.
    if (contrastRatio(colours.text, colours.background) < kTextContrast)
        colours.text = relativeLuminance(colours.background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    colours.failure = failureColourOn(colours.background, colours.text);
    colours.tileOutline = quietestEdge(colours.background, colours.text);
    return colours;
}

} // namespace linkvane::ui
