#include "ui/DevicePanel.h"

#include <QLabel>
#include <QVariant>

#include "ui/ImageView.h"

namespace linkvane::ui {

namespace {
const char* const kTagProperty = "linkvaneTag";

std::size_t kindIndex(relay::TunnelKind kind)
{
    return kind == relay::TunnelKind::Web ? 1 : 0;
}
} // namespace

int tagOf(const QObject* child)
{
    return child->property(kTagProperty).toInt();
}

void setTag(QObject* child, int tag)
{
    child->setProperty(kTagProperty, tag);
}

DevicePanel::DevicePanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

QWidget* DevicePanel::child(int tag) const
{
    QWidget* found = nullptr;
    for (QObject* object : children())
        if (object->isWidgetType() && tagOf(object) == tag)
            found = static_cast<QWidget*>(object);
    return found;
}

QLabel* DevicePanel::label(int tag) const
{
    return qobject_cast<QLabel*>(child(tag));
}

ImageView* DevicePanel::image(int tag) const
{
    return qobject_cast<ImageView*>(child(tag));
}

QString DevicePanel::failure(relay::TunnelKind kind) const
{
    return failures_[kindIndex(kind)];
}

void DevicePanel::setFailure(relay::TunnelKind kind, const QString& reason)
{
    failures_[kindIndex(kind)] = reason;
}

std::size_t DevicePanel::tools(relay::TunnelKind kind) const
{
    return tools_[kindIndex(kind)];
}

void DevicePanel::setTools(relay::TunnelKind kind, std::size_t tools)
{
    tools_[kindIndex(kind)] = tools;
}

void DevicePanel::clearFailures()
{
    failures_ = {};
}

void DevicePanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (onResize)
        onResize(*this);
}

} // namespace linkvane::ui
