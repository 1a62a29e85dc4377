#include "ui/PlainText.h"

#include <QTextDocument>
#include <algorithm>

namespace linkvane::ui {

namespace {

bool breaksTheLine(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The bidirectional embedding, override and isolate controls, each of which can reorder
// the text after it up to the end of the line, and the invisible characters that join or
// shape nothing (a zero-width space, a word joiner, a byte-order mark), which only make two
// different names look alike. Joiners, non-joiners and the direction marks stay: they
// shape or place only the characters beside them, and Persian words and emoji sequences
// need them.
bool reordersOrHides(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200B || (c >= 0x2060 && c <= 0x2064)
        || c == 0xFEFF;
}

// A noncharacter, which no text from outside has a use for; Qt's documents take two of them
// (U+FDD0, U+FDD1) for the start and end of a frame, which would break a tool tip's line.
bool isNoncharacter(char32_t c)
{
    return QChar::isNonCharacter(c);
}

bool runsRightToLeft(char32_t c)
{
    const QChar::Direction direction = QChar::direction(c);
    return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
}

} // namespace

QString plainLine(const std::string& utf8)
{
    QString line;
    const QList<uint> characters = QString::fromStdString(utf8).toUcs4();
    line.reserve(characters.size());
    for (const uint c : characters) {
        if (breaksTheLine(c))
            line += QLatin1Char(' ');
        else if (reordersOrHides(c) || isNoncharacter(c))
            line += QChar(QChar::ReplacementCharacter);
        else
            line += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    }
    return line;
}

QString isolated(const QString& text)
{
    const QList<uint> characters = text.toUcs4();
    if (std::none_of(characters.begin(), characters.end(), [](uint c) { return runsRightToLeft(c); }))
        return text;
    // First strong isolate ... pop directional isolate.
    return QChar(0x2068) + text + QChar(0x2069);
}

QString plainToolTip(const QString& line)
{
    return line.isEmpty() ? QString() : Qt::convertFromPlainText(line, Qt::WhiteSpaceNormal);
}

} // namespace linkvane::ui
