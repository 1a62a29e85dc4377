#pragma once

#include <QString>

#include "relay/TunnelTypes.h"
#include "service/TunnelState.h"

namespace linkvane::ui {

// What a screen reader says of a tunnel tile: its name ("KNX tunnel of Office building:
// off") and its description ("press to open").
struct TileText {
    QString name;
    QString description;
};

// The tile of a tunnel of the device deviceName in that state; failure, when not empty,
// is why the last attempt to open it failed.
TileText tileText(relay::TunnelKind kind, const QString& deviceName, service::TunnelState state,
                  const QString& failure);

} // namespace linkvane::ui
