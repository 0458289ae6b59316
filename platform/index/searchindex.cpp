#include "searchindex.h"

#include "platform/storage/filestore.h"
#include "platform/storage/privatefiles.h"
#include "platform/text/textsearch.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

Q_LOGGING_CATEGORY(lcIndex, "vellicor.index", QtInfoMsg)

namespace vellicor::index {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS items(
  id INTEGER PRIMARY KEY,
  uniqueIdentifier TEXT NOT NULL UNIQUE,
  domain TEXT NOT NULL,
  contentType TEXT NOT NULL,
  title TEXT,
  textContent TEXT NOT NULL,
  contentDescription TEXT NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS itemsText USING fts5(
  title, textContent, content='items', content_rowid='id',
  tokenize='porter unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS itemsInserted AFTER INSERT ON items BEGIN
  INSERT INTO itemsText(rowid, title, textContent) VALUES (new.id, new.title, new.textContent);
END;
CREATE TRIGGER IF NOT EXISTS itemsDeleted AFTER DELETE ON items BEGIN
  INSERT INTO itemsText(itemsText, rowid, title, textContent)
  VALUES ('delete', old.id, old.title, old.textContent);
END;
)sql";

// The title counts ten times the text in the ranking. The ranking picks the best few by rowid
// first, so the long text column is read only for the rows returned.
constexpr const char* kQuery = R"sql(
SELECT i.uniqueIdentifier, i.title, i.textContent
FROM (SELECT rowid AS id, bm25(itemsText, 10.0, 1.0) AS score FROM itemsText
      WHERE itemsText MATCH ?1 ORDER BY score LIMIT ?2) AS m
JOIN items AS i ON i.id = m.id
ORDER BY m.score
)sql";

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// One open database of one thread. It is reopened when the file at the path is no longer the
// one it opened (deleted or replaced).
struct Connection {
    sqlite3* db = nullptr;
    dev_t device = 0;
    ino_t inode = 0;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
};

QString lastError(sqlite3* db) {
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
}

bool fileIdentity(const QByteArray& path, dev_t* device, ino_t* inode) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

// A description that reads as a sentence: SQLite's own words come without a full stop, and more
// words may follow.
QString sentence(const QString& lead, const QString& reason) {
    QString out = lead + reason;
    if (!out.endsWith(u'.') && !out.endsWith(u'!') && !out.endsWith(u'?')) out.append(u'.');
    return out;
}

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite read the file and found it is not a database, or a damaged one.
bool isDamaged(sqlite3* db) {
    const int rc = db ? sqlite3_errcode(db) & 0xff : SQLITE_OK;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

// The connection of this thread for path, or a description of why it could not be opened.
// *damaged tells whether the failure was a file that is not a readable database.
Connection* connectionFor(const QString& path, std::chrono::milliseconds busyTimeout, QString* error,
                          bool* damaged) {
    thread_local std::unordered_map<std::string, std::unique_ptr<Connection>> connections;
    const QByteArray encoded = QFile::encodeName(path);
    const std::string key = encoded.toStdString();

    dev_t device = 0;
    ino_t inode = 0;
    const bool exists = fileIdentity(encoded, &device, &inode);
    if (auto it = connections.find(key); it != connections.end()) {
        if (exists && it->second->device == device && it->second->inode == inode) return it->second.get();
        connections.erase(it);
    }

    // Two threads setting up a new database at once can see each other's half-made schema and
    // fail at once rather than wait (a read that must turn into a write is not retried), so the
    // setup is done one connection at a time.
    static std::mutex setupMutex;
    const std::lock_guard<std::mutex> setup(setupMutex);
    auto c = std::make_unique<Connection>();
    const int rc = sqlite3_open_v2(encoded.constData(), &c->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        *error = lastError(c->db);
        return nullptr;
    }
    // The journal and WAL files SQLite makes later take the database's mode.
    privatefiles::makePrivate(path);
    sqlite3_busy_timeout(c->db, int(busyTimeout.count()));
    sqlite3_extended_result_codes(c->db, 1);
    // WAL lets queries of other threads go on while an entry is written.
    if (!exec(c->db, "PRAGMA journal_mode=WAL") || !exec(c->db, "PRAGMA synchronous=NORMAL") ||
        !exec(c->db, kSchema)) {
        *error = lastError(c->db);
        if (damaged) *damaged = isDamaged(c->db);
        return nullptr;
    }
    if (!fileIdentity(encoded, &c->device, &c->inode)) {
        *error = QStringLiteral("the database file disappeared");
        return nullptr;
    }
    Connection* out = c.get();
    connections.emplace(key, std::move(c));
    return out;
}

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    return Statement(s);
}

void bindText(sqlite3_stmt* s, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(s, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void bindOptionalText(sqlite3_stmt* s, int index, const std::optional<QString>& text) {
    if (text)
        bindText(s, index, *text);
    else
        sqlite3_bind_null(s, index);
}

std::optional<QString> columnText(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(s, column));
}

// Runs one statement to its end; false on failure.
bool runToEnd(sqlite3_stmt* s) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

} // namespace

SearchIndex::SearchIndex(QString databasePath, std::chrono::milliseconds busyTimeout)
    : m_path(std::move(databasePath))
    , m_busyTimeout(busyTimeout) {}

QString SearchIndex::matchExpression(QStringView text) {
    QString out;
    QSet<QString> seen;
    for (const QString& word : text::letterNumberRuns(text)) {
        if (seen.contains(text::foldCase(word))) continue;
        seen.insert(text::foldCase(word));
        if (!out.isEmpty()) out.append(QStringLiteral(" OR "));
        // A word holds no quote, but a doubled quote is how a string would escape one.
        out.append(u'"').append(QString(word).replace(u'"', QStringLiteral("\"\""))).append(u'"');
    }
    return out;
}

std::optional<QString> SearchIndex::submit(const Entry& entry) const {
    if (std::optional<QString> error = filestore::createFolder(QFileInfo(m_path).absolutePath()))
        return sentence(QStringLiteral("The search index could not be created: "), *error);
    QString error;
    bool damaged = false;
    Connection* c = connectionFor(m_path, m_busyTimeout, &error, &damaged);
    if (!c) return openFailure(error, damaged);

    auto fail = [&]() -> std::optional<QString> {
        const QString reason = lastError(c->db);
        const bool damagedFile = isDamaged(c->db);
        exec(c->db, "ROLLBACK");
        qCWarning(lcIndex) << "An index entry was refused:" << reason;
        QString description = sentence(QStringLiteral("The search index did not accept the entry: "), reason);
        if (damagedFile) description += setAsideDamaged();
        return description;
    };
    if (!exec(c->db, "BEGIN IMMEDIATE")) return fail();
    Statement del = prepare(c->db, "DELETE FROM items WHERE uniqueIdentifier = ?1");
    if (!del) return fail();
    bindText(del.get(), 1, entry.uniqueIdentifier);
    if (!runToEnd(del.get())) return fail();
    Statement ins =
        prepare(c->db, "INSERT INTO items(uniqueIdentifier, domain, contentType, title, textContent, "
                       "contentDescription) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!ins) return fail();
    bindText(ins.get(), 1, entry.uniqueIdentifier);
    bindText(ins.get(), 2, entry.domain);
    bindText(ins.get(), 3, entry.contentType);
    bindOptionalText(ins.get(), 4, entry.title);
    bindText(ins.get(), 5, entry.textContent);
    bindText(ins.get(), 6, entry.contentDescription);
    if (!runToEnd(ins.get())) return fail();
    if (!exec(c->db, "COMMIT")) return fail();
    return std::nullopt;
}

std::optional<QString> SearchIndex::remove(const QStringList& uniqueIdentifiers) const {
    if (!QFileInfo::exists(m_path)) return std::nullopt;
    QString error;
    bool damaged = false;
    Connection* c = connectionFor(m_path, m_busyTimeout, &error, &damaged);
    if (!c) return openFailure(error, damaged);
    Statement del = prepare(c->db, "DELETE FROM items WHERE uniqueIdentifier = ?1");
    if (!del) return lastError(c->db);
    for (const QString& id : uniqueIdentifiers) {
        sqlite3_reset(del.get());
        bindText(del.get(), 1, id);
        if (!runToEnd(del.get())) {
            const QString reason = lastError(c->db);
            qCWarning(lcIndex) << "An index entry could not be deleted:" << reason;
            return reason;
        }
    }
    return std::nullopt;
}

std::optional<QString> SearchIndex::query(QStringView text, int maxCount,
                                          const std::function<bool(const Item&)>& onItem) const {
    const QString match = matchExpression(text);
    if (match.isEmpty() || maxCount <= 0 || !QFileInfo::exists(m_path)) return std::nullopt;
    QString error;
    bool damaged = false;
    Connection* c = connectionFor(m_path, m_busyTimeout, &error, &damaged);
    if (!c) return openFailure(error, damaged);
    Statement q = prepare(c->db, kQuery);
    if (!q) {
        QString description =
            sentence(QStringLiteral("The search index could not be searched: "), lastError(c->db));
        if (isDamaged(c->db)) description += setAsideDamaged();
        return description;
    }
    bindText(q.get(), 1, match);
    sqlite3_bind_int(q.get(), 2, maxCount);
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
        Item item;
        item.uniqueIdentifier = columnText(q.get(), 0).value_or(QString());
        item.title = columnText(q.get(), 1);
        item.textContent = columnText(q.get(), 2);
        if (!onItem(item)) return std::nullopt;
    }
    if (rc != SQLITE_DONE) {
        QString description =
            sentence(QStringLiteral("The search index could not be searched: "), lastError(c->db));
        if (isDamaged(c->db)) description += setAsideDamaged();
        return description;
    }
    return std::nullopt;
}

QString SearchIndex::openFailure(const QString& reason, bool damaged) const {
    QString description = sentence(QStringLiteral("The search index could not be opened: "), reason);
    if (damaged) description += setAsideDamaged();
    return description;
}

QString SearchIndex::setAsideDamaged() const {
    // Everything in the index can be made again from the stored documents, so a damaged file is
    // moved out of the way rather than failing every later operation. Its journal files belong
    // to it and would not fit a new database.
    qCWarning(lcIndex) << "Setting aside the damaged search index" << m_path;
    if (const std::optional<QString> failed = filestore::setAside(m_path)) {
        qCWarning(lcIndex) << *failed;
        return {};
    }
    QFile::remove(m_path + QStringLiteral("-wal"));
    QFile::remove(m_path + QStringLiteral("-shm"));
    m_setAsideCount.fetch_add(1);
    return QStringLiteral(" The damaged index was set aside; a new one is being built.");
}

} // namespace vellicor::index
