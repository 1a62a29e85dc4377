// The device list view of the main window: one panel per device, with its name, serial
// number, status and the images of its two tunnels.
#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/DevicePanel.h"
#include "ui/Fonts.h"
#include "ui/ImageView.h"
#include "ui/Pictures.h"
#include "ui/PlainText.h"
#include "ui/SerialNumber.h"
#include "ui/TMain.h"
#include "ui/TileText.h"

namespace linkvane::ui {

namespace {

// A tile's port line is as wide as its text, and never narrower than the tile, centred
// under it.
void centreUnder(QLabel& line, const QWidget& tile)
{
    const int width = std::max(tile.width(), line.fontMetrics().horizontalAdvance(line.text()) + 4);
    line.setGeometry(tile.x() + (tile.width() - width) / 2, line.y(), width, line.height());
}

constexpr int kPanelHeight = 80;

struct ImageSpec {
    int tag;
    const char* resource;
    bool animated;
};

constexpr ImageSpec kImages[] = {
    {kKnxGreyTag, "knx_grijs", false}, {kKnxAnimatedTag, "knx_ani", true}, {kKnxColourTag, "knx_kleur", false},
    {kWebGreyTag, "www_grijs", false}, {kWebAnimatedTag, "www_ani", true}, {kWebColourTag, "www_kleur", false},
};

// A label that sizes itself to its one line of text; a right-justified one keeps its right edge.
void fitToText(QLabel& label)
{
    const QSize size = label.sizeHint();
    if (label.alignment() & Qt::AlignRight)
        label.setGeometry(label.x() + label.width() - size.width(), label.y(), size.width(), size.height());
    else
        label.resize(size);
}

QLabel* makeLabel(DevicePanel& panel, int tag, const QString& text, const QRect& box, Qt::Alignment alignment,
                  const QFont& font)
{
    auto* label = new QLabel(&panel);
    // The service's names and serials are shown as they are, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(box);
    label->setAlignment(alignment);
    label->setFont(font);
    setTag(label, tag);
    return label;
}

// The tens of the tags of a tunnel's images and port label.
int columnBase(relay::TunnelKind kind)
{
    return kind == relay::TunnelKind::Web ? 20 : 10;
}

// The tunnel whose image has that tag.
relay::TunnelKind kindOfImage(int tag)
{
    return tag >= columnBase(relay::TunnelKind::Web) ? relay::TunnelKind::Web : relay::TunnelKind::Knx;
}

} // namespace

QList<DevicePanel*> TMain::devicePanels() const
{
    return QList<DevicePanel*>(panels_.begin(), panels_.end());
}

void TMain::updateDeviceList()
{
    // The list's layout is laid out once, after all its panels have come and gone, rather
    // than once for every one of them.
    deviceListLayout_->setEnabled(false);
    if (noDevicesLabel_) {
        // The disabled layout would not notice the label's end by itself.
        deviceListLayout_->removeWidget(noDevicesLabel_);
        delete noDevicesLabel_;
        noDevicesLabel_ = nullptr;
    }
    panelFonts_ = panelFonts(logicalDpiY());
    // A device that stays keeps its panel, with its focus, its animation and its place in
    // the scrolled view; the panels are in the order of the list, so that Tab and screen
    // readers go through them as they are seen, top to bottom.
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
        // its images has returned.
        deviceListLayout_->removeWidget(panel);
        panel->hide();
        panel->setParent(this);
        panel->deleteLater();
    }
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        if (deviceListLayout_->itemAt(static_cast<int>(i))->widget() != panels_[i]) {
            deviceListLayout_->removeWidget(panels_[i]);
            deviceListLayout_->insertWidget(static_cast<int>(i), panels_[i]);
        }
    }
    if (control_.devices().empty()) {
        noDevicesLabel_ = new QLabel(QStringLiteral("No devices in this account."), deviceListArea_);
        noDevicesLabel_->setTextFormat(Qt::PlainText);
        noDevicesLabel_->setContentsMargins(10, 10, 10, 10);
        noDevicesLabel_->setFont(panelFonts_.status);
        deviceListLayout_->insertWidget(0, noDevicesLabel_);
        noDevicesLabel_->show();
    }
    deviceListLayout_->setEnabled(true);
    deviceListLayout_->activate();
    keepAPanelInView();
    for (DevicePanel* panel : kept)
        showDeviceTexts(*panel);
    buildPanelsNearTheView();
    LoginPanel->hide();
    startRefreshing();
}

