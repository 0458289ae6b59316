#pragma once

#include <QAbstractListModel>
#include <QFileSystemWatcher>

namespace vellicor::models {

// The model files of the Models folder, by file name, as the engine sees them: "*.gguf" in any
// case, without projector files and without files still on their way in (".part"). Follows the
// folder as files come and go.
class ModelLibrary : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString folder READ folder CONSTANT FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    Q_PROPERTY(QString projector READ projector NOTIFY projectorChanged FINAL)

public:
    enum Role {
        FileNameRole = Qt::UserRole + 1, // QString: the file's name in the folder
        NameRole,                        // QString: the name without its extension
        SizeRole,                        // qint64: bytes (of the file a link points to)
        SizeTextRole,                    // QString: the size as the user's locale writes it
    };
    Q_ENUM(Role)

    struct Entry {
        QString fileName;
        qint64 size = 0;
        bool operator==(const Entry&) const = default;
    };

    explicit ModelLibrary(QString folder, QObject* parent = nullptr);

    [[nodiscard]] const QString& folder() const { return m_folder; }
    [[nodiscard]] int count() const { return int(m_entries.size()); }
    [[nodiscard]] const QList<Entry>& entries() const { return m_entries; }
    // The projector file the engine takes beside a model, or empty.
    [[nodiscard]] const QString& projector() const { return m_projector; }
    [[nodiscard]] bool contains(const QString& fileName) const;

    // Reads the folder again and tells the views of the rows that came, went or changed.
    Q_INVOKABLE void refresh();

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();
    void projectorChanged();

private:
    QString m_folder;
    QList<Entry> m_entries;
    QString m_projector;
    QFileSystemWatcher m_watcher;
};

} // namespace vellicor::models
