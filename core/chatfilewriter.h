#pragma once

#include "core/records.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vellicor {

// Writes the chat file on a thread of its own, so that the window never waits for encoding or
// for the disk. It works on its own copy of the list (the records share their data until the
// store changes them), and only the newest list matters: one still waiting when a newer one
// comes is dropped unwritten. Every write keeps the file whole (temporary file, flush, rename,
// folder flush). Lives on the GUI thread; its signals come there.
class ChatFileWriter : public QObject {
    Q_OBJECT
public:
    explicit ChatFileWriter(QString path, QObject* parent = nullptr);
    // Waits for the write under way and the one waiting.
    ~ChatFileWriter() override;

    // Hands over the list to write, and gives the number that its outcome will carry (numbers
    // grow with every list); or nothing, when the list holds the same records as the last one
    // handed over, that one was not dropped for a failure, and so the file's bytes would not
    // change. Records count as the same when they still share their messages: any change to a
    // list of messages gives it data of its own.
    std::optional<quint64> save(const QList<Conversation>& conversations);
    // The file already holds exactly this list (as read at start): saving it writes nothing.
    void assumeWritten(const QList<Conversation>& conversations);
    // Blocks until every list handed over is on disk or has failed, and reports the outcomes
    // still unreported before it returns.
    void waitForIdle();
    [[nodiscard]] bool isIdle() const;
    // Whether the newest list handed over could not be written (yet): the file lacks changes.
    [[nodiscard]] bool hasUnsavedChanges() const;

    // The file's text for the list, as chatfile::encode() gives it, handed to write in order in
    // pieces of about 8 MiB from one reused buffer: the saving's encoding, without the disk.
    // Stops at the first error write returns, and returns it.
    // With ranges: where each conversation's messages array went in the file, from its opening
    // to just after its closing bracket.
    using PieceWriter = std::function<std::optional<QString>(QByteArrayView piece)>;
    static std::optional<QString> encodeInPieces(const QList<Conversation>& conversations,
                                                 const PieceWriter& write,
                                                 std::vector<std::pair<qint64, qint64>>* ranges = nullptr);

    // After each write, on the GUI thread: where the messages of the records written are in the
    // new file (by index). The writer points its own last list there; the handler can do the
    // same for the store's list (see placeMessages), so that the old file can go and a later
    // save copies the messages from the new one.
    using Placement = std::function<void(const QList<Conversation>& written,
                                         const QList<std::shared_ptr<const StoredMessages>>& where)>;
    void setPlacementHandler(Placement handler) { m_onPlaced = std::move(handler); }
    // Gives each record of list whose messages are those of a written record (the same stored
    // messages, or still sharing the same decoded ones) their new place.
    static void placeMessages(QList<Conversation>& list, const QList<Conversation>& written,
                              const QList<std::shared_ptr<const StoredMessages>>& where);

Q_SIGNALS:
    // The list with this number is in the file.
    void written(quint64 number);
    // The list with this number could not be written; the file holds what it held before.
    void failed(quint64 number, const QString& reason);

private:
    struct Job {
        quint64 number = 0;
        QList<Conversation> conversations;
    };
    struct Outcome {
        quint64 number = 0;
        std::optional<QString> error;
        // After a write: the list written, kept until the GUI thread has its new places (so that
        // its messages stay shared, and any change to them meanwhile gives data of their own).
        QList<Conversation> written;
        QList<std::shared_ptr<const StoredMessages>> where;
    };

    void run();
    [[nodiscard]] std::optional<QString> write(const QList<Conversation>& conversations,
                                               QList<std::shared_ptr<const StoredMessages>>* where) const;
    void deliver();

    const QString m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Job> m_pending;
    bool m_busy = false;
    bool m_stopping = false;
    quint64 m_lastNumber = 0;
    // The last list handed over, while it is written or waiting or in the file; empty after a
    // failure, so that the next save tries again.
    std::optional<QList<Conversation>> m_lastAccepted;
    bool m_lastFailed = false;
    std::deque<Outcome> m_outcomes;
    Placement m_onPlaced;
    std::thread m_thread;
};

} // namespace vellicor
