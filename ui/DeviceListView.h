#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QScrollArea>
#include <QSet>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "relay/TunnelTypes.h"
#include "ui/Fonts.h"

class QKeyEvent;
class QLabel;
class QLineEdit;

namespace linkvane::service {
class TunnelControl;
struct TQVLDevice;
} // namespace linkvane::service

namespace linkvane::ui {

class DevicePanel;
class ImageView;

// The device list: one panel per device of the tunnel control's list, in its order, in a
// scrolled view. Only the panels near the view get their children, so that a large account
// lists quickly; a click on a tile goes to the tunnel control.
class DeviceListView : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int kPanelHeight = 80;
    // The panels are children of groups of this many, so that painting, scrolling and
    // finding the widget under the mouse never go through thousands of siblings.
    static constexpr std::size_t kPanelsPerGroup = 64;

    DeviceListView(service::TunnelControl& control, QWidget* parent);

    // Shows the control's list as it now is: a device that stays keeps its panel, with its
    // focus, its animation and its place in the view.
    void showDevices();
    // The list as it is once the person has signed out: no panels, nothing to search.
    void forgetDevices();
    void showDeviceState(std::int32_t devid);
    void showTunnelFailure(std::int32_t devid, relay::TunnelKind kind, const QString& reason);
    void showLocalTools(std::int32_t devid, relay::TunnelKind kind, std::size_t tools);
    // Reads out that opening another tunnel turned this one off.
    void alertTurnedOff(std::int32_t devid, relay::TunnelKind kind);
    // Lays every panel out again.
    void layOutPanels();

    // The search field above the list, which shows only the devices whose name or serial
    // number holds its text (and every device with a tunnel that is not off), and the line
    // beside it that counts them.
    QLineEdit* searchField() const { return search_; }
    QLabel* matchesLine() const { return matches_; }

    // Every panel, in list order, shown or not.
    QList<DevicePanel*> panels() const;
    // The panels shown, in list order.
    const std::vector<DevicePanel*>& orderedPanels() const { return panels_; }
    DevicePanel* panelOf(std::int32_t devid) const { return panelsById_.value(devid, nullptr); }
    // The line shown in place of the panels of an account without devices, or none.
    QLabel* noDevicesLine() const { return noDevicesLabel_; }
    const PanelFonts& fonts() const { return fonts_; }
    // The least size that shows one whole panel beside the scroll bar.
    QSize sizeForOnePanel() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Shows the panels that the search field's text finds, in list order.
    void applySearch();
    bool found(const DevicePanel& panel) const;
    void placeSearchRow();
    // Takes the list's colours from the palette in force, and gives them to the panels.
    void followPalette();
    DevicePanel* createPanel(const service::TQVLDevice& device, QWidget& group);
    QWidget* groupFor(std::size_t index);
    // Puts each panel in its group and place, in list order.
    void placePanels();
    // Gives the groups and their panels the list's width.
    void sizeGroups();
    // The look of the tunnel's tile that is seen, if the panel has its children and the device its tiles.
    static ImageView* visibleLook(const DevicePanel& panel, relay::TunnelKind kind);
    void buildPanel(DevicePanel& panel);
    // Builds the panel at that place, its tiles after those of the panel before it.
    void buildInTabOrder(std::size_t index);
    void buildPanelsNearTheView();
    // Moves the focus from a tile: to the panel's other tile (left, right), to the same
    // tunnel's tile of the panel above or below, a page up or down, at the list's start or
    // end, or of the next device whose name begins with the letters typed; returns whether
    // the key was one of those.
    bool moveFocusThroughList(QWidget& tile, const QKeyEvent& event);
    bool typeAhead(std::ptrdiff_t from, const QKeyEvent& event);
    // Focuses the tile of that kind of the panel at index (or its other tile), brought into
    // view; false when the panel has no tiles.
    bool focusTileOf(std::size_t index, relay::TunnelKind kind);
    void keepFocusInView();

    service::TunnelControl& control_;
    QWidget* area_ = nullptr;
    std::vector<QWidget*> groups_;
    // Stands in the list while the account has no devices.
    QLabel* noDevicesLabel_ = nullptr;
    QHash<std::int32_t, DevicePanel*> panelsById_;
    // Every panel in list order, and those of them shown; each has its children while it
    // is near the view.
    std::vector<DevicePanel*> allPanels_;
    std::vector<DevicePanel*> panels_;
    QLineEdit* search_ = nullptr;
    QLabel* matches_ = nullptr;
    QSet<DevicePanel*> builtPanels_;
    PanelFonts fonts_;
    QString typeAheadText_;
    QElapsedTimer typeAheadClock_;
    bool movingFocus_ = false;
};

} // namespace linkvane::ui
