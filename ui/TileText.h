#pragma once

#include <QString>
#include <cstdint>

namespace linkvane::ui {

// What a screen reader says of a tunnel tile: its name ("KNX tunnel of Office building:
// off") and its description ("press to open").
struct TileText {
    QString name;
    QString description;
};

// The tile of a tunnel of kind proto (1 KNX, 2 web) of the device deviceName, in state
// (0 off, -1 requested, above 0 open on that port); failure, when not empty, is why the
// last attempt to open it failed.
TileText tileText(int proto, const QString& deviceName, std::int32_t state, const QString& failure);

} // namespace linkvane::ui
