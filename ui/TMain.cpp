#include "ui/TMain.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QApplication>
#include <QShortcut>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "ui/Accessibility.h"
#include "ui/Contrast.h"
#include "ui/DeviceListView.h"
#include "ui/DevicePanel.h"
#include "ui/Fonts.h"
#include "ui/PlainText.h"

namespace linkvane::ui {

namespace {

constexpr int kClientWidth = 374;
constexpr int kClientHeight = 529;

// Masks every character of the password edit as "*", whatever the platform's style uses.
class AsteriskPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

const QKeySequence kSignOutKey(Qt::CTRL | Qt::SHIFT | Qt::Key_L);

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

TMain::TMain() : TMain(Settings{}) {}

TMain::TMain(const Settings& settings)
    : control_(*this, settings.knxLocalPort, settings.webLocalPort, settings.serviceHost)
{
    control_.trustedCaFile = settings.trustedCaFile;
    installAccessibility();
    createForm();
}

TMain::~TMain()
{
    // The registry's last events still redraw devices: close it while the panels exist.
    control_.closeAll();
}

void TMain::createForm()
{
    setWindowTitle(QStringLiteral("Quelvo Linkvane"));
    resize(kClientWidth, kClientHeight);
    setFont(windowFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    // Children are stacked in the order they are made, the first at the bottom.
    deviceList_ = new DeviceListView(control_, this);
    deviceList_->setGeometry(rect());
    ScrollBox = deviceList_;

    refreshLabel_ = new QLabel(this);
    refreshLabel_->setObjectName(QLatin1String(kRefreshLineName));
    refreshLabel_->setTextFormat(Qt::PlainText);
    refreshLabel_->setContentsMargins(6, 3, 6, 3);
    refreshLabel_->setStyleSheet(
        QStringLiteral("color: %1")
            .arg(failureColourOn(face.color(QPalette::Window), face.color(QPalette::WindowText)).name()));
    refreshLabel_->hide();
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(kRefreshSeconds * 1000);
    connect(refreshTimer_, &QTimer::timeout, this, [this] { refreshDeviceList(); });
    auto* refreshKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refreshKey, &QShortcut::activated, this, [this] { refreshDeviceList(); });
    auto* signOutKey = new QShortcut(kSignOutKey, this);
    connect(signOutKey, &QShortcut::activated, this, [this] { signOut(); });
    // Ctrl+Q closes the window as its close button does, every tunnel with it.
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitKey, &QShortcut::activated, this, &QWidget::close);
    // Shift+F10 opens the focused control's menu, as the Menu key does.
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] { openMenuOfFocus(); });

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(5, 350, 300, 300);
    Memo1->setPlainText(QStringLiteral("Memo1"));
    Memo1->setMaximumBlockCount(kMemoLines);
    Memo1->hide();

    LoginPanel = new QFrame(this);
    LoginPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    LoginPanel->setLineWidth(1);
    LoginPanel->setAutoFillBackground(true);
    LoginPanel->setGeometry(0, 0, 374, 527);
    // Named before anything asks for its accessible interface, which is then made once.
    LoginPanel->setObjectName(QLatin1String(kSignInPanelName));
    LoginPanel->setAccessibleName(QStringLiteral("Sign in"));

    LoginPanel2 = new QFrame(LoginPanel);
    LoginPanel2->setFrameStyle(QFrame::NoFrame);
    LoginPanel2->setGeometry(58, 75, 242, 169);
    LoginPanel2->setMaximumSize(550, 350);

    ErrorLabel = new QLabel(LoginPanel2);
    // A reason may quote the service (a host it redirected to): plain text only.
    ErrorLabel->setTextFormat(Qt::PlainText);
    ErrorLabel->setGeometry(0, 125, 242, 44);
    // Wrapped: a reason for a failed sign-in may need the second line the label has room for.
    ErrorLabel->setWordWrap(true);
    // From the top of its room, so that the hint fits under a one-line refusal.
    ErrorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Under a refusal's one line, what to check; hidden otherwise.
    HintLabel = new QLabel(QStringLiteral("Check the user name and password."), LoginPanel2);
    HintLabel->setTextFormat(Qt::PlainText);
    HintLabel->setGeometry(0, 147, 242, 22);
    HintLabel->hide();

    // The two captions size themselves to their text (59 x 17 and 56 x 17 in Segoe UI), so
    // that a wider replacement font is not cut off.
    Label2 = new QLabel(QStringLiteral("Username"), LoginPanel2);
    Label2->setGeometry(0, 3, 59, 17);
    Label2->adjustSize();

    Label3 = new QLabel(QStringLiteral("Password"), LoginPanel2);
    Label3->setGeometry(0, 40, 56, 17);
    Label3->adjustSize();

    ConnectButton = new QPushButton(QStringLiteral("Connect"), LoginPanel2);
    ConnectButton->setGeometry(0, 74, 242, 39);
    connect(ConnectButton, &QPushButton::clicked, this, [this] { control_.ConnectButtonClick(); });

    // While a sign-in is under way it can be cancelled: the call ends at once.
    CancelButton = new QPushButton(QStringLiteral("Cancel"), LoginPanel2);
    CancelButton->setGeometry(0, 125, 242, 30);
    CancelButton->setAccessibleDescription(QStringLiteral("Stop signing in"));
    CancelButton->hide();
    connect(CancelButton, &QPushButton::clicked, this, [this] { control_.cancelSignIn(); });
    auto* cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), LoginPanel);
    cancelKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(cancelKey, &QShortcut::activated, this, [this] { control_.cancelSignIn(); });

    PasswordEdit = new QLineEdit(LoginPanel2);
    PasswordEdit->setGeometry(122, 37, 120, 25);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // The style is the edit's child; the edit forgets it when it goes.
    auto* asterisks = new AsteriskPasswordStyle;
    asterisks->setParent(PasswordEdit);
    PasswordEdit->setStyle(asterisks);
    PasswordEdit->installEventFilter(this);

    UsernameEdit = new QLineEdit(LoginPanel2);
    UsernameEdit->setGeometry(122, 0, 120, 25);
    UsernameEdit->installEventFilter(this);
    ConnectButton->installEventFilter(this);

    // Screen readers name each control of the sign-in panel.
    UsernameEdit->setAccessibleName(Label2->text());
    PasswordEdit->setAccessibleName(Label3->text());
    ConnectButton->setAccessibleName(ConnectButton->text());
    ConnectButton->setAccessibleDescription(QStringLiteral("Sign in and list the account's devices"));
    // The error label keeps its text as its name; this says what the text is.
    ErrorLabel->setAccessibleDescription(QStringLiteral("Why the last sign-in did not succeed"));
    Label2->setBuddy(UsernameEdit);
    Label3->setBuddy(PasswordEdit);

    setTabOrder(UsernameEdit, PasswordEdit);
    setTabOrder(PasswordEdit, ConnectButton);
    // A sign-in disables Connect: the focus goes on to Cancel, not round to the user name.
    setTabOrder(ConnectButton, CancelButton);
    UsernameEdit->setFocus();
    keepAPanelInView();
}

