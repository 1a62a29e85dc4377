#pragma once

#include <QString>

#include <string>

namespace linkvane::ui {

// Text from outside (a device's name, a failure reason) as one plain line for a widget:
// control characters and line or paragraph separators become spaces, and the characters
// that would reorder the text after them (the bidirectional embedding, override and
// isolate controls) or that join nothing and show nothing (a zero-width space, a word
// joiner) become U+FFFD, a visible mark, as do noncharacters. What a script needs stays:
// joiners and non-joiners, direction marks.
QString plainLine(const std::string& utf8);

// A plain line that runs right to left in part, set apart (a first-strong isolate) so that
// it cannot reorder the text it is put in; any other line as it is.
QString isolated(const QString& text);

// A plain line as a tool tip that Qt shows as it is, never as rich text (an empty text
// gives no tool tip).
QString plainToolTip(const QString& line);

} // namespace linkvane::ui
