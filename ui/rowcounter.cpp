/*
 * Keeps m_count equal to the model's top-level row count. The model's signals lead to update,
 * which counts afresh and emits only when the number differs.
 */
#include "ui/rowcounter.h"

namespace vellicor {

void RowCounter::setModel(QAbstractItemModel* model) {
    if (m_model == model) return;
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &QAbstractItemModel::rowsInserted, this, &RowCounter::update);
        connect(m_model, &QAbstractItemModel::rowsRemoved, this, &RowCounter::update);
        connect(m_model, &QAbstractItemModel::modelReset, this, &RowCounter::update);
        connect(m_model, &QAbstractItemModel::layoutChanged, this, &RowCounter::update);
        // The QPointer is already null when destroyed is emitted, so update then counts 0.
        connect(m_model, &QObject::destroyed, this, &RowCounter::update);
    }
    Q_EMIT modelChanged();
    update();
}

void RowCounter::update() {
    const int count = m_model ? m_model->rowCount() : 0;
    if (count == m_count) return;
    m_count = count;
    Q_EMIT countChanged();
}

} // namespace vellicor
