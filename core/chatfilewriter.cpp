/*
 * Writes the conversations to the chat file on a thread of its own, so that callers don't wait for
 * the disk. A list handed to save() is compared with the last accepted one, becomes the single
 * waiting job, and is picked up by run(), which encodes it into a file that takes its name only at
 * commit. The outcome is queued and comes back through deliver(), which emits the signals. After a
 * successful write, records can be pointed at their messages' place in the new file. The waiting
 * job, the outcomes and the last accepted list are shared between the threads under m_mutex, which
 * is not held during encoding and writing.
 */
#include "core/chatfilewriter.h"

#include "core/chatfile.h"
#include "platform/storage/filestore.h"

#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace vellicor {

namespace {
// The encoded text goes to the disk in pieces of about this size, so that encoding and writing
// overlap and the whole file is never in memory at once.
constexpr std::size_t pieceSize = 8 << 20;

// Whether the lists hold the same records without looking into the messages: a list of messages
// shared with the other side was not changed since, because a change detaches it.
bool sameRecords(const QList<Conversation>& a, const QList<Conversation>& b) {
    if (a.size() != b.size()) return false;
    // Lists that still share one buffer are equal, as a change would have detached one of them.
    if (a.constData() == b.constData()) return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const Conversation& x = a[i];
        const Conversation& y = b[i];
        if (x.id != y.id || x.title != y.title || x.updatedAt != y.updatedAt || x.renamed != y.renamed ||
            x.messageCount() != y.messageCount())
            return false;
        // The same messages as read from the file, whether decoded since or not.
        if (x.stored && x.stored == y.stored) continue;
        // Equal text in separate buffers counts as a change: the cost is one more write, never a
        // missed one.
        if (!x.messagesLoaded || !y.messagesLoaded || x.messages.constData() != y.messages.constData())
            return false;
    }
    return true;
}

} // namespace

// The thread enters run() at once, so the members run() uses must be declared before m_thread.
ChatFileWriter::ChatFileWriter(QString path, QObject* parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_thread([this] { run(); }) {}

// A list still waiting is written before join() returns, because run() checks for a job before it
// gives up.
ChatFileWriter::~ChatFileWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::optional<quint64> ChatFileWriter::save(const QList<Conversation>& conversations) {
    quint64 number = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_lastAccepted && sameRecords(*m_lastAccepted, conversations)) return std::nullopt;
        number = ++m_lastNumber;
        if (m_pending) qCDebug(lcStore) << "A newer list replaces one that was waiting to be written.";
        // Only the newest list waits. If 5 and then 6 are saved while 4 is being written, 5 is
        // dropped and gets no outcome of its own.
        m_pending = Job{number, conversations};
        m_lastAccepted = conversations;
    }
    m_changed.notify_all();
    return number;
}

// Sets the list that save() compares with, without writing: saving the same records next returns
// nothing.
void ChatFileWriter::assumeWritten(const QList<Conversation>& conversations) {
    std::lock_guard lock(m_mutex);
    m_lastAccepted = conversations;
}

// Tells how the newest save ended; a list that is merely waiting doesn't count.
bool ChatFileWriter::hasUnsavedChanges() const {
    std::lock_guard lock(m_mutex);
    return m_lastFailed;
}

bool ChatFileWriter::isIdle() const {
    std::lock_guard lock(m_mutex);
    return !m_pending && !m_busy;
}

void ChatFileWriter::waitForIdle() {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_pending && !m_busy; });
    }
    // Signals go out before this returns, without an event loop. deliver() takes m_mutex itself,
    // so the lock above must be released first.
    deliver();
}

void ChatFileWriter::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_pending || m_stopping; });
            if (!m_pending) return; // stopping, and nothing left to write
            job = std::move(*m_pending);
            m_pending.reset();
            // Set under the same lock that empties m_pending, so isIdle() can't see a gap between
            // the two.
            m_busy = true;
        }
        QList<std::shared_ptr<const StoredMessages>> where;
        std::optional<QString> error = write(job.conversations, &where);
        if (error) job.conversations = {}; // let go of the records before telling anyone
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
            // An older job's result says nothing about a newer list. If 4 fails while 5 waits,
            // m_lastAccepted still holds list 5 and must stay.
            if (job.number == m_lastNumber) m_lastFailed = error.has_value();
            if (error && job.number == m_lastNumber) m_lastAccepted.reset(); // try again next time
            m_outcomes.push_back(
                {job.number, std::move(error), std::move(job.conversations), std::move(where)});
        }
        m_changed.notify_all();
        QMetaObject::invokeMethod(this, &ChatFileWriter::deliver, Qt::QueuedConnection);
    }
}

