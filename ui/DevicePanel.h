#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "relay/TunnelTypes.h"
#include "service/QVLDevice.h"
#include "ui/Fonts.h"

class QLabel;

namespace linkvane::ui {

class ImageView;

// A tunnel's tile in its three looks, of which one is seen at a time, and the line
// beneath it.
struct TunnelTiles {
    // Off: a click opens the tunnel.
    ImageView* grey = nullptr;
    // Requested: a click cancels it.
    ImageView* animated = nullptr;
    // Open: a click closes it.
    ImageView* colour = nullptr;
    // The port (and the tools using it) while open, "failed" after a failure.
    QLabel* port = nullptr;

    std::array<ImageView*, 3> looks() const { return {grey, animated, colour}; }
    bool hasLook(const QObject* widget) const;
};

// One device's panel in the device list: its name, serial number, status and the tiles of
// its two tunnels. A panel is made for every device; its children are made by build(),
// once it nears the view, and it lays them out whenever its size changes.
class DevicePanel : public QFrame {
    Q_OBJECT

public:
    DevicePanel(std::int32_t devid, QWidget* parent);

    const std::int32_t devid;

    void build(const PanelFonts& fonts);
    bool built() const { return name != nullptr; }
    // Lets go of the children (a panel far from the view needs none); build() makes them
    // again. The failures and tool counts stay with the panel.
    void release();

    QLabel* name = nullptr;
    QLabel* serial = nullptr;
    QLabel* status = nullptr;
    TunnelTiles knx;
    TunnelTiles web;

    TunnelTiles& tiles(relay::TunnelKind kind) { return kind == relay::TunnelKind::Web ? web : knx; }
    const TunnelTiles& tiles(relay::TunnelKind kind) const { return kind == relay::TunnelKind::Web ? web : knx; }
    // The tunnel whose tile, in any look, the widget is; none for any other widget.
    std::optional<relay::TunnelKind> tunnelOf(const QObject* widget) const;

    // The device's name and serial number as the list now has them, whole; the labels
    // show them elided to the room left of the tiles.
    void setDeviceTexts(const service::TQVLDevice& device);
    const QString& fullName() const { return fullName_; }
    const QString& serialText() const { return serialText_; }
    // Shows the device's state: its status, or its tiles, their lines and failures.
    void showState(const service::TQVLDevice& device);
    // Places the children for the panel's width.
    void layOut();

    // Why a tunnel could not be opened, shown until the next click on the panel; empty
    // when nothing failed.
    QString failure(relay::TunnelKind kind) const;
    void setFailure(relay::TunnelKind kind, const QString& reason);
    void clearFailures();
    // The local tools using a tunnel, as last reported.
    std::size_t tools(relay::TunnelKind kind) const;
    void setTools(relay::TunnelKind kind, std::size_t tools);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::vector<QWidget*> ownChildren() const;
    // A failure line's look: the list's failure colour.
    QString failureStyle() const;
    // clientFailure: the tunnel's news of a local client's failed connection, if any.
    void showTiles(relay::TunnelKind kind, service::TunnelState state, const QString& clientFailure);
    // The line in the serial number's place that says why the panel's tunnels failed;
    // none when text is empty.
    void showFailureLine(const QString& text);
    // The name and the serial line (or the failure in its place), elided to their room.
    void showTexts();

    QString fullName_;
    QString serialText_;
    QString failureText_;
    std::array<QString, 2> failures_;
    std::array<std::size_t, 2> tools_{};
};

} // namespace linkvane::ui