void TMain::FormClose()
{
    control_.closeAll();
}

void TMain::FormResize()
{
    const QSize outer = frameGeometry().size();
    LoginPanel->resize(outer);
    LoginPanel->move(0, 0);
    // Integer division truncates toward zero, also for a window smaller than the panel.
    LoginPanel2->move((LoginPanel->width() - LoginPanel2->width()) / 2,
                      (LoginPanel->height() - LoginPanel2->height()) / 3);
}

void TMain::UsernameEditKeyDown(int key)
{
    if (isEnter(key))
        PasswordEdit->setFocus();
}

void TMain::PasswordEditKeyDown(int key)
{
    if (!isEnter(key))
        return;
    // A disabled button (a sign-in under way) cannot take the focus: then nothing happens.
    if (!ConnectButton->isEnabled() || !ConnectButton->isVisible())
        return;
    ConnectButton->setFocus();
    ConnectButton->click();
}

bool TMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == UsernameEdit)
            UsernameEditKeyDown(key);
        else if (watched == PasswordEdit)
            PasswordEditKeyDown(key);
        else if (watched == ConnectButton && isEnter(key) && ConnectButton->isEnabled()) {
            // Enter works the focused button, as Space does.
            ConnectButton->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeDeviceList();
    FormResize();
}

void TMain::placeDeviceList()
{
    QRect list = rect();
    if (!refreshLabel_->isHidden()) {
        const int lineHeight = refreshLabel_->sizeHint().height();
        list.setBottom(list.bottom() - lineHeight);
        refreshLabel_->setGeometry(0, list.bottom() + 1, width(), lineHeight);
        // One line: the whole reason is its tool tip and its accessible description.
        const QMargins margins = refreshLabel_->contentsMargins();
        refreshLabel_->setText(refreshLabel_->fontMetrics().elidedText(refreshText_, Qt::ElideRight,
                                                                       width() - margins.left() - margins.right()));
    }
    ScrollBox->setGeometry(list);
}

