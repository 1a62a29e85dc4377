#include "ui/DeviceListView.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "service/TunnelControl.h"
#include "ui/Accessibility.h"
#include "ui/Contrast.h"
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
    followPalette();
    setAccessibleName(QStringLiteral("Devices"));
    area_ = new QWidget;
    area_->setObjectName(QLatin1String(kDeviceListName));
    area_->setAccessibleName(QStringLiteral("Devices"));
    area_->installEventFilter(this);
    setWidget(area_);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Search by name or serial number"));
    search_->setAccessibleName(QStringLiteral("Search devices"));
    search_->setClearButtonEnabled(true);
    search_->installEventFilter(this);
    connect(search_, &QLineEdit::textChanged, this, [this] { applySearch(); });
    matches_ = new QLabel(this);
    matches_->setTextFormat(Qt::PlainText);
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    findKey->setContext(Qt::WindowShortcut);
    connect(findKey, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
    search_->hide();
    matches_->hide();
    placeSearchRow();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        buildPanelsNearTheView();
        keepFocusInView();
    });
    fonts_ = panelFonts(logicalDpiY());
}

void DeviceListView::followPalette()
{
    // The list's background and its labels' text are one pair of the palette, whatever
    // the theme: the base colour that views are drawn on, and the text drawn on it.
    const ListColours colours = listColours(QApplication::palette(this));
    QPalette list = palette();
    list.setColor(QPalette::Window, colours.background);
    list.setColor(QPalette::WindowText, colours.text);
    setPalette(list);
}

void DeviceListView::changeEvent(QEvent* event)
{
    QScrollArea::changeEvent(event);
    // The desktop's theme changed: the palette set here would otherwise keep the old colours.
    if (event->type() == QEvent::ApplicationPaletteChange)
        followPalette();
}

QList<DevicePanel*> DeviceListView::panels() const
{
    return QList<DevicePanel*>(allPanels_.begin(), allPanels_.end());
}

bool DeviceListView::found(const DevicePanel& panel) const
{
    const QString text = search_->text().trimmed();
    if (text.isEmpty())
        return true;
    // A device whose tunnel is open or asked for stays in view, so that what is open is
    // always found.
    if (const service::TQVLDevice* device = control_.findDevice(panel.devid);
        device && (!device->knx_con.isOff() || !device->www_con.isOff()))
        return true;
    QString serial = panel.serialText();
    serial.remove(QLatin1Char('-'));
    QString wanted = text;
    return panel.fullName().contains(text, Qt::CaseInsensitive)
        || panel.serialText().contains(text, Qt::CaseInsensitive)
        || serial.contains(wanted.remove(QLatin1Char('-')), Qt::CaseInsensitive);
}

void DeviceListView::applySearch()
{
    std::vector<DevicePanel*> shown;
    shown.reserve(allPanels_.size());
    for (DevicePanel* panel : allPanels_) {
        if (found(*panel)) {
            shown.push_back(panel);
        } else if (!panel->isHidden()) {
            builtPanels_.remove(panel);
            panel->release();
            panel->hide();
        }
    }
    panels_.swap(shown);
    placePanels();
    const bool searching = !search_->text().trimmed().isEmpty();
    matches_->setText(searching ? QStringLiteral("%1 of %2").arg(panels_.size()).arg(allPanels_.size()) : QString());
    search_->setAccessibleDescription(searching ? QStringLiteral("%1 devices found").arg(panels_.size()) : QString());
    placeSearchRow();
    buildPanelsNearTheView();
}

void DeviceListView::placeSearchRow()
{
    // The row lies in the margin above the scrolled view: the list keeps its place in the
    // window, and only its view is lower.
    // Until a list is shown (the sign-in form lies over the view) there is nothing to search.
    const int height = search_->isHidden() ? 0 : search_->sizeHint().height();
    const int frame = frameWidth();
    const int matchesWidth = matches_->text().isEmpty() ? 0 : matches_->sizeHint().width() + 6;
    setViewportMargins(0, height > 0 ? height + 2 : 0, 0, 0);
    search_->setGeometry(frame + 2, frame + 1, std::max(0, width() - 2 * frame - 4 - matchesWidth), height);
    matches_->setGeometry(width() - frame - 2 - matchesWidth, frame + 1, matchesWidth, height);
}