void TMain::keepAPanelInView()
{
    // Room for a whole panel (a serial number, the two tiles, the scroll bar) and for the
    // sign-in form, in the sizes of the current fonts.
    const int serialWidth = QFontMetrics(panelFonts_.serial).horizontalAdvance(QStringLiteral("ABCDE-12345-FGHIJ"));
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int frames = 2 * ScrollBox->frameWidth() + 2;
    const int panelWidth = 10 + serialWidth + 20 + 2 * 50 + 30 + scrollBar + frames;
    const int signInWidth = LoginPanel2->width() + 20;
    const int signInHeight = LoginPanel2->height() + 40;
    setMinimumSize(std::max(panelWidth, signInWidth),
                   std::max(kPanelHeight + frames + refreshLabel_->sizeHint().height(), signInHeight));
}

void TMain::showDeviceTexts(DevicePanel& panel)
{
    const service::TQVLDevice* device = control_.findDevice(panel.tag);
    if (!device)
        return;
    panel.fullName = plainLine(device->name);
    panel.setAccessibleName(panel.fullName);
    panel.serialText = formatSerial(plainLine(device->sn));
    if (!panel.built)
        return;
    updateDeviceState(device->id);
    LayoutPanel(panel);
}

DevicePanel* TMain::createPanel(const service::TQVLDevice& device)
{
    auto* panel = new DevicePanel(deviceListArea_);
    panel->setFixedHeight(kPanelHeight);
    // Above the stretch that keeps the panels at the top.
    deviceListLayout_->insertWidget(deviceListLayout_->count() - 1, panel);
    panel->tag = device.id;
    panelsById_.insert(device.id, panel);
    panel->onResize = [this](DevicePanel& resized) { LayoutPanel(resized); };
    panel->resize(ScrollBox->viewport()->width(), kPanelHeight);
    panel->fullName = plainLine(device.name);
    panel->setAccessibleName(panel->fullName);
    panel->show();
    return panel;
}

void TMain::buildPanelsNearTheView()
{
    // A large account has thousands of panels: only those within a view's height of what is
    // seen get their children (and keep them), so that memory and the time to list stay
    // small; scrolling, Tab (which scrolls to the focused tile) and resizing build more.
    if (panels_.empty())
        return;
    const int seen = ScrollBox->viewport()->height();
    const int top = ScrollBox->verticalScrollBar()->value();
    const auto first = static_cast<std::size_t>(std::max(0, (top - seen) / kPanelHeight));
    const auto last = std::min(panels_.size() - 1, static_cast<std::size_t>((top + 2 * seen) / kPanelHeight + 1));
    for (std::size_t i = first; i <= last; ++i) {
        if (panels_[i]->built)
            continue;
        buildPanel(*panels_[i]);
        // Tab goes through the tiles in list order, whichever panels were built first.
        QWidget* before = deviceListArea_;
        for (std::size_t j = i; j-- > 0;)
            if (panels_[j]->built) {
                before = panels_[j]->child(kWebColourTag);
                break;
            }
        for (const ImageSpec& spec : kImages) {
            QWidget* tile = panels_[i]->child(spec.tag);
            QWidget::setTabOrder(before, tile);
            before = tile;
        }
    }
}

