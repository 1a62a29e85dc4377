/*
 * Builds the texts of a tunnel's tile from its kind, state, failure texts and tool count. Nothing
 * is kept between calls, so a change shows only once the functions are called again.
 */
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
                  std::size_t tools, const QString& clientFailure)
{
    const QString tunnel =
        (kind == relay::TunnelKind::Web ? QStringLiteral("Web tunnel of ") : QStringLiteral("KNX tunnel of "))
        + isolated(deviceName) + QStringLiteral(": ");
    // The order of these tests sets the precedence: a failure text hides the state, and tools and
    // clientFailure count only once the tunnel is open.
    if (!failure.isEmpty())
        return {tunnel + QStringLiteral("failed"), failure, failure};
    if (state.isRequested())
        return {tunnel + QStringLiteral("requested"), QStringLiteral("press to cancel"), {}};
    if (!state.isOpen())
        return {tunnel + QStringLiteral("off"), QStringLiteral("press to open"), {}};
    QString name = tunnel + QStringLiteral("open on port %1").arg(state.port());
    if (tools > 0)
        name += QStringLiteral(", ") + toolsConnected(tools);
    // One client's failed connection leaves the tunnel open: it is news, not a failure.
    if (!clientFailure.isEmpty()) {
        const QString news = QStringLiteral("open; the last connection failed: ") + clientFailure;
        return {name, news + QStringLiteral("; press to close"), news};
    }
    // With 2 tools on port 5000 the tip repeats the name, ending "open on port 5000, 2 tools
    // connected".
    return {name, QStringLiteral("press to close"), tools > 0 ? name : QString()};
}

QString portLine(service::TunnelState state, std::size_t tools)
{
    const QString port = QString::number(state.port());
    // Port 5000 gives "5000" without tools and "5000 (2)" with two.
    return tools > 0 ? port + QStringLiteral(" (%1)").arg(tools) : port;
}

} // namespace linkvane::ui