void DeviceListView::showDevices()
{
    delete noDevicesLabel_;
    noDevicesLabel_ = nullptr;
    fonts_ = panelFonts(logicalDpiY());
    // The panels are in the order of the list, so that Tab and screen readers go through
    // them as they are seen, top to bottom.
    QHash<std::int32_t, DevicePanel*> previous;
    previous.swap(panelsById_);
    std::vector<DevicePanel*> kept;
    allPanels_.clear();
    allPanels_.reserve(control_.devices().size());
    for (const auto& record : control_.devices()) {
        if (DevicePanel* panel = previous.take(record->id)) {
            panelsById_.insert(record->id, panel);
            allPanels_.push_back(panel);
            kept.push_back(panel);
        } else {
            allPanels_.push_back(createPanel(*record, *groupFor(allPanels_.size())));
        }
    }
    for (DevicePanel* panel : previous) {
        builtPanels_.remove(panel);
        // Out of the list at once; destroyed once the event that may be running on one of
        // its tiles has returned.
        panel->hide();
        panel->setParent(window());
        panel->deleteLater();
    }
    for (DevicePanel* panel : kept) {
        if (const service::TQVLDevice* device = control_.findDevice(panel->devid))
            panel->setDeviceTexts(*device);
    }
    search_->show();
    matches_->show();
    applySearch();
    if (control_.devices().empty()) {
        noDevicesLabel_ = new QLabel(QStringLiteral("No devices in this account."), area_);
        noDevicesLabel_->setTextFormat(Qt::PlainText);
        noDevicesLabel_->setContentsMargins(10, 10, 10, 10);
        noDevicesLabel_->setFont(fonts_.status);
        noDevicesLabel_->adjustSize();
        noDevicesLabel_->show();
    }
    for (DevicePanel* panel : kept) {
        if (const service::TQVLDevice* device = control_.findDevice(panel->devid); device && panel->isVisible()) {
            panel->showState(*device);
            panel->layOut();
        }
    }
}

void DeviceListView::forgetDevices()
{
    // The control's list is empty by now: its panels go as those of devices that left it.
    showDevices();
    delete noDevicesLabel_;
    noDevicesLabel_ = nullptr;
    search_->clear();
    search_->hide();
    matches_->hide();
    placeSearchRow();
}

QWidget* DeviceListView::groupFor(std::size_t index)
{
    const std::size_t group = index / kPanelsPerGroup;
    while (groups_.size() <= group) {
        // Shown once its panels are in it (placePanels): showing a group shows them all at
        // once, far quicker than one by one.
        groups_.push_back(new QWidget(area_));
    }
    return groups_[group];
}

void DeviceListView::placePanels()
{
    // Each panel sits in the group of its place in the list. A panel that changes group is
    // made again (its tiles' place in the Tab order goes with its old group), keeping the
    // focus if it had it.
    QWidget* focused = QApplication::focusWidget();
    std::optional<std::size_t> refocus;
    std::optional<relay::TunnelKind> focusedKind;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        DevicePanel& panel = *panels_[i];
        QWidget* group = groupFor(i);
        if (panel.parentWidget() != group) {
            if (focused && panel.isAncestorOf(focused)) {
                refocus = i;
                focusedKind = panel.tunnelOf(focused);
            }
            builtPanels_.remove(&panel);
            panel.release();
            panel.setParent(group);
            panel.show();
        } else if (panel.isHidden()) {
            panel.show();
        }
        panel.move(0, static_cast<int>(i % kPanelsPerGroup) * kPanelHeight);
    }
    const std::size_t used = (panels_.size() + kPanelsPerGroup - 1) / kPanelsPerGroup;
    while (groups_.size() > used) {
        delete groups_.back();
        groups_.pop_back();
    }
    if (panels_.empty()) {
        // Room for the line that says the account has no devices.
        area_->setMinimumHeight(0);
        area_->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        area_->setFixedHeight(static_cast<int>(panels_.size()) * kPanelHeight);
    }
    sizeGroups();
    for (QWidget* group : groups_)
        group->show();
    if (refocus) {
        buildInTabOrder(*refocus);
        if (ImageView* look = visibleLook(*panels_[*refocus], focusedKind.value_or(relay::TunnelKind::Knx)))
            look->setFocus(Qt::OtherFocusReason);
    }
}

void DeviceListView::sizeGroups()
{
    const int width = area_->width();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const std::size_t first = g * kPanelsPerGroup;
        const std::size_t count = std::min(kPanelsPerGroup, panels_.size() - first);
        groups_[g]->setGeometry(0, static_cast<int>(first) * kPanelHeight, width,
                                static_cast<int>(count) * kPanelHeight);
        for (std::size_t i = first; i < first + count; ++i)
            panels_[i]->resize(width, kPanelHeight);
    }
}

QSize DeviceListView::sizeForOnePanel() const
{
    // A serial number, the two tiles and the scroll bar, in the sizes of the current fonts.
    const int serialWidth = QFontMetrics(fonts_.serial).horizontalAdvance(QStringLiteral("ABCDE-12345-FGHIJ"));
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int frames = 2 * frameWidth() + 2;
    return {10 + serialWidth + 20 + 2 * 50 + 30 + scrollBar + frames,
            kPanelHeight + frames + search_->sizeHint().height() + 2};
}