void TMain::buildPanel(DevicePanel& built)
{
    const service::TQVLDevice* device = control_.findDevice(built.tag);
    if (!device)
        return;
    DevicePanel* panel = &built;
    panel->built = true;
    const PanelFonts& fonts = panelFonts_;
    const int w0 = panel->width();
    const QString deviceName = plainLine(device->name);
    const QString serialText = formatSerial(plainLine(device->sn));
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    auto* name = makeLabel(*panel, kNameTag, deviceName, {10, 5, w0 - 100, 40}, left, fonts.name);
    fitToText(*name);
    auto* serial = makeLabel(*panel, kSerialTag, serialText, {10, 47, w0 - 100, 40}, left, fonts.serial);
    fitToText(*serial);
    serial->setAccessibleName(QStringLiteral("Serial number ") + serialText);
    panel->serialText = serialText;
    auto* status =
        makeLabel(*panel, kStatusTag, QString(), {210, 28, 400, 40}, Qt::AlignRight | Qt::AlignVCenter, fonts.status);
    fitToText(*status);
    status->hide();

    for (const ImageSpec& spec : kImages) {
        auto* image = new ImageView(panel);
        image->setGeometry(w0 - 120, 5, 50, 50);
        if (spec.animated)
            LoadGIFIntoBitmap(QString::fromLatin1(spec.resource), *image);
        else
            LoadPNGIntoBitmap(QString::fromLatin1(spec.resource), *image);
        setTag(image, spec.tag);
        connect(image, &ImageView::clicked, this, [this, panel, image] { imageClicked(*panel, *image); });
        // Page and Home/End keys move the focus through the list (the scroll area would
        // only scroll the view and leave the focus behind).
        image->installEventFilter(this);
    }
    for (int tag : {kKnxPortTag, kWebPortTag})
        makeLabel(*panel, tag, QString(), {10, 53, 50, 30}, Qt::AlignCenter, fonts.port);

    // Children made after their panel was shown are hidden until shown; the status label
    // stays hidden until updateDeviceState has something to say.
    for (QObject* child : panel->children())
        if (child->isWidgetType() && tagOf(child) != kStatusTag)
            static_cast<QWidget*>(child)->show();
    updateDeviceState(device->id);
    LayoutPanel(*panel);
}

DevicePanel* TMain::findPanel(std::int32_t devid) const
{
    return panelsById_.value(devid, nullptr);
}

void TMain::updateDeviceState(std::int32_t devid)
{
    const service::TQVLDevice* device = control_.findDevice(devid);
    DevicePanel* panel = findPanel(devid);
    if (!device || !panel || !panel->built)
        return;
    QLabel* status = panel->label(kStatusTag);
    const auto showStatus = [&](const QString& text) {
        status->setText(text);
        fitToText(*status);
        status->show();
    };
    if (device->supports < 2)
        showStatus(QStringLiteral("Linkvane not supported"));
    else if (device->connected == 0)
        showStatus(QStringLiteral("Device not connected"));
    else if (device->connected == 1)
        status->hide();
    panel->setAccessibleDescription(status->isHidden() ? QString() : status->text());
    if (device->supports < 2 || device->connected != 1) {
        for (int tag : {kKnxGreyTag, kKnxAnimatedTag, kKnxColourTag, kKnxPortTag, kWebGreyTag, kWebAnimatedTag,
                        kWebColourTag, kWebPortTag})
            panel->child(tag)->hide();
        panel->image(kKnxAnimatedTag)->stopAnimation();
        panel->image(kWebAnimatedTag)->stopAnimation();
        showFailureLine(*panel, {});
        return;
    }
    const QString deviceName = plainLine(device->name);
    showColumn(*panel, relay::TunnelKind::Knx, device->knx_con, deviceName);
    showColumn(*panel, relay::TunnelKind::Web, device->www_con, deviceName);
    QStringList failures;
    if (!device->knx_con.isOpen() && !panel->failure(relay::TunnelKind::Knx).isEmpty())
        failures << QStringLiteral("KNX: ") + panel->failure(relay::TunnelKind::Knx);
    if (!device->www_con.isOpen() && !panel->failure(relay::TunnelKind::Web).isEmpty())
        failures << QStringLiteral("Web: ") + panel->failure(relay::TunnelKind::Web);
    showFailureLine(*panel, failures.join(QStringLiteral("; ")));
}

