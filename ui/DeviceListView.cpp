#include "ui/DeviceListView.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "service/TunnelControl.h"
#include "ui/Accessibility.h"
#include "ui/DevicePanel.h"
#include "ui/ImageView.h"

namespace linkvane::ui {

DeviceListView::DeviceListView(service::TunnelControl& control, QWidget* parent)
    : QScrollArea(parent), control_(control)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAccessibleName(QStringLiteral("Devices"));
    area_ = new QWidget;
    area_->setObjectName(QLatin1String(kDeviceListName));
    area_->setAccessibleName(QStringLiteral("Devices"));
    layout_ = new QVBoxLayout(area_);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addStretch();
    setWidget(area_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildPanelsNearTheView(); });
    fonts_ = panelFonts(logicalDpiY());
}

QList<DevicePanel*> DeviceListView::panels() const
{
    return QList<DevicePanel*>(panels_.begin(), panels_.end());
}

void DeviceListView::showDevices()
{
    // The list's layout is laid out once, after all its panels have come and gone, rather
    // than once for every one of them.
    layout_->setEnabled(false);
    if (noDevicesLabel_) {
        // The disabled layout would not notice the label's end by itself.
        layout_->removeWidget(noDevicesLabel_);
        delete noDevicesLabel_;
        noDevicesLabel_ = nullptr;
    }
    fonts_ = panelFonts(logicalDpiY());
    // The panels are in the order of the list, so that Tab and screen readers go through
    // them as they are seen, top to bottom.
    QHash<std::int32_t, DevicePanel*> previous;
    previous.swap(panelsById_);
    std::vector<DevicePanel*> kept;
    panels_.clear();
    panels_.reserve(control_.devices().size());
    for (const auto& record : control_.devices()) {
        if (DevicePanel* panel = previous.take(record->id)) {
            panelsById_.insert(record->id, panel);
            panels_.push_back(panel);
            kept.push_back(panel);
        } else {
            panels_.push_back(createPanel(*record));
        }
    }
    for (DevicePanel* panel : previous) {
        // Out of the list at once; destroyed once the event that may be running on one of
        // its tiles has returned.
        layout_->removeWidget(panel);
        panel->hide();
        panel->setParent(window());
        panel->deleteLater();
    }
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        if (layout_->itemAt(static_cast<int>(i))->widget() != panels_[i]) {
            layout_->removeWidget(panels_[i]);
            layout_->insertWidget(static_cast<int>(i), panels_[i]);
        }
    }
    if (control_.devices().empty()) {
        noDevicesLabel_ = new QLabel(QStringLiteral("No devices in this account."), area_);
        noDevicesLabel_->setTextFormat(Qt::PlainText);
        noDevicesLabel_->setContentsMargins(10, 10, 10, 10);
        noDevicesLabel_->setFont(fonts_.status);
        layout_->insertWidget(0, noDevicesLabel_);
        noDevicesLabel_->show();
    }
    layout_->setEnabled(true);
    layout_->activate();
    for (DevicePanel* panel : kept) {
        if (const service::TQVLDevice* device = control_.findDevice(panel->devid)) {
            panel->setDeviceTexts(*device);
            panel->showState(*device);
            panel->layOut();
        }
    }
    buildPanelsNearTheView();
}

QSize DeviceListView::sizeForOnePanel() const
{
    // A serial number, the two tiles and the scroll bar, in the sizes of the current fonts.
    const int serialWidth = QFontMetrics(fonts_.serial).horizontalAdvance(QStringLiteral("ABCDE-12345-FGHIJ"));
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int frames = 2 * frameWidth() + 2;
    return {10 + serialWidth + 20 + 2 * 50 + 30 + scrollBar + frames, kPanelHeight + frames};
}

DevicePanel* DeviceListView::createPanel(const service::TQVLDevice& device)
{
    auto* panel = new DevicePanel(device.id, area_);
    panel->setFixedHeight(kPanelHeight);
    // Above the stretch that keeps the panels at the top.
    layout_->insertWidget(layout_->count() - 1, panel);
    panelsById_.insert(device.id, panel);
    panel->resize(viewport()->width(), kPanelHeight);
    panel->setDeviceTexts(device);
    panel->show();
    return panel;
}

