#include "ui/DevicePanel.h"

#include <QEvent>
#include <QLabel>
#include <QStringList>
#include <algorithm>

#include "ui/Contrast.h"
#include "ui/ImageView.h"
#include "ui/Pictures.h"
#include "ui/PlainText.h"
#include "ui/SerialNumber.h"
#include "ui/TileText.h"

namespace linkvane::ui {

namespace {

constexpr relay::TunnelKind kKinds[] = {relay::TunnelKind::Knx, relay::TunnelKind::Web};

std::size_t kindIndex(relay::TunnelKind kind)
{
    return kind == relay::TunnelKind::Web ? 1 : 0;
}

// A tile's port line is as wide as its text, and never narrower than the tile, centred
// under it.
void centreUnder(QLabel& line, const QWidget& tile)
{
    const int width = std::max(tile.width(), line.fontMetrics().horizontalAdvance(line.text()) + 4);
    line.setGeometry(tile.x() + (tile.width() - width) / 2, line.y(), width, line.height());
}

// A label that sizes itself to its one line of text; a right-justified one keeps its right edge.
void fitToText(QLabel& label)
{
    const QSize size = label.sizeHint();
    if (label.alignment() & Qt::AlignRight)
        label.setGeometry(label.x() + label.width() - size.width(), label.y(), size.width(), size.height());
    else
        label.resize(size);
}

QLabel* makeLabel(QWidget& panel, const QString& text, const QRect& box, Qt::Alignment alignment, const QFont& font)
{
    auto* label = new QLabel(&panel);
    // The service's names and serials are shown as they are, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(box);
    label->setAlignment(alignment);
    label->setFont(font);
    return label;
}

// The pictures of a tunnel's three looks: off, requested (animated) and open.
struct TilePictures {
    const char* grey;
    const char* animated;
    const char* colour;
};

TilePictures picturesOf(relay::TunnelKind kind)
{
    if (kind == relay::TunnelKind::Web)
        return {"www_grijs", "www_ani", "www_kleur"};
    return {"knx_grijs", "knx_ani", "knx_kleur"};
}

ImageView* makeTile(QWidget& panel, const char* resource, bool animated)
{
    auto* image = new ImageView(&panel);
    image->setGeometry(panel.width() - 120, 5, 50, 50);
    image->setOutline(listColours(panel.palette()).tileOutline);
    if (animated)
        LoadGIFIntoBitmap(QString::fromLatin1(resource), *image);
    else
        LoadPNGIntoBitmap(QString::fromLatin1(resource), *image);
    return image;
}

// The line in an offline or unsupported device's panel; empty for a device online; none
// for a connection state the list does not know.
std::optional<QString> statusLine(const service::TQVLDevice& device)
{
    if (device.supports < 2)
        return QStringLiteral("Linkvane not supported");
    if (device.connected == 0)
        return QStringLiteral("Device not connected");
    if (device.connected == 1)
        return QString();
    return std::nullopt;
}

} // namespace

bool TunnelTiles::hasLook(const QObject* widget) const
{
    return widget && (widget == grey || widget == animated || widget == colour);
}

DevicePanel::DevicePanel(std::int32_t devid, QWidget* parent) : QFrame(parent), devid(devid)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

std::optional<relay::TunnelKind> DevicePanel::tunnelOf(const QObject* widget) const
{
    for (relay::TunnelKind kind : kKinds)
        if (tiles(kind).hasLook(widget))
            return kind;
    return std::nullopt;
}

void DevicePanel::build(const PanelFonts& fonts)
{
    if (built())
        return;
    const int w0 = width();
    // Left whatever the text's own direction: a right-to-left name starts at the left too,
    // where its room is, instead of running under the tiles.
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter;
    name = makeLabel(*this, fullName_, {10, 5, w0 - 100, 40}, left, fonts.name);
    fitToText(*name);
    serial = makeLabel(*this, serialText_, {10, 47, w0 - 100, 40}, left, fonts.serial);
    fitToText(*serial);
    serial->setAccessibleName(QStringLiteral("Serial number ") + isolated(serialText_));
    status = makeLabel(*this, QString(), {210, 28, 400, 40}, Qt::AlignRight | Qt::AlignVCenter, fonts.status);
    fitToText(*status);
    status->hide();

    for (relay::TunnelKind kind : kKinds) {
        const TilePictures pictures = picturesOf(kind);
        TunnelTiles& column = tiles(kind);
        column.grey = makeTile(*this, pictures.grey, false);
        column.animated = makeTile(*this, pictures.animated, true);
        column.colour = makeTile(*this, pictures.colour, false);
    }
    for (relay::TunnelKind kind : kKinds)
        tiles(kind).port = makeLabel(*this, QString(), {10, 53, 50, 30}, Qt::AlignCenter, fonts.port);

    // Children made after their panel was shown are hidden until shown; the status label
    // stays hidden until showState has something to say.
    for (QWidget* child : ownChildren())
        if (child != status)
            child->show();
}

std::vector<QWidget*> DevicePanel::ownChildren() const
{
    if (!built())
        return {};
    std::vector<QWidget*> all{name, serial, status};
    for (relay::TunnelKind kind : kKinds) {
        const TunnelTiles& column = tiles(kind);
        all.insert(all.end(), {column.grey, column.animated, column.colour, column.port});
    }
    return all;
}

void DevicePanel::release()
{
    // Later, not now: an event on one of them may still be running.
    for (QWidget* child : ownChildren()) {
        child->hide();
        child->deleteLater();
    }
    name = serial = status = nullptr;
    knx = web = {};
}

void DevicePanel::setDeviceTexts(const service::TQVLDevice& device)
{
    fullName_ = plainLine(device.name);
    setAccessibleName(fullName_);
    serialText_ = formatSerial(plainLine(device.sn));
    if (serial)
        serial->setAccessibleName(QStringLiteral("Serial number ") + isolated(serialText_));
}

void DevicePanel::showState(const service::TQVLDevice& device)
{
    // Every panel says its device's status to a screen reader, whether or not it has its
    // children; a connection state the list does not know leaves it as it was.
    if (const std::optional<QString> line = statusLine(device)) {
        setAccessibleDescription(*line);
        if (built()) {
            status->setText(*line);
            fitToText(*status);
            status->setHidden(line->isEmpty());
        }
    }
    if (!built())
        return;
    if (device.supports < 2 || device.connected != 1) {
        for (relay::TunnelKind kind : kKinds) {
            const TunnelTiles& column = tiles(kind);
            for (ImageView* look : column.looks())
                look->hide();
            column.port->hide();
            column.animated->stopAnimation();
        }
        showFailureLine({});
        return;
    }
    showTiles(relay::TunnelKind::Knx, device.knx_con, plainLine(device.knx_clientFailure));
    showTiles(relay::TunnelKind::Web, device.www_con, plainLine(device.www_clientFailure));
    QStringList failures;
    if (!device.knx_con.isOpen() && !failure(relay::TunnelKind::Knx).isEmpty())
        failures << QStringLiteral("KNX: ") + isolated(failure(relay::TunnelKind::Knx));
    if (!device.www_con.isOpen() && !failure(relay::TunnelKind::Web).isEmpty())
        failures << QStringLiteral("Web: ") + isolated(failure(relay::TunnelKind::Web));
    showFailureLine(failures.join(QStringLiteral("; ")));
}

void DevicePanel::showTiles(relay::TunnelKind kind, service::TunnelState state, const QString& clientFailure)
{
    const TunnelTiles& column = tiles(kind);
    ImageView* shown = state.isOff() ? column.grey : state.isRequested() ? column.animated : column.colour;
    // The focus stays on the column when a key press changes which of its looks is seen;
    // the look to be seen takes it before the one that had it is hidden.
    const std::array<ImageView*, 3> looks = column.looks();
    const bool columnHadFocus =
        std::any_of(looks.begin(), looks.end(), [](const ImageView* look) { return look->hasFocus(); });
    const std::size_t toolCount = state.isOpen() ? tools(kind) : 0;

    // A failure stays under the column, with its reason on the tiles, until the next
    // click; an open tunnel shows its port, never a failure. The looks get their names and
    // state first: a screen reader hears the look that takes the focus as it now is.
    const QString reason = state.isOpen() ? QString() : failure(kind);
    const TileText text = tileText(kind, fullName_, state, reason, toolCount, clientFailure);
    const QString toolTip = plainToolTip(text.toolTip);
    for (ImageView* look : looks) {
        look->setChecked(state.isOpen());
        look->setToolTip(toolTip);
        look->setAccessibleName(text.name);
        look->setAccessibleDescription(text.description);
    }
    shown->show();
    if (columnHadFocus)
        shown->setFocus(Qt::OtherFocusReason);
    if (state.isRequested())
        column.animated->startAnimation();
    else
        column.animated->stopAnimation();
    for (ImageView* look : looks)
        if (look != shown)
            look->hide();
    QLabel& port = *column.port;
    port.setVisible(state.isOpen());
    if (state.isOpen())
        port.setText(portLine(state, toolCount));
    port.setToolTip(toolTip);
    port.setStyleSheet(reason.isEmpty() ? QString() : failureStyle());
    if (!reason.isEmpty()) {
        port.setText(QStringLiteral("failed"));
        port.show();
    }
    centreUnder(port, *column.grey);
}

void DevicePanel::showFailureLine(const QString& text)
{
    failureText_ = text;
    showTexts();
}

void DevicePanel::showTexts()
{
    if (!built())
        return;
    const int w = width();
    // The texts keep to the room left of the tiles (or of an offline device's status): a
    // longer name ends in "…" and is whole in its tool tip and its accessible name.
    int room = std::max(0, w - 2 * web.grey->width() - 30 - 10 - 10);
    if (!status->isHidden())
        room = std::min(room, std::max(0, w - 20 - status->fontMetrics().horizontalAdvance(status->text()) - 20));
    const auto showElided = [room](QLabel& label, const QString& text) {
        // Qt cuts at the logical end, whichever side a text's direction draws it on.
        const QString shown = label.fontMetrics().elidedText(text, Qt::ElideRight, room);
        label.setText(shown);
        label.setToolTip(shown == text ? QString() : plainToolTip(text));
    };
    showElided(*name, fullName_);
    name->setAccessibleName(fullName_);
    // A failure stands in the serial number's place, in red, until the next click.
    const bool failed = !failureText_.isEmpty();
    showElided(*serial, failed ? failureText_ : serialText_);
    serial->setStyleSheet(failed ? failureStyle() : QString());
    serial->setAccessibleName(failed ? failureText_ : QStringLiteral("Serial number ") + isolated(serialText_));
}

void DevicePanel::layOut()
{
    if (!built())
        return;
    const int w = width();
    for (QLabel* label : {name, serial})
        label->resize(w - 50, label->height());
    status->resize(w - 50, status->height());
    status->move(w - status->width() - 20, status->y());
    const int imageWidth = web.grey->width();
    showTexts();
    for (relay::TunnelKind kind : kKinds) {
        const TunnelTiles& column = tiles(kind);
        const int left = kind == relay::TunnelKind::Knx ? w - 2 * imageWidth - 30 : w - imageWidth - 20;
        for (ImageView* look : column.looks())
            look->move(left, look->y());
        centreUnder(*column.port, *column.grey);
    }
}

QString DevicePanel::failure(relay::TunnelKind kind) const
{
    return failures_[kindIndex(kind)];
}

void DevicePanel::setFailure(relay::TunnelKind kind, const QString& reason)
{
    failures_[kindIndex(kind)] = reason;
}

void DevicePanel::clearFailures()
{
    failures_ = {};
}

std::size_t DevicePanel::tools(relay::TunnelKind kind) const
{
    return tools_[kindIndex(kind)];
}

void DevicePanel::setTools(relay::TunnelKind kind, std::size_t tools)
{
    tools_[kindIndex(kind)] = tools;
}

QString DevicePanel::failureStyle() const
{
    return QStringLiteral("color: %1").arg(listColours(palette()).failure.name());
}

void DevicePanel::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !built())
        return;
    // The list's colours changed with the theme: the tiles' edges and the failure lines follow.
    const QColor outline = listColours(palette()).tileOutline;
    for (relay::TunnelKind kind : kKinds) {
        const TunnelTiles& column = tiles(kind);
        for (ImageView* look : column.looks())
            look->setOutline(outline);
        if (!column.port->styleSheet().isEmpty())
            column.port->setStyleSheet(failureStyle());
    }
    showTexts();
}

void DevicePanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    layOut();
}

} // namespace linkvane::ui
