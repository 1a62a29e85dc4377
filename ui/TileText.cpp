#include "ui/TileText.h"

#include "ui/PlainText.h"

namespace linkvane::ui {

namespace {

QString toolsConnected(std::size_t tools)
{
    return tools == 1 ? QStringLiteral("1 tool connected") : QStringLiteral("%1 tools connected").arg(tools);
}

} // namespace

TileText tileText(relay::TunnelKind kind, const QString& deviceName, service::TunnelState state, const QString& failure,
                  std::size_t tools)
{
    const QString tunnel =
        (kind == relay::TunnelKind::Web ? QStringLiteral("Web tunnel of ") : QStringLiteral("KNX tunnel of "))
        + isolated(deviceName) + QStringLiteral(": ");
    if (!failure.isEmpty())
        return {tunnel + QStringLiteral("failed"), failure};
    if (state.isRequested())
        return {tunnel + QStringLiteral("requested"), QStringLiteral("press to cancel")};
    if (state.isOpen() && tools > 0)
        return {tunnel + QStringLiteral("open on port %1, ").arg(state.port()) + toolsConnected(tools),
                QStringLiteral("press to close")};
    if (state.isOpen())
        return {tunnel + QStringLiteral("open on port %1").arg(state.port()), QStringLiteral("press to close")};
    return {tunnel + QStringLiteral("off"), QStringLiteral("press to open")};
}

QString portLine(service::TunnelState state, std::size_t tools)
{
    const QString port = QString::number(state.port());
    return tools > 0 ? port + QStringLiteral(" (%1)").arg(tools) : port;
}

} // namespace linkvane::ui
