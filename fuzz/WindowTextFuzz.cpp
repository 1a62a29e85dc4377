// The window's text from outside (a device's name, a serial number, a failure reason): one
// line, character for character, with no character that breaks it, reorders the text after
// it, hides itself or is a noncharacter, and every other one (joiners, non-joiners and
// direction marks among them) where it was; the same line again when it goes through once
// more; right-to-left text set apart by an isolate that is closed again, in a tile's name
// too; and a tool tip whose text, as a screen reader gets it, is the line (but for its
// white space).
#include <QTextDocument>
#include <algorithm>
#include <string>

#include "FuzzCheck.h"
#include "ui/PlainText.h"
#include "ui/TileText.h"

using namespace linkvane;

namespace {

constexpr char32_t kFirstStrongIsolate = 0x2068;
constexpr char32_t kPopDirectionalIsolate = 0x2069;

bool breaksTheLine(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The embedding, override and isolate controls (LRE, RLE, PDF, LRO, RLO, LRI, RLI, FSI, PDI).
bool isBidiControl(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A zero-width space, a word joiner or an invisible operator, a byte order mark.
bool hidesItself(char32_t c)
{
    return c == 0x200B || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

// U+FDD0 to U+FDEF and the last two code points of every plane.
bool isNoncharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

bool runsRightToLeft(char32_t c)
{
    const QChar::Direction direction = QChar::direction(c);
    return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
}

// Each pop directional isolate closes a first-strong isolate before it, none is left open,
// and there is no other bidirectional control.
bool isolatesBalanced(const QList<uint>& text)
{
    int open = 0;
    for (const uint c : text) {
        if (c == kFirstStrongIsolate)
            ++open;
        else if (c == kPopDirectionalIsolate)
            --open;
        else if (isBidiControl(c))
            return false;
        if (open < 0)
            return false;
    }
    return open == 0;
}

QString withoutSpaces(QString text)
{
    text.removeIf([](QChar c) { return c.isSpace(); });
    return text;
}

void checkLine(const std::string& input, const QString& line)
{
    const QList<uint> in = QString::fromStdString(input).toUcs4();
    const QList<uint> out = line.toUcs4();
    fuzz::require(line.size() <= static_cast<qsizetype>(input.size()), "the line is no longer than its UTF-8");
    fuzz::require(out.size() == in.size(), "one character comes out for each that goes in");
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char32_t c = in[i];
        if (breaksTheLine(c))
            fuzz::require(out[i] == ' ', "a control character or separator becomes a space");
        else if (isBidiControl(c) || hidesItself(c) || isNoncharacter(c))
            fuzz::require(out[i] == QChar::ReplacementCharacter, "a reordering, hiding or noncharacter is marked");
        else
            fuzz::require(out[i] == c, "every other character, joiners and marks too, stays where it was");
        fuzz::require(out[i] < 0xD800 || out[i] > 0xDFFF, "no lone surrogate comes out");
    }
    fuzz::require(ui::plainLine(line.toStdString()) == line, "a plain line stays as it is");
}

void checkIsolated(const QString& line)
{
    const QList<uint> characters = line.toUcs4();
    const QString set = ui::isolated(line);
    if (std::any_of(characters.begin(), characters.end(), [](uint c) { return runsRightToLeft(c); }))
        fuzz::require(set.size() == line.size() + 2 && set.front() == QChar(kFirstStrongIsolate)
                          && set.back() == QChar(kPopDirectionalIsolate) && set.mid(1, line.size()) == line,
                      "right-to-left text is set apart whole");
    else
        fuzz::require(set == line, "a line with nothing right to left stays as it is");
    fuzz::require(isolatesBalanced(set.toUcs4()), "the isolate is closed and no other control is in it");

    // A tile's name puts the device's name in a sentence, and its reason after it.
    const ui::TileText tile =
        ui::tileText(relay::TunnelKind::Knx, line, service::TunnelState::openOn(3671), line, 2, line);
    fuzz::require(isolatesBalanced(tile.name.toUcs4()), "a tile's name holds the isolate closed");
}

void checkToolTip(const QString& line)
{
    const QString toolTip = ui::plainToolTip(line);
    fuzz::require(line.isEmpty() == toolTip.isEmpty(), "only an empty line gives no tool tip");
    if (line.isEmpty())
        return;
    // As the window's accessibility reads a label's tool tip. Rich text runs white space
    // together, which the tool tip may; every other character must come through as it is,
    // none taken as markup.
    QTextDocument document;
    document.setHtml(toolTip);
    fuzz::require(withoutSpaces(document.toPlainText()) == withoutSpaces(line), "the tool tip's text is the line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(fuzz::asText(data, size));
    const QString line = ui::plainLine(input);
    checkLine(input, line);
    checkIsolated(line);
    checkToolTip(line);
    return 0;
}
