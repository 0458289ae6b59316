#include "ui/accessiblestates.h"

#include <QAccessible>
#include <QPointer>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace vellicor {

namespace {

// Qt Quick's own interface for an item, with the item's enabled state added, and a state change
// announced when it changes.
class AccessibleItem : public QAccessibleQuickItem {
public:
    explicit AccessibleItem(QQuickItem* item)
        : QAccessibleQuickItem(item)
        , m_item(item) {
        m_connection = QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            changed.focusable = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }
    ~AccessibleItem() override { QObject::disconnect(m_connection); }

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State st = QAccessibleQuickItem::state();
        if (m_item && !m_item->isEnabled()) {
            st.disabled = true;
            st.focusable = false;
            st.focused = false;
        }
        return st;
    }

private:
    QPointer<QQuickItem> m_item;
    QMetaObject::Connection m_connection;
};

// Qt Quick's factory answers for the class name QQuickItem, the last of an item's classes that
// are asked about; this one answers first, for the item's own class. Pages keep the interface
// Qt Quick Controls gives them.
QAccessibleInterface* accessibleItem(const QString& className, QObject* object) {
    if (!object || !object->isQuickItemType() || object->inherits("QQuickPage")) return nullptr;
    if (className != QLatin1String(object->metaObject()->className())) return nullptr;
    auto* item = static_cast<QQuickItem*>(object);
    if (!QQuickItemPrivate::get(item)->isAccessible) return nullptr;
    return new AccessibleItem(item);
}

} // namespace

void installAccessibleStates() {
    QAccessible::installFactory(&accessibleItem);
}

} // namespace vellicor
