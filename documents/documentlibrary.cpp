/*
 * Turns the list of imported documents into JSON and back, and holds that list in memory for the
 * library. The constructor starts reading the list file on a worker thread. The first call that
 * needs the list goes through ensureLoaded(), which ends in finishLoad() and takes over the result
 * on the caller's thread. Saving runs the other way, through writeList() to the list file, which
 * encodes with the functions here. Until the load has finished, the list file object belongs to
 * the worker.
 */
#include "documents/documentlibrary.h"

#include "documents/documentlistmodel.h"

#include "platform/json/jsonwriter.h"
#include "platform/storage/filestore.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/json.hpp>

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDocuments, "vellicor.documents", QtInfoMsg)

namespace vellicor {

// DocumentListFile cuts this text apart: it strips the first and last characters to get a bare
// record, and drops the closing bracket to add more. The output must therefore start with [ and
// end with ], with nothing around them.
std::string encodeDocumentList(const QList<ImportedDocument>& documents, const ImportedDocument* appended) {
    std::string out;
    json::Writer w(out);
    w.beginArray();
    auto record = [&w](const ImportedDocument& d) {
        w.beginObject();
        w.key("id");
        w.uuid(d.id);
        w.key("name");
        w.string(QStringView(d.name));
        w.key("filename");
        w.string(QStringView(d.filename));
        w.key("addedAt");
        w.number(d.addedAt.secondsSinceReferenceDate);
        w.endObject();
    };
    for (const ImportedDocument& d : documents)
        record(d);
    if (appended) record(*appended);
    w.endArray();
    return out;
}

// One bad element rejects the whole list, so a partly read list can't later be saved over the full
// one. An empty array is a valid, empty list. Unknown keys are ignored, and repeated ids are not
// looked for.
std::optional<QList<ImportedDocument>> decodeDocumentList(std::string_view bytes) {
    boost::system::error_code ec;
    // The parsed values live only as long as this call: one arena for all of them, rather than an
    // allocation for each of a long list's many small objects.
    boost::json::monotonic_resource arena;
    // root must be declared after arena, so that it is destroyed before the memory it points into.
    const boost::json::value root = boost::json::parse(bytes, ec, &arena);
    if (ec || !root.is_array()) return std::nullopt;
    QList<ImportedDocument> out;
    out.reserve(qsizetype(root.get_array().size()));
    for (const boost::json::value& v : root.get_array()) {
        const boost::json::object* o = v.if_object();
        if (!o) return std::nullopt;
        const auto* id = o->if_contains("id");
        const auto* name = o->if_contains("name");
        const auto* filename = o->if_contains("filename");
        const auto* addedAt = o->if_contains("addedAt");
        if (!id || !id->is_string() || !name || !name->is_string() || !filename || !filename->is_string() ||
            !addedAt || !addedAt->is_number())
            return std::nullopt;
        ImportedDocument d;
        const boost::json::string& idText = id->get_string();
        if (!json::parseUuid(std::string_view(idText.data(), idText.size()), &d.id)) return std::nullopt;
        d.name = QString::fromUtf8(name->get_string().data(), qsizetype(name->get_string().size()));
        d.filename =
            QString::fromUtf8(filename->get_string().data(), qsizetype(filename->get_string().size()));
        // Whole numbers are accepted too: 5 and 5.0 both give 5.0 seconds.
        d.addedAt = {addedAt->to_number<double>()};
        out.append(std::move(d));
    }
    return out;
}

DocumentLibrary::DocumentLibrary(const QString& appFolder, QObject* parent)
    : QObject(parent)
    , m_appFolder(appFolder) {
    if (!m_appFolder.isEmpty())
        m_index =
            std::make_shared<index::SearchIndex>(m_appFolder + QStringLiteral("/SearchIndex/index.sqlite"));
    if (const std::optional<QString> folder = documentsDirectory()) {
        // What a save or a copy that was cut short left behind; nothing of ours writes here yet.
        filestore::removeStaleTemporaries(*folder, QStringLiteral("documents.json"));
        filestore::removeStaleCopyTemporaries(*folder);
        m_listFile.emplace(*folder);
    }
    m_documentModel = new DocumentListModel(this, this);
    if (m_listFile) {
        m_loadPending = true;
        // The worker uses m_listFile through a bare pointer, so the object must stay in place and
        // untouched until the result is taken.
        m_loading = QtConcurrent::run([file = &*m_listFile] {
            LoadedList loaded;
            loaded.list = file->load(&loaded.unreadable);
            return loaded;
        });
        // Also when nothing asks for the list: a missing index is then built again.
        QTimer::singleShot(0, this, [this] { ensureLoaded(); });
    }
}

DocumentLibrary::~DocumentLibrary() {
    m_stopRebuild->store(true);
    // The worker still reads through m_listFile, which is destroyed with this object.
    if (m_loadPending) m_loading.waitForFinished();
}

std::optional<QString> DocumentLibrary::documentsDirectory() const {
    if (m_appFolder.isEmpty()) return std::nullopt;
    return m_appFolder + QStringLiteral("/Documents");
}

void DocumentLibrary::finishLoad() {
    // Cleared first, so that a call to ensureLoaded() from further down does not enter here again.
    m_loadPending = false;
    // Blocks until the worker is done.
    LoadedList loaded = m_loading.result();
    if (!loaded.list) {
        // Kept aside before the next save replaces it, so that nothing the user had is lost.
        if (loaded.unreadable)
            qCWarning(lcDocuments)
                << "The document list could not be read; it will be kept aside on the next save.";
        m_listNeedsSetAside = loaded.unreadable;
    } else {
        // No change signal is needed: documents() finishes the load before it returns, so its
        // callers never see the list from before.
        m_documents = std::move(*loaded.list);
    }
    rebuildIndexIfMissing();
}

void DocumentLibrary::save() {
    ensureLoaded();
    if (const std::optional<QString> error = writeList(m_documents, nullptr))
        qCWarning(lcDocuments) << "Saving the document list failed:" << *error;
}

std::optional<QString> DocumentLibrary::writeList(const QList<ImportedDocument>& documents,
                                                  const ImportedDocument* appended) {
    ensureLoaded();
    // Without a data folder there is nothing to write, and that counts as success.
    if (!m_listFile) return std::nullopt;
    if (m_listNeedsSetAside) {
        if (std::optional<QString> error = m_listFile->setAside()) return error;
        // Reached only once the move succeeded; after a failure the next write tries again and the
        // unreadable file is not overwritten.
        m_listNeedsSetAside = false;
    }
    // documents must not yet contain appended. With 800 documents, a large list's journal takes
    // records until it holds 100 (800 / 8); then the whole list is written.
    return appended ? m_listFile->append(documents, *appended) : m_listFile->write(documents);
}

void DocumentLibrary::setDocuments(QList<ImportedDocument> documents) {
    // A load finishing later would replace the new list with the one from disk.
    ensureLoaded();
    Q_EMIT documentsAboutToBeReset();
    m_documents = std::move(documents);
    Q_EMIT documentsReset();
    Q_EMIT documentsChanged();
}

void DocumentLibrary::setErrorMessage(std::optional<QString> message) {
    if (m_errorMessage == message) return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

} // namespace vellicor