void TMain::refreshDeviceList()
{
    if (LoginPanel->isHidden())
        control_.refreshList();
}

void TMain::startRefreshing()
{
    if (!refreshTimer_->isActive())
        refreshTimer_->start();
}

void TMain::setRefreshText(const std::string& text)
{
    refreshText_ = plainLine(text);
    refreshLabel_->setToolTip(plainToolTip(refreshText_));
    refreshLabel_->setAccessibleName(refreshText_);
    refreshLabel_->setVisible(!refreshText_.isEmpty());
    placeDeviceList();
}

void TMain::openMenuOfFocus()
{
    QWidget* focused = focusWidget();
    QWidget* target = focused ? focused : this;
    // Sent to the focused control, whose own menu (an edit's) comes first; the rest pass
    // it on to the window.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, target->rect().center(),
                            target->mapToGlobal(target->rect().center()));
    QCoreApplication::sendEvent(target, &event);
}

void TMain::contextMenuEvent(QContextMenuEvent* event)
{
    // The Menu key and Shift+F10 ask for the focused tile's menu, a right click for the
    // one under the mouse.
    QWidget* target = event->reason() == QContextMenuEvent::Mouse ? childAt(event->pos()) : focusWidget();
    const std::unique_ptr<QMenu> menu = contextMenuFor(target);
    if (!menu)
        return QWidget::contextMenuEvent(event);
    QPoint at = event->globalPos();
    if (event->reason() != QContextMenuEvent::Mouse && target)
        at = target->mapToGlobal(target->rect().center());
    menu->exec(at);
}

QString TMain::tunnelAddress(relay::TunnelKind kind, int port)
{
    if (kind == relay::TunnelKind::Knx)
        return QStringLiteral("127.0.0.1:%1").arg(port);
    return port == 443 ? QStringLiteral("https://127.0.0.1/") : QStringLiteral("https://127.0.0.1:%1/").arg(port);
}

std::unique_ptr<QMenu> TMain::contextMenuFor(QWidget* target)
{
    if (!LoginPanel->isHidden())
        return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    const auto* panel = target ? qobject_cast<DevicePanel*>(target->parentWidget()) : nullptr;
    const service::TQVLDevice* device = panel ? control_.findDevice(panel->devid) : nullptr;
    const std::optional<relay::TunnelKind> kind = panel ? panel->tunnelOf(target) : std::nullopt;
    if (device && kind) {
        const service::TunnelState state = device->tunnel(*kind);
        if (state.isOpen()) {
            const QString address = tunnelAddress(*kind, state.port());
            connect(menu->addAction(QStringLiteral("Copy address")), &QAction::triggered, this,
                    [address] { QGuiApplication::clipboard()->setText(address); });
            if (*kind == relay::TunnelKind::Web)
                connect(menu->addAction(QStringLiteral("Open in browser")), &QAction::triggered, this,
                        [address] { QDesktopServices::openUrl(QUrl(address)); });
            menu->addSeparator();
        }
    }
    QAction* refresh = menu->addAction(QStringLiteral("Refresh"));
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    connect(refresh, &QAction::triggered, this, [this] { refreshDeviceList(); });
    QAction* out = menu->addAction(QStringLiteral("Sign out"));
    out->setShortcut(kSignOutKey);
    connect(out, &QAction::triggered, this, [this] { signOut(); });
    return menu;
}

QList<DevicePanel*> TMain::devicePanels() const
{
    return deviceList_->panels();
}

QLabel* TMain::noDevicesLine() const
{
    return deviceList_->noDevicesLine();
}

void TMain::updateDeviceList()
{
    deviceList_->showDevices();
    keepAPanelInView();
    LoginPanel->hide();
    startRefreshing();
}

void TMain::updateDeviceState(std::int32_t devid)
{
    deviceList_->showDeviceState(devid);
    showOpenTunnelsInTitle();
}

