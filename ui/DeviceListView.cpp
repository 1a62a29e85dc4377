// The device list view of the main window: one panel per device, with its name, serial
// number, status and the images of its two tunnels.
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/DevicePanel.h"
#include "ui/Fonts.h"
#include "ui/ImageView.h"
#include "ui/Pictures.h"
#include "ui/SerialNumber.h"
#include "ui/TMain.h"

namespace linkvane::ui {

namespace {

constexpr int kPanelHeight = 80;
constexpr int kLayoutIntervalMs = 200;
const char* const kLayoutTimerName = "layoutTimer";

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

int columnBase(int proto)
{
    return proto == service::kProtoWeb ? 20 : 10;
}

} // namespace

QList<DevicePanel*> TMain::devicePanels() const
{
    return deviceListArea_->findChildren<DevicePanel*>(Qt::FindDirectChildrenOnly);
}

QList<QTimer*> TMain::layoutTimers() const
{
    return findChildren<QTimer*>(kLayoutTimerName, Qt::FindDirectChildrenOnly);
}

int TMain::currentDpi() const
{
    // Qt scales by the screen's density itself and reports 96 logical pixels per inch on a
    // scaled screen; the monitor's own density is that times the scale.
    return qRound(logicalDpiY() * devicePixelRatioF());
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
    const auto& records = devices();
    for (auto record = records.rbegin(); record != records.rend(); ++record)
        createPanel(**record);
    updateDeviceListLayoutDelayed();
    LoginPanel->hide();
}

DevicePanel* TMain::createPanel(const service::TQVLDevice& device)
{
    auto* panel = new DevicePanel(deviceListArea_);
    panel->setFixedHeight(kPanelHeight);
    // A panel placed at the top goes above those already there.
    deviceListLayout_->insertWidget(0, panel);
    panel->tag = device.id;
    panel->onResize = [this](DevicePanel& resized) { LayoutPanel(resized); };
    const int w0 = ScrollBox->viewport()->width();
    panel->resize(w0, kPanelHeight);

    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    auto* name = makeLabel(*panel, kNameTag, QString::fromStdString(device.name), {10, 5, w0 - 100, 40}, left,
                           panelLabelFont(kNameFontN, currentDpi()));
    fitToText(*name);
    auto* serial = makeLabel(*panel, kSerialTag, formatSerial(QString::fromStdString(device.sn)),
                             {10, 47, w0 - 100, 40}, left, panelLabelFont(kSerialFontN, currentDpi()));
    fitToText(*serial);
    auto* status = makeLabel(*panel, kStatusTag, QString(), {210, 28, 400, 40}, Qt::AlignRight | Qt::AlignVCenter,
                             panelLabelFont(kStatusFontN, currentDpi()));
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
        makeLabel(*panel, tag, QString(), {10, 53, 50, 30}, Qt::AlignCenter, panelLabelFont(kPortFontN, currentDpi()));

    panel->show();
    updateDeviceState(device.id);
    return panel;
}

DevicePanel* TMain::findPanel(std::int32_t devid) const
{
    DevicePanel* found = nullptr;
    for (DevicePanel* panel : devicePanels())
        if (panel->tag == devid)
            found = panel;
    return found;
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
    if (device->supports < 2 || device->connected != 1) {
        for (int tag : {kKnxGreyTag, kKnxAnimatedTag, kKnxColourTag, kKnxPortTag, kWebGreyTag, kWebAnimatedTag,
                        kWebColourTag, kWebPortTag})
            panel->child(tag)->hide();
        panel->image(kKnxAnimatedTag)->stopAnimation();
        panel->image(kWebAnimatedTag)->stopAnimation();
        return;
    }
    showColumn(*panel, service::kProtoKnx, device->knx_con);
    showColumn(*panel, service::kProtoWeb, device->www_con);
}

void TMain::showColumn(DevicePanel& panel, int proto, std::int32_t state)
{
    const int base = columnBase(proto);
    ImageView* grey = panel.image(base + 1);
    ImageView* animated = panel.image(base + 2);
    ImageView* colour = panel.image(base + 3);
    QLabel* port = panel.label(base + 4);

    grey->setVisible(state == 0);
    if (state == service::kTunnelRequested) {
        animated->show();
        animated->startAnimation();
    } else {
        animated->stopAnimation();
        animated->hide();
    }
    colour->setVisible(state > 0);
    port->setVisible(state > 0);
    if (state > 0)
        port->setText(QString::number(state));

    // A failure stays under the column, with its reason on the images, until the next click.
    const QString failure = panel.failure(proto);
    for (QWidget* widget : {static_cast<QWidget*>(grey), static_cast<QWidget*>(animated),
                            static_cast<QWidget*>(colour), static_cast<QWidget*>(port)})
        widget->setToolTip(failure);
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
    for (DevicePanel* panel : devicePanels())
        LayoutPanel(*panel);
}

void TMain::updateDeviceListLayoutDelayed()
{
    // Repeating and never stopped: every rebuild adds one more, as the list has always had.
    auto* timer = new QTimer(this);
    timer->setObjectName(kLayoutTimerName);
    timer->setInterval(kLayoutIntervalMs);
    connect(timer, &QTimer::timeout, this, &TMain::updateDeviceListLayout);
    timer->start();
}

} // namespace linkvane::ui
