// Import and removal of documents, and the search tool built from the list.
#include "documents/documentlibrary.h"

#include "platform/json/jsonwriter.h"
#include "platform/paths.h"
#include "platform/storage/filestore.h"
#include "platform/text/graphemes.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QtConcurrent>

Q_DECLARE_LOGGING_CATEGORY(lcDocuments)

namespace vellicor {

namespace {

const QString kImportFailed = QStringLiteral("Could not import document: ");

// The extension of the last path component: what follows its last full stop, none for a name
// that only starts with one.
QString pathExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.sliced(dot + 1) : QString();
}

// What the import does away from the GUI thread before the index is asked: the folder, the copy
// and the text.
struct PreparedCopy {
    std::optional<QString> error;
    bool blank = true;
    QString text; // the first characters the index entry needs, not the whole text
};

PreparedCopy prepareCopy(const QString& folder, const QString& source, const QString& copy) {
    PreparedCopy out;
    if ((out.error = filestore::createFolder(folder))) return out;
    if ((out.error = filestore::copyFile(source, copy))) return out;
    // A failure names the picked file, not the copy's generated name.
    doctext::TextPrefix prefix =
        doctext::readTextPrefix(copy, DocumentLibrary::kIndexTextLength, QFileInfo(source).fileName());
    out.error = std::move(prefix.error);
    out.blank = prefix.blank;
    out.text = std::move(prefix.text);
    return out;
}

index::Entry entryFor(const ImportedDocument& record, QString text) {
    index::Entry entry;
    entry.uniqueIdentifier = json::uuidText(record.id);
    entry.domain = DocumentLibrary::domain;
    entry.contentType = DocumentLibrary::contentType;
    entry.title = record.name;
    entry.contentDescription = text::firstGraphemes(text, DocumentLibrary::kIndexDescriptionLength);
    entry.textContent = std::move(text);
    return entry;
}

// Submits an entry for each listed document whose stored copy has readable text, one after the
// other; stops early when the library goes or the index refuses. The identifiers indexed.
QStringList reindex(const std::shared_ptr<const index::SearchIndex>& searchIndex,
                    const QList<ImportedDocument>& documents, const QString& folder,
                    const std::atomic<bool>& stop) {
    QStringList indexed;
    for (const ImportedDocument& d : documents) {
        if (stop.load()) break;
        if (!paths::isBareFileName(d.filename)) continue;
        doctext::TextPrefix prefix =
            doctext::readTextPrefix(folder + u'/' + d.filename, DocumentLibrary::kIndexTextLength);
        if (prefix.error || prefix.blank) {
            qCWarning(lcDocuments) << "Not indexing a stored document without readable text";
            continue;
        }
        if (const std::optional<QString> refused = searchIndex->submit(entryFor(d, std::move(prefix.text)))) {
            qCWarning(lcDocuments) << "Rebuilding the search index stopped:" << *refused;
            break;
        }
        indexed.append(json::uuidText(d.id));
    }
    return indexed;
}

} // namespace

doctext::TextResult readText(const QString& path) {
    return doctext::readText(path);
}

void DocumentLibrary::add(const QUrl& fileUrl) {
    // The task runs on by itself; its outcome shows in the list and errorMessage.
    (void)doAdd(fileUrl.toLocalFile());
}

QCoro::Task<> DocumentLibrary::add(const QString& path) {
    return doAdd(path);
}

QCoro::Task<> DocumentLibrary::doAdd(QString path) {
    ensureLoaded();
    const std::optional<QString> folder = documentsDirectory();
    if (!folder || !m_index) {
        setErrorMessage(QStringLiteral("Document storage is unavailable."));
        co_return;
    }

    ImportedDocument record;
    record.id = QUuid::createUuid();
    record.name = QFileInfo(path).fileName();
    record.filename = json::uuidText(QUuid::createUuid()) + u'.' + pathExtension(record.name).toLower();
    record.addedAt = Timestamp::now();
    const QString copy = *folder + u'/' + record.filename;

    QPointer<DocumentLibrary> self(this);
    // Copying and reading a large file would stall the window, so they run on a worker as well.
    QFuture<PreparedCopy> preparing =
        QtConcurrent::run([folder = *folder, path, copy] { return prepareCopy(folder, path, copy); });
    PreparedCopy prepared = co_await preparing;
    if (!self) {
        QFile::remove(copy);
        co_return;
    }
    // A copy that no record will refer to is deleted rather than left behind.
    if (prepared.error) {
        QFile::remove(copy);
        setErrorMessage(kImportFailed + *prepared.error);
        co_return;
    }
    if (prepared.blank) {
        QFile::remove(copy);
        setErrorMessage(
            QStringLiteral("No readable text was found in this document. Scanned PDFs need OCR first."));
        co_return;
    }

    const std::shared_ptr<const index::SearchIndex> searchIndex = m_index;
    const std::optional<QString> refused = co_await indexItem(entryFor(record, std::move(prepared.text)));
    if (!self) {
        // Quitting while the index worked: nothing will list this document, so undo the copy
        // and the entry.
        QFile::remove(copy);
        if (!refused) deleteEntryLater(searchIndex, json::uuidText(record.id));
        co_return;
    }
    if (refused) {
        QFile::remove(copy);
        setErrorMessage(kImportFailed + *refused);
        // A damaged index is set aside by the refusal: the documents already listed go into the
        // new one.
        rebuildIndexIfMissing();
        co_return;
    }
    // The list file is written with the new record before the record is listed: a document that
    // the file would not hold after a restart is not imported.
    if (const std::optional<QString> unsaved = writeList(m_documents, &record)) {
        qCWarning(lcDocuments) << "The document list could not be saved; the import is undone:" << *unsaved;
        QFile::remove(copy);
        QFuture<void> deleting =
            QtConcurrent::run([searchIndex, id = json::uuidText(record.id)] { searchIndex->remove({id}); });
        co_await deleting;
        if (!self) co_return;
        setErrorMessage(kImportFailed + *unsaved);
        co_return;
    }
    append(std::move(record));
    setErrorMessage(std::nullopt);
}