void TMain::showOpenTunnelsInTitle()
{
    // The title bar, and the task bar with it, says which tunnels are open: it is seen
    // while another program (ETS) has the screen.
    QStringList open;
    const auto add = [&](relay::TunnelKind kind, std::optional<std::int32_t> devid, const char* label) {
        const service::TQVLDevice* device = devid ? control_.findDevice(*devid) : nullptr;
        if (device && device->tunnel(kind).isOpen())
            open << QString::fromLatin1(label) + QStringLiteral(": ") + isolated(plainLine(device->name));
    };
    add(relay::TunnelKind::Knx, control_.connectedKNXdev, "KNX");
    add(relay::TunnelKind::Web, control_.connectedWWWdev, "Web");
    const QString title = open.isEmpty() ? QStringLiteral("Quelvo Linkvane")
                                         : QStringLiteral("Quelvo Linkvane \u2014 ") + open.join(QStringLiteral(", "));
    if (windowTitle() != title)
        setWindowTitle(title);
}

void TMain::askForAttention()
{
    QApplication::alert(this);
}

void TMain::LayoutPanel(DevicePanel& panel)
{
    panel.layOut();
}

void TMain::updateDeviceListLayout()
{
    deviceList_->layOutPanels();
}

void TMain::keepAPanelInView()
{
    // Room for a whole panel and for the sign-in form, in the sizes of the current fonts.
    const QSize panel = deviceList_->sizeForOnePanel();
    const int signInWidth = LoginPanel2->width() + 20;
    const int signInHeight = LoginPanel2->height() + 40;
    setMinimumSize(std::max(panel.width(), signInWidth),
                   std::max(panel.height() + refreshLabel_->sizeHint().height(), signInHeight));
    // A hidden window that its minimum made larger hears of it only once shown: the list
    // follows the new size at once.
    placeDeviceList();
}

void TMain::tunnelTurnedOff(std::int32_t devid, relay::TunnelKind kind)
{
    deviceList_->alertTurnedOff(devid, kind);
}

void TMain::showLocalTools(std::int32_t devid, relay::TunnelKind kind, std::size_t tools)
{
    deviceList_->showLocalTools(devid, kind, tools);
}

void TMain::showTunnelFailure(std::int32_t devid, relay::TunnelKind kind, const std::string& reason)
{
    deviceList_->showTunnelFailure(devid, kind, plainLine(reason));
    // A tunnel that fails while the person works in another program (ETS): the task bar
    // entry flashes, or the window is marked urgent.
    if (!isActiveWindow())
        askForAttention();
}

void TMain::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

std::string TMain::usernameText()
{
    return UsernameEdit->text().toStdString();
}

std::string TMain::passwordText()
{
    return PasswordEdit->text().toStdString();
}

void TMain::signInEnded(const service::SignInResult& result)
{
    const bool refused = result.outcome == service::SignInResult::Outcome::Refused;
    HintLabel->setVisible(refused);
}

void TMain::setConnectEnabled(bool enabled)
{
    if (!enabled)
        HintLabel->hide();
    // A sign-in under way says so on the button, and offers Cancel beside it.
    ConnectButton->setText(enabled ? QStringLiteral("Connect") : QStringLiteral("Signing in\u2026"));
    CancelButton->setVisible(!enabled);
    // Cancel comes first: a focused Connect that is disabled hands the focus on to it.
    ConnectButton->setEnabled(enabled);
}

void TMain::signOut()
{
    if (LoginPanel->isHidden())
        control_.signOut();
}

void TMain::showSignIn()
{
    refreshTimer_->stop();
    deviceList_->forgetDevices();
    setRefreshText("");
    PasswordEdit->clear();
    setConnectEnabled(true);
    LoginPanel->show();
    LoginPanel->raise();
    PasswordEdit->setFocus(Qt::OtherFocusReason);
    showOpenTunnelsInTitle();
}

void TMain::setErrorText(const std::string& text)
{
    const QString line = plainLine(text);
    ErrorLabel->setText(line);
    // The password field, where a person retypes, says why as well; a screen reader reads
    // it with the field that now has the focus, and hears the alert at once.
    PasswordEdit->setAccessibleDescription(line);
    if (line.isEmpty() || LoginPanel->isHidden())
        return;
    PasswordEdit->setFocus(Qt::OtherFocusReason);
    PasswordEdit->selectAll();
    QAccessibleEvent alert(ErrorLabel, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void TMain::appendDiagnostic(const std::string& line)
{
    Memo1->appendPlainText(QString::fromStdString(line));
}

} // namespace linkvane::ui
