#include "ui/TileText.h"

namespace linkvane::ui {

TileText tileText(relay::TunnelKind kind, const QString& deviceName, service::TunnelState state,
                  const QString& failure)
{
    const QString tunnel =
        (kind == relay::TunnelKind::Web ? QStringLiteral("Web tunnel of ") : QStringLiteral("KNX tunnel of ")) +
        deviceName + QStringLiteral(": ");
    if (!failure.isEmpty())
        return {tunnel + QStringLiteral("failed"), failure};
    if (state.isRequested())
        return {tunnel + QStringLiteral("requested"), QStringLiteral("press to cancel")};
    if (state.isOpen())
        return {tunnel + QStringLiteral("open on port %1").arg(state.port()), QStringLiteral("press to close")};
    return {tunnel + QStringLiteral("off"), QStringLiteral("press to open")};
}

} // namespace linkvane::ui
