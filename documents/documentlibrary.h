#pragma once

#include "documents/documentlistfile.h"
#include "model/documentsearchtool.h"
#include "model/importeddocument.h"
#include "platform/index/searchindex.h"
#include "platform/pdf/documenttext.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

namespace vellicor {

// The documents the user imported, kept in the documents folder with their list file, each with
// one entry in the search index. Lives on the GUI thread.
class DocumentLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY documentsChanged FINAL)
    // The documents as a list for views (roles documentID and name, see DocumentListModel).
    Q_PROPERTY(QAbstractListModel* documents READ documentModel CONSTANT FINAL)

public:
    static inline const QString domain = QStringLiteral("app.vellicor.Vellicor.documents");
    // The content type of every index entry: generic text.
    static inline const QString contentType = QStringLiteral("text/plain");
    static constexpr qsizetype kIndexTextLength = 120'000;
    static constexpr qsizetype kIndexDescriptionLength = 600;

    // appFolder is the Vellicor folder in the user's data folder (empty: none). Loads the list,
    // and when the search index is missing while documents are listed, starts building it again
    // from the stored copies in the background.
    explicit DocumentLibrary(const QString& appFolder, QObject* parent = nullptr);
    ~DocumentLibrary() override;

    [[nodiscard]] const QList<ImportedDocument>& documents() const {
        ensureLoaded();
        return m_documents;
    }
    [[nodiscard]] int count() const { return int(documents().size()); }
    [[nodiscard]] QAbstractListModel* documentModel() const { return m_documentModel; }
    [[nodiscard]] QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    [[nodiscard]] const std::optional<QString>& errorMessageValue() const { return m_errorMessage; }

    // The documents folder, or nothing when there is no data folder. Creates nothing.
    [[nodiscard]] std::optional<QString> documentsDirectory() const;

    // The search index of the library's entries; null when there is no data folder.
    [[nodiscard]] const std::shared_ptr<const index::SearchIndex>& searchIndex() const { return m_index; }

    // Writes documents.json from the list; failures are ignored (the list is kept in memory).
    void save();

    // Imports the file at path: copies it into the documents folder, reads its text, and once the
    // index has accepted its entry saves the list with it and appends it. When the list cannot be
    // written, the import fails with that, and its copy and index entry are taken back. The
    // outcome shows only in the list and errorMessage; the task completes when the import has
    // ended either way.
    QCoro::Task<> add(const QString& path);
    // The same for a file the user picked, as a local file URL.
    Q_INVOKABLE void add(const QUrl& fileUrl);

    // Takes the document out of the list, deletes its stored copy and (without waiting) its index
    // entry, and saves. errorMessage is left as it is.
    void remove(ImportedDocument document);
    // The same for the document with this id (upper-case hyphenated); an unknown id does nothing.
    Q_INVOKABLE void remove(const QString& id);

    // Hands the entry to the index; completes with nothing once it is accepted, or with the
    // index's description of why not. The writing happens off the GUI thread.
    QCoro::Task<std::optional<QString>> indexItem(index::Entry entry);

    // A search tool over a copy of the current list, or null when there is no documents folder or
    // no document. Later changes to the library do not reach a tool already built. When an
    // earlier search found the index damaged (and set it aside), its rebuild starts here.
    [[nodiscard]] std::shared_ptr<const DocumentSearchTool> makeSearchTool();

    // True while the index is being built again from the stored copies.
    [[nodiscard]] bool isRebuildingIndex() const {
        ensureLoaded();
        return m_rebuilding;
    }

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
    // A rebuild of the index ended; indexed is how many documents it holds again.
    void indexRebuilt(int indexed);

protected:
    void setDocuments(QList<ImportedDocument> documents);
    void setErrorMessage(std::optional<QString> message);

private:
    struct LoadedList {
        std::optional<QList<ImportedDocument>> list;
        bool unreadable = false;
    };
    // The list is read on another thread from construction on, while the window loads; whatever
    // needs it first waits for it here.
    void ensureLoaded() const {
        if (m_loadPending) const_cast<DocumentLibrary*>(this)->finishLoad();
    }
    void finishLoad();
    // Writes documents.json from documents (and appended after them, when given). Returns a
    // description of why it could not be written.
    [[nodiscard]] std::optional<QString> writeList(const QList<ImportedDocument>& documents,
                                                   const ImportedDocument* appended);
    QCoro::Task<> doAdd(QString path);
    // Starts a rebuild when documents are listed but the index file is gone (deleted, or set
    // aside as damaged) and none runs yet.
    void rebuildIndexIfMissing();
    QCoro::Task<> rebuildIndex();
    void append(ImportedDocument document);
    static void deleteEntryLater(std::shared_ptr<const index::SearchIndex> searchIndex,
                                 const QString& uniqueIdentifier);

    QString m_appFolder;
    std::optional<DocumentListFile> m_listFile; // none without a data folder
    QList<ImportedDocument> m_documents;
    QFuture<LoadedList> m_loading;
    bool m_loadPending = false;
    std::optional<QString> m_errorMessage;
    std::shared_ptr<const index::SearchIndex> m_index;
    bool m_listNeedsSetAside = false;
    bool m_rebuilding = false;
    // Tells a running rebuild that the library is gone.
    std::shared_ptr<std::atomic<bool>> m_stopRebuild = std::make_shared<std::atomic<bool>>(false);
    QAbstractListModel* m_documentModel = nullptr;
};

// The text of a stored document file: a PDF's text layer (empty when it has none or cannot be
// opened), any other file as UTF-8, failing with a description when it is not.
[[nodiscard]] doctext::TextResult readText(const QString& path);

// The list file's text, and its reading (nothing when any element does not decode).
// appended, when given, is written as one more element after the list.
[[nodiscard]] std::string encodeDocumentList(const QList<ImportedDocument>& documents,
                                             const ImportedDocument* appended = nullptr);
[[nodiscard]] std::optional<QList<ImportedDocument>> decodeDocumentList(std::string_view bytes);

} // namespace vellicor