void TMain::showFailureLine(DevicePanel& panel, const QString& text)
{
    panel.failureText = text;
    showPanelTexts(panel);
}

void TMain::showPanelTexts(DevicePanel& panel)
{
    const int w = panel.width();
    const ImageView* webGrey = panel.image(kWebGreyTag);
    if (!webGrey)
        return;
    // The texts keep to the room left of the tiles (or of an offline device's status): a
    // longer name ends in "…" and is whole in its tool tip and its accessible name.
    int room = std::max(0, w - 2 * webGrey->width() - 30 - 10 - 10);
    if (const QLabel* status = panel.label(kStatusTag); !status->isHidden())
        room = std::min(room, std::max(0, w - 20 - status->fontMetrics().horizontalAdvance(status->text()) - 20));
    const auto showElided = [room](QLabel& label, const QString& text) {
        const QString shown = label.fontMetrics().elidedText(text, Qt::ElideRight, room);
        label.setText(shown);
        label.setToolTip(shown == text ? QString() : plainToolTip(text));
    };
    QLabel* name = panel.label(kNameTag);
    showElided(*name, panel.fullName);
    name->setAccessibleName(panel.fullName);
    // A failure stands in the serial number's place, in red, until the next click.
    QLabel* serial = panel.label(kSerialTag);
    const bool failed = !panel.failureText.isEmpty();
    showElided(*serial, failed ? panel.failureText : panel.serialText);
    serial->setStyleSheet(failed ? QStringLiteral("color: #c62828") : QString());
    serial->setAccessibleName(failed ? panel.failureText : QStringLiteral("Serial number ") + panel.serialText);
}

void TMain::showColumn(DevicePanel& panel, relay::TunnelKind kind, service::TunnelState state,
                       const QString& deviceName)
{
    const int base = columnBase(kind);
    ImageView* grey = panel.image(base + 1);
    ImageView* animated = panel.image(base + 2);
    ImageView* colour = panel.image(base + 3);
    QLabel* port = panel.label(base + 4);

    ImageView* shown = state.isOff() ? grey : state.isRequested() ? animated : colour;
    // The focus stays on the column when a key press changes which of its images is seen;
    // the image to be seen takes it before the one that had it is hidden.
    const bool columnHadFocus = grey->hasFocus() || animated->hasFocus() || colour->hasFocus();
    shown->show();
    if (columnHadFocus)
        shown->setFocus(Qt::OtherFocusReason);
    if (state.isRequested())
        animated->startAnimation();
    else
        animated->stopAnimation();
    for (ImageView* image : {grey, animated, colour})
        if (image != shown)
            image->hide();
    port->setVisible(state.isOpen());
    const std::size_t tools = state.isOpen() ? panel.tools(kind) : 0;
    if (state.isOpen())
        port->setText(portLine(state, tools));

    // A failure stays under the column, with its reason on the images, until the next
    // click; an open tunnel shows its port, never a failure.
    const QString failure = state.isOpen() ? QString() : panel.failure(kind);
    const TileText text = tileText(kind, deviceName, state, failure, tools);
    const QString toolTip = plainToolTip(failure.isEmpty() && tools > 0 ? text.name : failure);
    for (ImageView* image : {grey, animated, colour}) {
        image->setChecked(state.isOpen());
        image->setToolTip(toolTip);
        image->setAccessibleName(text.name);
        image->setAccessibleDescription(text.description);
    }
    port->setToolTip(toolTip);
    port->setStyleSheet(failure.isEmpty() ? QString() : QStringLiteral("color: #c62828"));
    if (!failure.isEmpty()) {
        port->setText(QStringLiteral("failed"));
        port->show();
    }
    centreUnder(*port, *grey);
}

