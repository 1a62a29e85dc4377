#include "ui/TileText.h"

#include "service/QVLDevice.h"

namespace linkvane::ui {

TileText tileText(int proto, const QString& deviceName, std::int32_t state, const QString& failure)
{
    const QString tunnel =
        (proto == service::kProtoWeb ? QStringLiteral("Web tunnel of ") : QStringLiteral("KNX tunnel of ")) +
        deviceName + QStringLiteral(": ");
    if (!failure.isEmpty())
        return {tunnel + QStringLiteral("failed"), failure};
    if (state == service::kTunnelRequested)
        return {tunnel + QStringLiteral("requested"), QStringLiteral("press to cancel")};
    if (state > 0)
        return {tunnel + QStringLiteral("open on port %1").arg(state), QStringLiteral("press to close")};
    return {tunnel + QStringLiteral("off"), QStringLiteral("press to open")};
}

} // namespace linkvane::ui