QCoro::Task<std::optional<QString>> DocumentLibrary::indexItem(index::Entry entry) {
    const std::shared_ptr<const index::SearchIndex> searchIndex = m_index;
    if (!searchIndex) co_return QStringLiteral("There is no search index without a data folder.");
    // Bounded: SQLite gives up on a locked database after the index's busy timeout. The future is
    // a named local because GCC 12 destroys a lambda temporary inside co_await twice.
    QFuture<std::optional<QString>> submitted =
        QtConcurrent::run([searchIndex, entry] { return searchIndex->submit(entry); });
    std::optional<QString> refused = co_await submitted;
    co_return refused;
}

void DocumentLibrary::rebuildIndexIfMissing() {
    if (m_rebuilding || !m_index || m_documents.isEmpty() || !documentsDirectory()) return;
    if (QFileInfo::exists(m_index->databasePath())) return;
    (void)rebuildIndex();
}

QCoro::Task<> DocumentLibrary::rebuildIndex() {
    m_rebuilding = true;
    qCInfo(lcDocuments) << "Building the search index again for" << m_documents.size() << "documents";
    QPointer<DocumentLibrary> self(this);
    QFuture<QStringList> running =
        QtConcurrent::run([searchIndex = m_index, documents = m_documents, folder = *documentsDirectory(),
                           stop = m_stopRebuild] { return reindex(searchIndex, documents, folder, *stop); });
    const QStringList indexed = co_await running;
    if (!self) co_return;
    m_rebuilding = false;
    // A document removed while the rebuild ran may have got its entry back.
    QSet<QString> listed;
    for (const ImportedDocument& d : m_documents)
        listed.insert(json::uuidText(d.id));
    for (const QString& id : indexed)
        if (!listed.contains(id)) deleteEntryLater(m_index, id);
    Q_EMIT indexRebuilt(int(indexed.size()));
}

void DocumentLibrary::append(ImportedDocument document) {
    ensureLoaded();
    const int row = int(m_documents.size());
    Q_EMIT documentAboutToBeInserted(row);
    m_documents.append(std::move(document));
    Q_EMIT documentInserted(row);
    Q_EMIT documentsChanged();
}

void DocumentLibrary::remove(const QString& id) {
    ensureLoaded();
    const QUuid uuid = QUuid::fromString(id);
    if (uuid.isNull()) return;
    for (const ImportedDocument& document : m_documents)
        if (document.id == uuid) return remove(document); // a copy is taken: the element goes from the list
}

void DocumentLibrary::remove(ImportedDocument document) {
    ensureLoaded();
    // Taken by value: the caller may pass an element of the list that is about to go.
    bool changed = false;
    for (int row = int(m_documents.size()) - 1; row >= 0; --row) {
        if (m_documents[row].id != document.id) continue;
        Q_EMIT documentAboutToBeRemoved(row);
        m_documents.removeAt(row);
        Q_EMIT documentRemoved(row);
        changed = true;
    }
    if (changed) Q_EMIT documentsChanged();

    // The file name comes from the list file: a name that would reach outside the folder
    // deletes nothing.
    if (const std::optional<QString> folder = documentsDirectory()) {
        if (paths::isBareFileName(document.filename))
            QFile::remove(*folder + u'/' + document.filename);
        else
            qCWarning(lcDocuments) << "Not deleting a stored copy whose name is not a plain file name.";
    }
    deleteEntryLater(m_index, json::uuidText(document.id));
    save();
}

void DocumentLibrary::deleteEntryLater(std::shared_ptr<const index::SearchIndex> searchIndex,
                                       const QString& uniqueIdentifier) {
    if (!searchIndex) return;
    (void)QtConcurrent::run([searchIndex, uniqueIdentifier] { searchIndex->remove({uniqueIdentifier}); });
}

std::shared_ptr<const DocumentSearchTool> DocumentLibrary::makeSearchTool() {
    ensureLoaded();
    const std::optional<QString> folder = documentsDirectory();
    if (!folder || m_documents.isEmpty()) return nullptr;
    rebuildIndexIfMissing();
    return std::make_shared<const DocumentSearchTool>(m_documents, *folder, m_index);
}

} // namespace vellicor
