#pragma once

#include <QHash>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/TunnelControl.h"
#include "service/TunnelView.h"
#include "ui/Fonts.h"

class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace linkvane::ui {

class DevicePanel;
class ImageView;

// The program's one window: the sign-in panel over the device list. It owns the tunnel
// control, is its view, and hands it the sign-in and every click on a tunnel image.
class TMain : public QWidget, public service::TunnelView {
    Q_OBJECT

public:
    struct Settings {
        int knxLocalPort = service::TunnelControl::kDefaultKnxPort;
        int webLocalPort = service::TunnelControl::kDefaultWebPort;
        std::string serviceHost = service::defaultServiceHost();
        std::string trustedCaFile;
    };

    TMain();
    explicit TMain(const Settings& settings);
    ~TMain() override;

    // The window's tunnel control: the sign-in, the devices and their tunnels.
    service::TunnelControl& control() { return control_; }
    const service::TunnelControl& control() const { return control_; }

    // The controls of the form.
    QPlainTextEdit* Memo1 = nullptr;
    QScrollArea* ScrollBox = nullptr;
    QFrame* LoginPanel = nullptr;
    QLineEdit* UsernameEdit = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* ConnectButton = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* ErrorLabel = nullptr;
    QFrame* LoginPanel2 = nullptr;

    void FormClose();
    void FormResize();
    void UsernameEditKeyDown(int key);
    void PasswordEditKeyDown(int key);

    // The device list view.
    void updateDeviceList() override;
    void updateDeviceState(std::int32_t devid) override;
    void LayoutPanel(DevicePanel& panel);
    void updateDeviceListLayout();

    // The device panels, in the order of the list.
    QList<DevicePanel*> devicePanels() const;
    // The line shown in place of the panels of an account without devices, or none.
    QLabel* noDevicesLine() const { return noDevicesLabel_; }
    // The line under the list that says why the last refresh failed; hidden otherwise.
    QLabel* refreshLine() const { return refreshLabel_; }

    // While the list is shown, it is asked for again this often, and on F5.
    static constexpr int kRefreshSeconds = 60;
    // Asks the service for the list again (F5, the list's menu, and every minute).
    void refreshDeviceList();
    // The context menu for a widget of the window: an open tunnel's tile has "Copy address"
    // (and the web tunnel's "Open in browser"); the list has "Refresh". None on the sign-in form.
    std::unique_ptr<QMenu> contextMenuFor(QWidget* target);
    // Where a local tool reaches an open tunnel: 127.0.0.1:PORT for KNX, https://127.0.0.1/
    // (with the port when it is not 443) for the web interface.
    static QString tunnelAddress(relay::TunnelKind kind, int port);

    // The rest of the tunnel control's view.
    std::string usernameText() override;
    std::string passwordText() override;
    void setConnectEnabled(bool enabled) override;
    void setErrorText(const std::string& text) override;
    void appendDiagnostic(const std::string& line) override;
    void showTunnelFailure(std::int32_t devid, relay::TunnelKind kind, const std::string& reason) override;
    void tunnelTurnedOff(std::int32_t devid, relay::TunnelKind kind) override;
    void showLocalTools(std::int32_t devid, relay::TunnelKind kind, std::size_t tools) override;
    void setRefreshText(const std::string& text) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createForm();
    DevicePanel* findPanel(std::int32_t devid) const;
    DevicePanel* createPanel(const service::TQVLDevice& device);
    void buildPanel(DevicePanel& panel);
    void buildPanelsNearTheView();
    void showColumn(DevicePanel& panel, relay::TunnelKind kind, service::TunnelState state, const QString& deviceName);
    void imageClicked(DevicePanel& panel, ImageView& image);
    // The line in the serial number's place that says why the panel's tunnels failed;
    // hidden when text is empty.
    void showFailureLine(DevicePanel& panel, const QString& text);
    // The name and the serial line (or the failure in its place), elided to their room.
    void showPanelTexts(DevicePanel& panel);
    // A kept panel shows its device's name, serial and state as the list now has them.
    void showDeviceTexts(DevicePanel& panel);
    void startRefreshing();
    // Moves the focus from a tile to the same tunnel's tile a page up or down, or at the
    // list's start or end; returns whether the key was one of those.
    bool moveFocusThroughList(QWidget& tile, int key);
    // The window's minimum size holds one whole panel and the sign-in form.
    void keepAPanelInView();
    // The list fills the window above the refresh line, when that is shown.
    void placeDeviceList();

    // Made before the form and closed (closeAll) while the form still stands.
    service::TunnelControl control_;
    QWidget* deviceListArea_ = nullptr;
    QVBoxLayout* deviceListLayout_ = nullptr;
    // Stands in the list while the account has no devices.
    QLabel* noDevicesLabel_ = nullptr;
    QLabel* refreshLabel_ = nullptr;
    // The whole line, which refreshLabel_ shows elided to the window's width.
    QString refreshText_;
    QTimer* refreshTimer_ = nullptr;
    QHash<std::int32_t, DevicePanel*> panelsById_;
    // The panels in list order; each gets its children once it comes near the view.
    std::vector<DevicePanel*> panels_;
    PanelFonts panelFonts_;
};

} // namespace linkvane::ui