// Pieces are cut only between conversations, so one long conversation can make a piece larger than
// pieceSize. An empty list gives "[]".
std::optional<QString> ChatFileWriter::encodeInPieces(const QList<Conversation>& conversations,
                                                      const PieceWriter& write,
                                                      std::vector<std::pair<qint64, qint64>>* ranges) {
    std::string piece;
    piece.reserve(pieceSize + (1 << 20));
    piece.push_back('[');
    qint64 before = 0; // the bytes handed to write so far
    std::pair<std::size_t, std::size_t> messages;
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        if (i) piece.push_back(',');
        if (!chatfile::encodeConversation(piece, conversations[i], &messages))
            return QStringLiteral("The messages kept in the earlier chat file could not be read again.");
        // Turns positions within the piece into positions in the file: with 9000000 bytes already
        // written, 120 becomes 9000120. This must come before the flush below, which moves before
        // on.
        if (ranges) ranges->emplace_back(before + qint64(messages.first), before + qint64(messages.second));
        if (piece.size() >= pieceSize) {
            if (std::optional<QString> error = write(QByteArrayView(piece.data(), qsizetype(piece.size()))))
                return error;
            before += qint64(piece.size());
            piece.clear();
        }
    }
    piece.push_back(']');
    return write(QByteArrayView(piece.data(), qsizetype(piece.size())));
}

std::optional<QString> ChatFileWriter::write(const QList<Conversation>& conversations,
                                             QList<std::shared_ptr<const StoredMessages>>* where) const {
    if (std::optional<QString> error = filestore::createFolder(QFileInfo(m_path).absolutePath()))
        return error;
    filestore::AtomicFile file(m_path);
    if (std::optional<QString> error = file.open()) return error;
    std::vector<std::pair<qint64, qint64>> ranges;
    if (std::optional<QString> error = encodeInPieces(
            conversations, [&file](QByteArrayView piece) { return file.write(piece); }, &ranges))
        return error;
    // The new file, to read the messages from from now on (the old one can then go).
    const int fd = file.duplicateDescriptor();
    // Without a descriptor the save still succeeds, but where stays empty and no record is moved
    // to the new file.
    auto source = fd >= 0 ? std::make_shared<const chatfile::Source>(fd) : nullptr;
    if (std::optional<QString> error = file.commit()) return error;
    if (!source) return std::nullopt;
    where->reserve(conversations.size());
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        auto stored = std::make_shared<StoredMessages>();
        stored->source = source;
        stored->offset = ranges[std::size_t(i)].first;
        stored->size = ranges[std::size_t(i)].second - ranges[std::size_t(i)].first;
        stored->count = conversations[i].messageCount();
        where->append(std::move(stored));
    }
    return std::nullopt;
}

// Gives each record in list that is unchanged since the write its place in the new file. Records
// with stored messages are matched by that pointer, the others by id and shared message data; an
// unmatched row keeps what it had.
void ChatFileWriter::placeMessages(QList<Conversation>& list, const QList<Conversation>& written,
                                   const QList<std::shared_ptr<const StoredMessages>>& where) {
    if (where.size() != written.size()) return;
    QHash<const StoredMessages*, qsizetype> byStored;
    QHash<QUuid, qsizetype> byID;
    for (qsizetype i = 0; i < written.size(); ++i) {
        if (written[i].stored)
            byStored.insert(written[i].stored.get(), i);
        else
            byID.insert(written[i].id, i);
    }
    for (qsizetype row = 0; row < list.size(); ++row) {
        // Read through a const view, so that list detaches only when a row is really changed.
        const Conversation& c = std::as_const(list)[row];
        qsizetype i = -1;
        if (c.stored) {
            i = byStored.value(c.stored.get(), -1);
        } else if (c.messagesLoaded) {
            // Still sharing the written messages: unchanged since (a change gives data of its own).
            const qsizetype j = byID.value(c.id, -1);
            if (j >= 0 && written[j].messages.constData() == c.messages.constData() &&
                written[j].messages.size() == c.messages.size())
                i = j;
        }
        if (i >= 0) list[row].stored = where[i];
    }
}

void ChatFileWriter::deliver() {
    std::deque<Outcome> outcomes;
    {
        std::lock_guard lock(m_mutex);
        // Taken out in one go, so that the lock is free while handlers run, and they may call
        // save(). A later queued call then finds nothing to do.
        outcomes.swap(m_outcomes);
    }
    for (const Outcome& outcome : outcomes) {
        if (!outcome.error && !outcome.where.isEmpty()) {
            {
                std::lock_guard lock(m_mutex);
                // The accepted list gets the new pointers too, so that sameRecords() still matches
                // records given the same ones.
                if (m_lastAccepted) placeMessages(*m_lastAccepted, outcome.written, outcome.where);
            }
            if (m_onPlaced) m_onPlaced(outcome.written, outcome.where);
        }
        if (outcome.error)
            Q_EMIT failed(outcome.number, *outcome.error);
        else
            Q_EMIT written(outcome.number);
    }
}

} // namespace vellicor
