/*
 * Presents an ImageView to assistive technology as a button. Qt asks the installed factory for an
 * interface to a widget, and a press made through that interface ends in ImageView::click(), the
 * same signal as a mouse click.
 */
#include "ui/ImageViewAccessible.h"

#include <QAccessibleWidget>

#include "ui/ImageView.h"

namespace linkvane::ui {

namespace {

class ImageViewAccessible : public QAccessibleWidget {
public:
    explicit ImageViewAccessible(ImageView* view) : QAccessibleWidget(view, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("clicked()"));
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction()) {
            // A press on a disabled view is dropped here and not handed to the base class.
            if (widget()->isEnabled())
                static_cast<ImageView*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    if (className == QLatin1String(ImageView::staticMetaObject.className()) && object && object->isWidgetType())
        return new ImageViewAccessible(static_cast<ImageView*>(object));
    // Null tells Qt to go on looking for an interface elsewhere.
    return nullptr;
}

} // namespace

void installImageViewAccessibility()
{
    // The static's initialiser runs once, so later calls add no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleFor);
        return true;
    }();
    (void)installed;
}

} // namespace linkvane::ui
