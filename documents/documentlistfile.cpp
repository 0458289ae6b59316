#include "documents/documentlistfile.h"

#include "documents/documentlibrary.h"
#include "platform/json/jsonwriter.h"
#include "platform/storage/filestore.h"
#include "platform/storage/systemerror.h"

#include <boost/json.hpp>

#include <QFile>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcDocuments)

namespace vellicor {

namespace {

// The journal's first line: the length and the last id of the list it follows.
std::string journalHeader(const QList<ImportedDocument>& listed) {
    const std::string last =
        listed.isEmpty() ? std::string() : json::uuidText(listed.last().id).toStdString();
    return "{\"follows\":" + std::to_string(listed.size()) + ",\"last\":\"" + last + "\"}\n";
}

// One record as the list file writes it, without the array around it.
std::string encodeRecord(const ImportedDocument& d) {
    const std::string array = encodeDocumentList({}, &d);
    return array.substr(1, array.size() - 2);
}

bool writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

DocumentListFile::DocumentListFile(QString folder)
    : m_folder(std::move(folder)) {}

QString DocumentListFile::listPath() const {
    return m_folder + QStringLiteral("/documents.json");
}

QString DocumentListFile::journalPath() const {
    return m_folder + QStringLiteral("/documents.journal");
}

std::optional<QList<ImportedDocument>> DocumentListFile::load(bool* unreadable) {
    *unreadable = false;
    QFile file(listPath());
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        *unreadable = true;
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    std::optional<QList<ImportedDocument>> list =
        decodeDocumentList(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!list) {
        *unreadable = !bytes.isEmpty();
        return std::nullopt;
    }
    m_written = bytes.toStdString();
    m_writtenCount = list->size();
    m_journalRecords = 0;
    m_journalText.clear();

    QFile journal(journalPath());
    if (!journal.open(QIODevice::ReadOnly)) return list;
    const QByteArray text = journal.readAll();
    journal.close();
    QList<QByteArray> lines = text.split('\n');
    // What follows the last line break is a record cut short by a crash: it goes, so that the
    // next record starts a line of its own.
    const QByteArray torn = lines.takeLast();
    if (lines.isEmpty() || lines.first().toStdString() + '\n' != journalHeader(*list)) {
        // Left behind by a crash after documents.json was replaced: its records are in the list.
        dropJournal();
        return list;
    }
    if (!torn.isEmpty()) {
        qCWarning(lcDocuments) << "Dropping a document record cut short in the journal";
        if (::truncate(QFile::encodeName(journalPath()).constData(), off_t(text.size() - torn.size())) != 0)
            qCWarning(lcDocuments) << "The journal could not be cut back:"
                                   << filestore::systemErrorText(errno);
    }
    QSet<QUuid> known;
    for (const ImportedDocument& d : *list)
        known.insert(d.id);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const std::string record = lines[i].toStdString();
        const std::optional<QList<ImportedDocument>> one = decodeDocumentList("[" + record + "]");
        if (!one || one->size() != 1 || known.contains(one->first().id)) continue;
        known.insert(one->first().id);
        list->append(one->first());
        if (!m_journalText.empty()) m_journalText += ',';
        m_journalText += record;
        ++m_journalRecords;
    }
    return list;
}

std::optional<QString> DocumentListFile::write(const QList<ImportedDocument>& documents) {
    return writeEncoded(encodeDocumentList(documents), documents.size());
}

std::optional<QString> DocumentListFile::append(const QList<ImportedDocument>& documents,
                                                const ImportedDocument& added) {
    if (m_writtenCount < 0 || m_writtenCount + m_journalRecords != documents.size()) {
        // Not what was last written or read: the whole list is written.
        return writeEncoded(encodeDocumentList(documents, &added), documents.size() + 1);
    }
    const qsizetype journalLimit = std::max<qsizetype>(64, documents.size() / 8);
    if (m_written.size() >= kJournalFrom && m_journalRecords < journalLimit)
        return appendToJournal(documents, added);
    // The list as written, the journal's records and the new one: nothing is encoded twice.
    std::string bytes = m_written;
    bytes.pop_back(); // the closing bracket
    if (!m_journalText.empty()) {
        if (bytes.size() > 1) bytes += ',';
        bytes += m_journalText;
    }
    if (bytes.size() > 1) bytes += ',';
    bytes += encodeRecord(added);
    bytes += ']';
    return writeEncoded(std::move(bytes), documents.size() + 1);
}

std::optional<QString> DocumentListFile::appendToJournal(const QList<ImportedDocument>& documents,
                                                         const ImportedDocument& added) {
    const QByteArray path = QFile::encodeName(journalPath());
    auto failure = [](int code) {
        return QStringLiteral("The file “documents.journal” could not be written: %1")
            .arg(filestore::systemErrorText(code));
    };
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return failure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return failure(code);
    }
    // A list read before the journal was made has none of its records in it: the journal starts
    // with the line that names the list it follows.
    const std::string record = encodeRecord(added);
    std::string bytes = st.st_size == 0 ? journalHeader(documents.first(m_writtenCount)) : std::string();
    bytes += record;
    bytes += '\n';
    if (!writeAll(fd, bytes) || ::fdatasync(fd) != 0) {
        const int code = errno;
        // Nothing half written stays to be read as a record.
        (void)::ftruncate(fd, st.st_size);
        ::close(fd);
        return failure(code);
    }
    ::close(fd);
    if (st.st_size == 0) {
        // The new journal's name must reach the disk as well.
        const int dir = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    if (!m_journalText.empty()) m_journalText += ',';
    m_journalText += record;
    ++m_journalRecords;
    return std::nullopt;
}

std::optional<QString> DocumentListFile::writeEncoded(std::string bytes, qsizetype count) {
    if (std::optional<QString> error =
            filestore::writeAtomically(listPath(), QByteArrayView(bytes.data(), qsizetype(bytes.size()))))
        return error;
    m_written = std::move(bytes);
    m_writtenCount = count;
    dropJournal();
    return std::nullopt;
}

void DocumentListFile::dropJournal() {
    ::unlink(QFile::encodeName(journalPath()).constData());
    m_journalRecords = 0;
    m_journalText.clear();
}

std::optional<QString> DocumentListFile::setAside() {
    if (std::optional<QString> error = filestore::setAside(listPath())) return error;
    if (std::optional<QString> error = filestore::setAside(journalPath())) return error;
    m_written.clear();
    m_writtenCount = -1;
    m_journalRecords = 0;
    m_journalText.clear();
    return std::nullopt;
}

} // namespace vellicor
