#include "ui/Accessibility.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocument>
#include <algorithm>
#include <vector>

#include "ui/DeviceListView.h"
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

bool isDeviceList(const QObject* object)
{
    return object && object->objectName() == QLatin1String(kDeviceListName);
}

// The device list: its items are the device panels in list order, whichever of the
// list's groups holds them.
class DeviceListAccessible : public QAccessibleWidget {
public:
    explicit DeviceListAccessible(QWidget* list) : QAccessibleWidget(list, QAccessible::List) {}

    int childCount() const override { return static_cast<int>(panels().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const std::vector<DevicePanel*>& all = panels();
        if (index < 0 || static_cast<std::size_t>(index) >= all.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(all[static_cast<std::size_t>(index)]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const std::vector<DevicePanel*>& all = panels();
        const auto found = std::find(all.begin(), all.end(), child ? child->object() : nullptr);
        return found == all.end() ? -1 : static_cast<int>(found - all.begin());
    }

private:
    const std::vector<DevicePanel*>& panels() const
    {
        static const std::vector<DevicePanel*> none;
        // The list is the scrolled widget: its parent is the view's viewport.
        const QWidget* viewport = widget()->parentWidget();
        const auto* view = viewport ? qobject_cast<const DeviceListView*>(viewport->parentWidget()) : nullptr;
        return view ? view->orderedPanels() : none;
    }
};

// The children a screen reader meets: those that can be seen. A tunnel's tile has three
// looks of which one is shown; the others, and an offline device's tiles, are not there.
QList<QWidget*> shownChildren(const QWidget& widget)
{
    QList<QWidget*> shown;
    for (QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden() && !child->isWindow())
            shown.append(child);
    return shown;
}

// A device panel is an item of the device list, above the group that holds it.
class DevicePanelAccessible : public QAccessibleWidget {
public:
    explicit DevicePanelAccessible(QWidget* panel) : QAccessibleWidget(panel, QAccessible::ListItem) {}

    int childCount() const override { return static_cast<int>(shownChildren(*widget()).size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> shown = shownChildren(*widget());
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? static_cast<int>(shownChildren(*widget()).indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

    QAccessibleInterface* parent() const override
    {
        const QWidget* group = widget()->parentWidget();
        QWidget* list = group ? group->parentWidget() : nullptr;
        return isDeviceList(list) ? QAccessible::queryAccessibleInterface(list) : QAccessibleWidget::parent();
    }
};

// A label of the list: its text is its name, and its description is plain text, never the
// markup of the tool tip that a label without a description of its own would hand over.
class PlainLabelAccessible : public QAccessibleWidget {
public:
    explicit PlainLabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        const auto* label = static_cast<const QLabel*>(widget());
        switch (t) {
        case QAccessible::Name:
            return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        case QAccessible::Description: {
            if (!label->accessibleDescription().isEmpty())
                return label->accessibleDescription();
            QTextDocument toolTip;
            toolTip.setHtml(label->toolTip());
            return toolTip.toPlainText();
        }
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

bool inDevicePanel(const QObject* object)
{
    return object && qobject_cast<const DevicePanel*>(object->parent());
}

template <class Widget> bool is(const QString& className, QObject* object)
{
    return className == QLatin1String(Widget::staticMetaObject.className()) && object && object->isWidgetType();
}

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    if (is<ImageView>(className, object))
        return new ImageViewAccessible(static_cast<ImageView*>(object));
    if (is<DevicePanel>(className, object))
        return new DevicePanelAccessible(static_cast<QWidget*>(object));
    if (is<TMain>(className, object))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (is<QWidget>(className, object) && isDeviceList(object))
        return new DeviceListAccessible(static_cast<QWidget*>(object));
    if (is<QLabel>(className, object)
        && (inDevicePanel(object) || object->objectName() == QLatin1String(kRefreshLineName)))
        return new PlainLabelAccessible(static_cast<QLabel*>(object));
    // The sign-in panel groups its controls; a plain frame would be a window to a screen reader.
    if (is<QFrame>(className, object) && object->objectName() == QLatin1String(kSignInPanelName))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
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
