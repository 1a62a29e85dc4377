#include "ui/DevicePanel.h"

#include <QLabel>
#include <QVariant>

#include "ui/ImageView.h"

namespace linkvane::ui {

namespace {
const char* const kTagProperty = "linkvaneTag";

std::size_t failureIndex(int proto)
{
    return proto == 2 ? 1 : 0;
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

QString DevicePanel::failure(int proto) const
{
    return failures_[failureIndex(proto)];
}

void DevicePanel::setFailure(int proto, const QString& reason)
{
    failures_[failureIndex(proto)] = reason;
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
