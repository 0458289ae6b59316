#pragma once

#include "model/importeddocument.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace vellicor {

// The documents the user imported, kept in the documents folder with their list file.
// Lives on the GUI thread.
class DocumentLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(int count READ count NOTIFY documentsChanged)
    // The documents as a list for views (roles documentID and name, see DocumentListModel).
    Q_PROPERTY(QAbstractListModel* documents READ documentModel CONSTANT)

public:
    static inline const QString domain = QStringLiteral("app.vellicor.Vellicor.documents");

    // appFolder is the Vellicor folder in the user's data folder (empty: none). Loads the list.
    explicit DocumentLibrary(const QString& appFolder, QObject* parent = nullptr);

    [[nodiscard]] const QList<ImportedDocument>& documents() const { return m_documents; }
    [[nodiscard]] int count() const { return int(m_documents.size()); }
    [[nodiscard]] QAbstractListModel* documentModel() const { return m_documentModel; }
    [[nodiscard]] QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    [[nodiscard]] const std::optional<QString>& errorMessageValue() const { return m_errorMessage; }

    // The documents folder, or nothing when there is no data folder. Creates nothing.
    [[nodiscard]] std::optional<QString> documentsDirectory() const;

    // Writes documents.json from the list; failures are ignored (the list is kept in memory).
    void save();

Q_SIGNALS:
    void documentsChanged();
    void errorMessageChanged();
    // Row-level changes of documents, for list views.
    void documentAboutToBeInserted(int row);
    void documentInserted(int row);
    void documentAboutToBeRemoved(int row);
    void documentRemoved(int row);
    void documentsAboutToBeReset();
    void documentsReset();

protected:
    void setDocuments(QList<ImportedDocument> documents);
    void setErrorMessage(std::optional<QString> message);

private:
    void load();

    QString m_appFolder;
    QList<ImportedDocument> m_documents;
    std::optional<QString> m_errorMessage;
    bool m_listNeedsSetAside = false;
    QAbstractListModel* m_documentModel = nullptr;
};

// The list file's text, and its reading (nothing when any element does not decode).
[[nodiscard]] std::string encodeDocumentList(const QList<ImportedDocument>& documents);
[[nodiscard]] std::optional<QList<ImportedDocument>> decodeDocumentList(std::string_view bytes);

} // namespace vellicor
