#include "ui/Accessibility.h"

#include <QAccessibleWidget>

#include "ui/DevicePanel.h"
#include "ui/ImageView.h"
#include "ui/TMain.h"

namespace linkvane::ui {

namespace {

class ImageViewAccessible : public QAccessibleWidget {
public:
    explicit ImageViewAccessible(ImageView* view) : QAccessibleWidget(view, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("clicked()"));
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = static_cast<const ImageView*>(widget())->isChecked();
        return state;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction()) {
            if (widget()->isEnabled())
                static_cast<ImageView*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }
};

template <class Widget> bool is(const QString& className, QObject* object)
{
    return className == QLatin1String(Widget::staticMetaObject.className()) && object && object->isWidgetType();
}

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    if (is<ImageView>(className, object))
        return new ImageViewAccessible(static_cast<ImageView*>(object));
    if (is<DevicePanel>(className, object))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::ListItem);
    if (is<TMain>(className, object))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (is<QWidget>(className, object) && object->objectName() == QLatin1String(kDeviceListName))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::List);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleFor);
        return true;
    }();
    (void)installed;
}

} // namespace linkvane::ui