void TMain::tunnelTurnedOff(std::int32_t devid, relay::TunnelKind kind)
{
    DevicePanel* panel = findPanel(devid);
    if (!panel || !panel->built)
        return;
    // The focus is on the tile just clicked: the tile turned off is read out as an alert
    // ("Web tunnel of Office: off").
    QAccessibleEvent alert(panel->image(columnBase(kind) + 1), QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void TMain::showLocalTools(std::int32_t devid, relay::TunnelKind kind, std::size_t tools)
{
    DevicePanel* panel = findPanel(devid);
    if (!panel)
        return;
    panel->setTools(kind, tools);
    updateDeviceState(devid);
}

void TMain::showTunnelFailure(std::int32_t devid, relay::TunnelKind kind, const std::string& reason)
{
    DevicePanel* panel = findPanel(devid);
    if (!panel)
        return;
    panel->setFailure(kind, plainLine(reason));
    updateDeviceState(devid);
}

void TMain::imageClicked(DevicePanel& panel, ImageView& image)
{
    panel.clearFailures();
    control_.ButtonClick(panel.tag, kindOfImage(tagOf(&image)));
}

bool TMain::moveFocusThroughList(QWidget& tile, int key)
{
    const auto* from = qobject_cast<DevicePanel*>(tile.parentWidget());
    const auto at = std::find(panels_.begin(), panels_.end(), from);
    if (at == panels_.end())
        return false;
    const auto count = static_cast<std::ptrdiff_t>(panels_.size());
    const std::ptrdiff_t page = std::max(1, ScrollBox->viewport()->height() / kPanelHeight);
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
    const int base = columnBase(kindOfImage(tagOf(&tile)));
    for (std::ptrdiff_t i = target; i != index + step && i >= 0 && i < count; i += step) {
        DevicePanel& panel = *panels_[static_cast<std::size_t>(i)];
        ScrollBox->ensureWidgetVisible(&panel, 0, 0);
        buildPanelsNearTheView();
        for (int offset = 1; offset <= 3; ++offset) {
            QWidget* candidate = panel.child(base + offset);
            if (candidate && !candidate->isHidden()) {
                candidate->setFocus(Qt::OtherFocusReason);
                return true;
            }
        }
        if (i == index)
            break;
    }
    return true;
}

void TMain::LayoutPanel(DevicePanel& panel)
{
    const int w = panel.width();
    for (int tag : {kNameTag, kSerialTag})
        if (QWidget* label = panel.child(tag))
            label->resize(w - 50, label->height());
    if (QWidget* status = panel.child(kStatusTag)) {
        status->resize(w - 50, status->height());
        status->move(w - status->width() - 20, status->y());
    }
    const ImageView* webGrey = panel.image(kWebGreyTag);
    if (!webGrey)
        return;
    const int imageWidth = webGrey->width();
    showPanelTexts(panel);
    const struct {
        int base;
        int left;
    } columns[] = {{10, w - 2 * imageWidth - 30}, {20, w - imageWidth - 20}};
    for (const auto& column : columns) {
        for (int offset = 1; offset <= 3; ++offset)
            if (QWidget* child = panel.child(column.base + offset))
                child->move(column.left, child->y());
        if (QLabel* port = panel.label(column.base + 4))
            centreUnder(*port, *panel.image(column.base + 1));
    }
}

void TMain::updateDeviceListLayout()
{
    // Each panel also lays itself out when it is built and whenever its size changes (the
    // window resized, a scroll bar come or gone): nothing runs on a clock.
    for (DevicePanel* panel : devicePanels())
        LayoutPanel(*panel);
}

} // namespace linkvane::ui