DevicePanel* DeviceListView::createPanel(const service::TQVLDevice& device, QWidget& group)
{
    auto* panel = new DevicePanel(device.id, &group);
    panelsById_.insert(device.id, panel);
    panel->resize(viewport()->width(), kPanelHeight);
    panel->setDeviceTexts(device);
    panel->showState(device);
    if (group.isVisible())
        panel->show();
    return panel;
}

void DeviceListView::buildPanelsNearTheView()
{
    // A large account has thousands of panels: only those within a view's height of what is
    // seen have their children, so that memory and the time to list stay small whatever
    // was scrolled through; scrolling, Tab (which scrolls to the focused tile) and resizing
    // build more, and those that end up more than two views away let theirs go.
    if (panels_.empty())
        return;
    const int seen = viewport()->height();
    const int top = verticalScrollBar()->value();
    const auto indexAt = [this](int y) {
        return std::min(panels_.size() - 1, static_cast<std::size_t>(std::max(0, y / kPanelHeight)));
    };
    const std::size_t first = indexAt(top - seen);
    const std::size_t last = indexAt(top + 2 * seen + kPanelHeight);
    for (std::size_t i = first; i <= last; ++i) {
        if (!panels_[i]->built())
            buildInTabOrder(i);
    }
    const int keptTop = top - 2 * seen - kPanelHeight;
    const int keptBottom = top + 3 * seen + kPanelHeight;
    const QWidget* focused = QApplication::focusWidget();
    for (auto it = builtPanels_.begin(); it != builtPanels_.end();) {
        DevicePanel* panel = *it;
        const int y = panel->parentWidget()->y() + panel->y();
        const bool outOfReach = y + kPanelHeight < keptTop || y > keptBottom;
        if (!outOfReach || (focused && panel->isAncestorOf(focused))) {
            ++it;
            continue;
        }
        panel->release();
        it = builtPanels_.erase(it);
    }
}

void DeviceListView::buildInTabOrder(std::size_t index)
{
    DevicePanel& panel = *panels_[index];
    buildPanel(panel);
    if (!panel.built())
        return;
    builtPanels_.insert(&panel);
    // Tab goes through the tiles in list order, whichever panels were built first.
    QWidget* before = area_;
    for (std::size_t j = index; j-- > 0;)
        if (panels_[j]->built()) {
            before = panels_[j]->web.colour;
            break;
        }
    for (const TunnelTiles* column : {&panel.knx, &panel.web})
        for (ImageView* look : column->looks()) {
            QWidget::setTabOrder(before, look);
            before = look;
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
            // The arrows, page and Home/End keys and typed names move the focus through the
            // list (the scroll area would only scroll the view and leave the focus behind).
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

ImageView* DeviceListView::visibleLook(const DevicePanel& panel, relay::TunnelKind kind)
{
    if (!panel.built())
        return nullptr;
    for (ImageView* look : panel.tiles(kind).looks())
        if (!look->isHidden())
            return look;
    return nullptr;
}

bool DeviceListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == area_ && event->type() == QEvent::Resize)
        sizeGroups();
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape && !search_->text().isEmpty()) {
            search_->clear();
            return true;
        }
        // Down goes from the search to the first device found.
        if (key == Qt::Key_Down && !panels_.empty()) {
            for (std::size_t i = 0; i < panels_.size(); ++i)
                if (focusTileOf(i, relay::TunnelKind::Knx))
                    break;
            return true;
        }
        return false;
    }
    // A tile that takes the focus, by Tab or by a key, is brought into view.
    if (event->type() == QEvent::FocusIn && watched != area_ && watched != search_ && watched->isWidgetType())
        ensureWidgetVisible(static_cast<QWidget*>(watched), 0, 0);
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && moveFocusThroughList(*static_cast<QWidget*>(watched), *static_cast<QKeyEvent*>(event)))
        return true;
    return QScrollArea::eventFilter(watched, event);
}

