// The device list view of the main window: one panel per device, with its name, serial
// number, status and the images of its two tunnels.
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/DevicePanel.h"
#include "ui/Fonts.h"
#include "ui/ImageView.h"
#include "ui/Pictures.h"
#include "ui/SerialNumber.h"
#include "ui/TMain.h"
#include "ui/TileText.h"

namespace linkvane::ui {

namespace {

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
    auto* label = new QLabel(text, &panel);
    label->setGeometry(box);
    label->setAlignment(alignment);
    label->setFont(font);
    setTag(label, tag);
    return label;
}

int columnBase(int proto)
{
    return proto == service::kProtoWeb ? 20 : 10;
}

} // namespace

// The fonts of a panel's labels, made once per rebuild: every panel shares them.
struct TMain::PanelFonts {
    QFont name;
    QFont serial;
    QFont status;
    QFont port;
};

QList<DevicePanel*> TMain::devicePanels() const
{
    return deviceListArea_->findChildren<DevicePanel*>(Qt::FindDirectChildrenOnly);
}

void TMain::updateDeviceList()
{
    for (DevicePanel* panel : devicePanels()) {
        // Out of the list at once; destroyed once the event that may be running on one of
        // its images has returned.
        deviceListLayout_->removeWidget(panel);
        panel->hide();
        panel->setParent(this);
        panel->deleteLater();
    }
    panelsById_.clear();
    const int dpi = logicalDpiY();
    const PanelFonts fonts{panelLabelFont(kNameFontN, dpi), panelLabelFont(kSerialFontN, dpi),
                           panelLabelFont(kStatusFontN, dpi), panelLabelFont(kPortFontN, dpi)};
    // Made in the order of the list, so that Tab and screen readers go through the panels
    // as they are seen, top to bottom.
    for (const auto& record : devices())
        createPanel(*record, fonts);
    updateDeviceListLayout();
    LoginPanel->hide();
}

DevicePanel* TMain::createPanel(const service::TQVLDevice& device, const PanelFonts& fonts)
{
    auto* panel = new DevicePanel(deviceListArea_);
    panel->setFixedHeight(kPanelHeight);
    // Above the stretch that keeps the panels at the top.
    deviceListLayout_->insertWidget(deviceListLayout_->count() - 1, panel);
    panel->tag = device.id;
    panelsById_.insert(device.id, panel);
    panel->onResize = [this](DevicePanel& resized) { LayoutPanel(resized); };
    const int w0 = ScrollBox->viewport()->width();
    panel->resize(w0, kPanelHeight);

    const QString deviceName = QString::fromStdString(device.name);
    const QString serialText = formatSerial(QString::fromStdString(device.sn));
    panel->setAccessibleName(deviceName);
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    auto* name = makeLabel(*panel, kNameTag, deviceName, {10, 5, w0 - 100, 40}, left, fonts.name);
    fitToText(*name);
    auto* serial = makeLabel(*panel, kSerialTag, serialText, {10, 47, w0 - 100, 40}, left, fonts.serial);
    fitToText(*serial);
    serial->setAccessibleName(QStringLiteral("Serial number ") + serialText);
    auto* status = makeLabel(*panel, kStatusTag, QString(), {210, 28, 400, 40}, Qt::AlignRight | Qt::AlignVCenter,
                             fonts.status);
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
    }
    for (int tag : {kKnxPortTag, kWebPortTag})
        makeLabel(*panel, tag, QString(), {10, 53, 50, 30}, Qt::AlignCenter, fonts.port);

    panel->show();
    updateDeviceState(device.id);
    return panel;
}

DevicePanel* TMain::findPanel(std::int32_t devid) const
{
    return panelsById_.value(devid, nullptr);
}

void TMain::updateDeviceState(std::int32_t devid)
{
    const service::TQVLDevice* device = findDevice(devid);
    DevicePanel* panel = findPanel(devid);
    if (!device || !panel)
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
        return;
    }
    const QString deviceName = QString::fromStdString(device->name);
    showColumn(*panel, service::kProtoKnx, device->knx_con, deviceName);
    showColumn(*panel, service::kProtoWeb, device->www_con, deviceName);
}

void TMain::showColumn(DevicePanel& panel, int proto, std::int32_t state, const QString& deviceName)
{
    const int base = columnBase(proto);
    ImageView* grey = panel.image(base + 1);
    ImageView* animated = panel.image(base + 2);
    ImageView* colour = panel.image(base + 3);
    QLabel* port = panel.label(base + 4);

    ImageView* shown = state == 0 ? grey : state == service::kTunnelRequested ? animated : state > 0 ? colour : nullptr;
    // The focus stays on the column when a key press changes which of its images is seen;
    // the image to be seen takes it before the one that had it is hidden.
    const bool columnHadFocus = grey->hasFocus() || animated->hasFocus() || colour->hasFocus();
    if (shown) {
        shown->show();
        if (columnHadFocus)
            shown->setFocus(Qt::OtherFocusReason);
    }
    if (state == service::kTunnelRequested)
        animated->startAnimation();
    else
        animated->stopAnimation();
    for (ImageView* image : {grey, animated, colour})
        if (image != shown)
            image->hide();
    port->setVisible(state > 0);
    if (state > 0)
        port->setText(QString::number(state));

    // A failure stays under the column, with its reason on the images, until the next click.
    const QString failure = panel.failure(proto);
    const TileText text = tileText(proto, deviceName, state, failure);
    for (ImageView* image : {grey, animated, colour}) {
        image->setToolTip(failure);
        image->setAccessibleName(text.name);
        image->setAccessibleDescription(text.description);
    }
    port->setToolTip(failure);
    port->setStyleSheet(failure.isEmpty() ? QString() : QStringLiteral("color: #c62828"));
    if (!failure.isEmpty()) {
        port->setText(QStringLiteral("failed"));
        port->show();
    }
}

void TMain::showTunnelFailure(std::int32_t devid, int proto, const std::string& reason)
{
    DevicePanel* panel = findPanel(devid);
    if (!panel)
        return;
    panel->setFailure(proto, QString::fromStdString(reason));
    updateDeviceState(devid);
}

void TMain::imageClicked(DevicePanel& panel, ImageView& image)
{
    panel.clearFailures();
    ButtonClick(panel.tag, tagOf(&image));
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
    const struct {
        int base;
        int left;
    } columns[] = {{10, w - 2 * imageWidth - 30}, {20, w - imageWidth - 20}};
    for (const auto& column : columns)
        for (int offset = 1; offset <= 4; ++offset)
            if (QWidget* child = panel.child(column.base + offset))
                child->move(column.left, child->y());
}

void TMain::updateDeviceListLayout()
{
    // Once per rebuild; after that each panel lays itself out when its size changes (the
    // window resized, a scroll bar come or gone). Nothing runs on a clock.
    for (DevicePanel* panel : devicePanels())
        LayoutPanel(*panel);
}

} // namespace linkvane::ui
