#include "ui/PlainText.h"

#include <QTextDocument>

namespace linkvane::ui {

namespace {

bool breaksTheLine(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool reordersOrHides(char32_t c)
{
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069)
        || c == 0xFEFF;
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
        else if (reordersOrHides(c))
            line += QChar(QChar::ReplacementCharacter);
        else
            line += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    }
    return line;
}

QString plainToolTip(const QString& line)
{
    return line.isEmpty() ? QString() : Qt::convertFromPlainText(line, Qt::WhiteSpaceNormal);
}

} // namespace linkvane::ui
