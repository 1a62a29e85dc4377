#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "relay/TunnelTypes.h"

class QLabel;

namespace linkvane::ui {

class ImageView;

// Tags of a device panel's children. The tens digit of an image's or port label's tag
// is 1 for the KNX tunnel and 2 for the web tunnel.
enum PanelTag : int {
    kNameTag = 1,
    kSerialTag = 2,
    kStatusTag = 3,
    kKnxGreyTag = 11,
    kKnxAnimatedTag = 12,
    kKnxColourTag = 13,
    kKnxPortTag = 14,
    kWebGreyTag = 21,
    kWebAnimatedTag = 22,
    kWebColourTag = 23,
    kWebPortTag = 24,
};

// The child's tag, 0 when it has none.
int tagOf(const QObject* child);
void setTag(QObject* child, int tag);

// One device's panel in the device list: tagged with the device id, it owns the
// eleven tagged children and calls onResize whenever its size changes.
class DevicePanel : public QFrame {
    Q_OBJECT

public:
    explicit DevicePanel(QWidget* parent = nullptr);

    std::int32_t tag = 0;
    // Whether the eleven children have been made (they are once the panel nears the view).
    bool built = false;
    std::function<void(DevicePanel&)> onResize;
    // The device's whole name and serial number as shown whole; the labels show them
    // elided to the room left of the tiles.
    QString fullName;
    QString serialText;
    // Why the panel's tunnels failed, shown in the serial number's place until the next
    // click; empty when nothing failed.
    QString failureText;

    // The last child with that tag, in the order they were made, or nullptr.
    QWidget* child(int tag) const;
    QLabel* label(int tag) const;
    ImageView* image(int tag) const;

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

private:
    std::array<QString, 2> failures_;
    std::array<std::size_t, 2> tools_{};
};

} // namespace linkvane::ui