bool DeviceListView::moveFocusThroughList(QWidget& tile, const QKeyEvent& event)
{
    const auto* from = qobject_cast<DevicePanel*>(tile.parentWidget());
    const auto at = std::find(panels_.begin(), panels_.end(), from);
    const std::optional<relay::TunnelKind> kind = from ? from->tunnelOf(&tile) : std::nullopt;
    if (at == panels_.end() || !kind)
        return false;
    const int key = event.key();
    // Left and right go between a panel's two tiles, KNX on the left.
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        const relay::TunnelKind other = key == Qt::Key_Left ? relay::TunnelKind::Knx : relay::TunnelKind::Web;
        if (ImageView* look = visibleLook(*from, other))
            look->setFocus(Qt::OtherFocusReason);
        return true;
    }
    const auto count = static_cast<std::ptrdiff_t>(panels_.size());
    const std::ptrdiff_t page = std::max(1, viewport()->height() / kPanelHeight);
    const std::ptrdiff_t index = at - panels_.begin();
    std::ptrdiff_t target = index;
    if (key == Qt::Key_Down)
        target = std::min(count - 1, index + 1);
    else if (key == Qt::Key_Up)
        target = std::max<std::ptrdiff_t>(0, index - 1);
    else if (key == Qt::Key_PageDown)
        target = std::min(count - 1, index + page);
    else if (key == Qt::Key_PageUp)
        target = std::max<std::ptrdiff_t>(0, index - page);
    else if (key == Qt::Key_Home)
        target = 0;
    else if (key == Qt::Key_End)
        target = count - 1;
    else
        return typeAhead(index, event);
    // An arrow goes on past panels without tiles (offline devices) to the next that has
    // them; a page or Home/End key stops at the first from its target back towards here.
    const bool arrow = key == Qt::Key_Down || key == Qt::Key_Up;
    const std::ptrdiff_t step = arrow ? (key == Qt::Key_Down ? 1 : -1) : (target >= index ? -1 : 1);
    const auto past = [&](std::ptrdiff_t i) {
        return arrow ? (i < 0 || i >= count) : (i == index + step || i < 0 || i >= count);
    };
    for (std::ptrdiff_t i = target; !past(i); i += step) {
        if (focusTileOf(static_cast<std::size_t>(i), *kind))
            return true;
        if (i == index)
            break;
    }
    return true;
}

bool DeviceListView::focusTileOf(std::size_t index, relay::TunnelKind kind)
{
    DevicePanel& panel = *panels_[index];
    // The scroll this makes must not move the focus meanwhile (keepFocusInView).
    const QScopedValueRollback moving(movingFocus_, true);
    ensureWidgetVisible(&panel, 0, 0);
    buildPanelsNearTheView();
    ImageView* look = visibleLook(panel, kind);
    if (!look)
        look = visibleLook(panel, kind == relay::TunnelKind::Knx ? relay::TunnelKind::Web : relay::TunnelKind::Knx);
    if (!look)
        return false;
    look->setFocus(Qt::OtherFocusReason);
    return true;
}

bool DeviceListView::typeAhead(std::ptrdiff_t from, const QKeyEvent& event)
{
    const QString typed = event.text();
    if (typed.isEmpty() || !typed.at(0).isPrint()
        || (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    // Letters typed in quick succession are one prefix, as in Qt's item views; a space
    // belongs to one under way, and otherwise works the tile.
    if (!typeAheadClock_.isValid() || typeAheadClock_.elapsed() > QApplication::keyboardInputInterval())
        typeAheadText_.clear();
    if (typed.at(0).isSpace() && typeAheadText_.isEmpty())
        return false;
    typeAheadClock_.start();
    typeAheadText_ += typed;
    // From the focused panel on (itself included while the prefix grows), wrapping round.
    const auto count = panels_.size();
    const std::size_t start =
        typeAheadText_.size() > typed.size() ? static_cast<std::size_t>(from) : static_cast<std::size_t>(from) + 1;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t i = (start + n) % count;
        if (panels_[i]->fullName().startsWith(typeAheadText_, Qt::CaseInsensitive)
            && focusTileOf(i, relay::TunnelKind::Knx))
            return true;
    }
    // Letters that name no device start nothing: the next space works the tile again.
    typeAheadText_.clear();
    return true;
}

void DeviceListView::keepFocusInView()
{
    // After a scroll by the wheel or the scroll bar, a focused tile that left the view
    // hands the focus to the same tunnel's tile of a panel in view, so that no key works a
    // tile nobody sees.
    auto* focused = qobject_cast<ImageView*>(QApplication::focusWidget());
    const auto* panel = focused ? qobject_cast<DevicePanel*>(focused->parentWidget()) : nullptr;
    const std::optional<relay::TunnelKind> kind = panel ? panel->tunnelOf(focused) : std::nullopt;
    if (movingFocus_ || !kind || !area_->isAncestorOf(focused) || !focused->visibleRegion().isEmpty())
        return;
    const int top = verticalScrollBar()->value();
    const auto count = static_cast<std::ptrdiff_t>(panels_.size());
    const std::ptrdiff_t firstSeen = std::min<std::ptrdiff_t>(count - 1, (top + kPanelHeight - 1) / kPanelHeight);
    const std::ptrdiff_t lastSeen =
        std::min<std::ptrdiff_t>(count - 1, (top + viewport()->height()) / kPanelHeight - 1);
    for (std::ptrdiff_t i = firstSeen; i <= lastSeen; ++i)
        if (focusTileOf(static_cast<std::size_t>(i), *kind))
            return;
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
    placeSearchRow();
    buildPanelsNearTheView();
}

} // namespace linkvane::ui
