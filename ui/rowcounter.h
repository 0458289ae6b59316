#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

// The number of rows of a list model as a property that views can bind to.
class RowCounter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel* model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    using QObject::QObject;

    [[nodiscard]] QAbstractItemModel* model() const { return m_model; }
    void setModel(QAbstractItemModel* model);
    [[nodiscard]] int count() const { return m_count; }

Q_SIGNALS:
    void modelChanged();
    void countChanged();

private:
    void update();

    QPointer<QAbstractItemModel> m_model;
    int m_count = 0;
};

} // namespace vellicor
