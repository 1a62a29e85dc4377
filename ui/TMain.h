#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/TunnelControl.h"
#include "service/TunnelView.h"

class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace linkvane::ui {

class DeviceListView;
class DevicePanel;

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

    // The hidden diagnostic memo keeps this many of its newest lines: it is never read
    // back, and a window that stays signed in for days must not grow with it.
    static constexpr int kMemoLines = 1000;

    // The controls of the form.
    QPlainTextEdit* Memo1 = nullptr;
    QScrollArea* ScrollBox = nullptr;
    QFrame* LoginPanel = nullptr;
    QLineEdit* UsernameEdit = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* ConnectButton = nullptr;
    // Shown while a sign-in is under way, in the error line's place; Esc does the same.
    QPushButton* CancelButton = nullptr;
    // Under "Login failed.": what to check.
    QLabel* HintLabel = nullptr;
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

    // The device list, and its panels in the order of the list.
    DeviceListView& deviceList() const { return *deviceList_; }
    QList<DevicePanel*> devicePanels() const;
    // The line shown in place of the panels of an account without devices, or none.
    QLabel* noDevicesLine() const;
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
    void showSignIn() override;
    void signInEnded(const service::SignInResult& result) override;
    // Closes every tunnel, forgets the list and the password, and shows the sign-in form
    // (the list's menu, Ctrl+Shift+L).
    void signOut();

protected:
    // Asks the desktop to draw the person's attention to the window (QApplication::alert).
    virtual void askForAttention();
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showOpenTunnelsInTitle();
    // Shift+F10: the menu of the focused control, as the Menu key opens it.
    void openMenuOfFocus();
    void createForm();
    void startRefreshing();
    // The window's minimum size holds one whole panel and the sign-in form.
    void keepAPanelInView();
    // The list fills the window above the refresh line, when that is shown.
    void placeDeviceList();

    // Made before the form and closed (closeAll) while the form still stands.
    service::TunnelControl control_;
    DeviceListView* deviceList_ = nullptr;
    QLabel* refreshLabel_ = nullptr;
    // The whole line, which refreshLabel_ shows elided to the window's width.
    QString refreshText_;
    QTimer* refreshTimer_ = nullptr;
};

} // namespace linkvane::ui
