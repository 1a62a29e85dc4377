#pragma once

#include <QString>

#include <string>

namespace linkvane::ui {

// Text from outside (a device's name, a failure reason) as one plain line for a widget:
// control characters and line or paragraph separators become spaces, and characters that
// would reorder or hide the text around them (bidirectional controls, zero-width
// characters) become U+FFFD, a visible mark.
QString plainLine(const std::string& utf8);

// A plain line as a tool tip that Qt shows as it is, never as rich text (an empty text
// gives no tool tip).
QString plainToolTip(const QString& line);

} // namespace linkvane::ui
