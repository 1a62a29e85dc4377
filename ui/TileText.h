#pragma once

#include <QString>
#include <cstddef>

#include "relay/TunnelTypes.h"
#include "service/TunnelState.h"

namespace linkvane::ui {

// What a screen reader says of a tunnel tile: its name ("KNX tunnel of Office building:
// off") and its description ("press to open"); and its tool tip (plain text, empty for
// none).
struct TileText {
    QString name;
    QString description;
    QString toolTip;
};

// The tile of a tunnel of the device deviceName in that state, with tools local tools
// using it while it is open; failure, when not empty, is why the last attempt to open it
// failed; clientFailure, when not empty, why the latest local client's connection through
// the open tunnel failed.
TileText tileText(relay::TunnelKind kind, const QString& deviceName, service::TunnelState state, const QString& failure,
                  std::size_t tools = 0, const QString& clientFailure = {});

// The line under an open tile: its port, and how many local tools use it when any do.
QString portLine(service::TunnelState state, std::size_t tools);

} // namespace linkvane::ui