void DeviceListView::buildPanelsNearTheView()
{
    // A large account has thousands of panels: only those within a view's height of what is
    // seen get their children (and keep them), so that memory and the time to list stay
    // small; scrolling, Tab (which scrolls to the focused tile) and resizing build more.
    if (panels_.empty())
        return;
    const int seen = viewport()->height();
    const int top = verticalScrollBar()->value();
    const auto first = static_cast<std::size_t>(std::max(0, (top - seen) / kPanelHeight));
    const auto last = std::min(panels_.size() - 1, static_cast<std::size_t>((top + 2 * seen) / kPanelHeight + 1));
    for (std::size_t i = first; i <= last; ++i) {
        if (panels_[i]->built())
            continue;
        buildPanel(*panels_[i]);
        // Tab goes through the tiles in list order, whichever panels were built first.
        QWidget* before = area_;
        for (std::size_t j = i; j-- > 0;)
            if (panels_[j]->built()) {
                before = panels_[j]->web.colour;
                break;
            }
        for (const TunnelTiles* column : {&panels_[i]->knx, &panels_[i]->web})
            for (ImageView* look : column->looks()) {
                QWidget::setTabOrder(before, look);
                before = look;
            }
    }
}

void DeviceListView::buildPanel(DevicePanel& panel)
{
    const service::TQVLDevice* device = control_.findDevice(panel.devid);
    if (!device)
        return;
    panel.build(fonts_);
    for (relay::TunnelKind kind : {relay::TunnelKind::Knx, relay::TunnelKind::Web})
        for (ImageView* look : panel.tiles(kind).looks()) {
            connect(look, &ImageView::clicked, this, [this, &panel, kind] {
                panel.clearFailures();
                control_.ButtonClick(panel.devid, kind);
            });
            // Page and Home/End keys move the focus through the list (the scroll area would
            // only scroll the view and leave the focus behind).
            look->installEventFilter(this);
        }
    panel.showState(*device);
    panel.layOut();
}

void DeviceListView::showDeviceState(std::int32_t devid)
{
    const service::TQVLDevice* device = control_.findDevice(devid);
    if (DevicePanel* panel = panelOf(devid); panel && device)
        panel->showState(*device);
}

void DeviceListView::alertTurnedOff(std::int32_t devid, relay::TunnelKind kind)
{
    DevicePanel* panel = panelOf(devid);
    if (!panel || !panel->built())
        return;
    // The focus is on the tile just clicked: the tile turned off is read out as an alert
    // ("Web tunnel of Office: off").
    QAccessibleEvent alert(panel->tiles(kind).grey, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void DeviceListView::showLocalTools(std::int32_t devid, relay::TunnelKind kind, std::size_t tools)
{
    if (DevicePanel* panel = panelOf(devid)) {
        panel->setTools(kind, tools);
        showDeviceState(devid);
    }
}

void DeviceListView::showTunnelFailure(std::int32_t devid, relay::TunnelKind kind, const QString& reason)
{
    if (DevicePanel* panel = panelOf(devid)) {
        panel->setFailure(kind, reason);
        showDeviceState(devid);
    }
}

bool DeviceListView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && moveFocusThroughList(*static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QScrollArea::eventFilter(watched, event);
}

bool DeviceListView::moveFocusThroughList(QWidget& tile, int key)
{
    const auto* from = qobject_cast<DevicePanel*>(tile.parentWidget());
    const auto at = std::find(panels_.begin(), panels_.end(), from);
    const std::optional<relay::TunnelKind> kind = from ? from->tunnelOf(&tile) : std::nullopt;
    if (at == panels_.end() || !kind)
        return false;
    const auto count = static_cast<std::ptrdiff_t>(panels_.size());
    const std::ptrdiff_t page = std::max(1, viewport()->height() / kPanelHeight);
    const std::ptrdiff_t index = at - panels_.begin();
    std::ptrdiff_t target = index;
    if (key == Qt::Key_PageDown)
        target = std::min(count - 1, index + page);
    else if (key == Qt::Key_PageUp)
        target = std::max<std::ptrdiff_t>(0, index - page);
    else if (key == Qt::Key_Home)
        target = 0;
    else if (key == Qt::Key_End)
        target = count - 1;
    else
        return false;
    // Towards the key's direction, the first panel from there whose tiles can be used; an
    // offline device's have none.
    const std::ptrdiff_t step = target >= index ? -1 : 1;
    for (std::ptrdiff_t i = target; i != index + step && i >= 0 && i < count; i += step) {
        DevicePanel& panel = *panels_[static_cast<std::size_t>(i)];
        ensureWidgetVisible(&panel, 0, 0);
        buildPanelsNearTheView();
        if (panel.built())
            for (ImageView* look : panel.tiles(*kind).looks())
                if (!look->isHidden()) {
                    look->setFocus(Qt::OtherFocusReason);
                    return true;
                }
        if (i == index)
            break;
    }
    return true;
}

void DeviceListView::layOutPanels()
{
    // Each panel also lays itself out when it is built and whenever its size changes (the
    // window resized, a scroll bar come or gone): nothing runs on a clock.
    for (DevicePanel* panel : panels_)
        panel->layOut();
}

void DeviceListView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    buildPanelsNearTheView();
}

} // namespace linkvane::ui
