#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <future>
#include <memory>

class QLocalServer;

namespace vellicor {

// One running app per data folder: two would each rewrite the chat file from their own list and
// lose each other's chats. The first start holds a lock file in the app's folder (a lock left by
// a crashed run is taken over) and listens on a local socket named after that folder; a later
// start asks it to show its window and then ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        First,       // this process holds the lock; raiseRequested tells of later starts
        HandedOver,  // another process holds it and was asked to show its window
        Unreachable, // another process holds it but did not answer
    };

    // appFolder is the Vellicor folder; an empty one (no data folder) is never locked.
    explicit SingleInstance(QString appFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Starts taking the lock on a thread of its own, for claim to finish: the lock file is
    // written through to the disk, and the start has other things to do meanwhile.
    void beginClaim();
    // True once claim would not wait for the lock (always without beginClaim).
    [[nodiscard]] bool claimReady() const;
    // Takes the lock or hands over to its holder; creates the folder when needed.
    [[nodiscard]] Outcome claim();

    // The socket a folder's running app listens on (in the user's private runtime folder).
    [[nodiscard]] static QString socketPath(const QString& appFolder);

Q_SIGNALS:
    // A later start on the same folder asked for the window. activationToken is the desktop's
    // token of that start, if it had one.
    void raiseRequested(const QString& activationToken);

private:
    enum class LockState { Taken, Held, Unavailable };
    struct Lock {
        std::unique_ptr<QLockFile> file; // set when taken
        LockState state = LockState::Unavailable;
    };
    [[nodiscard]] static Lock takeLock(const QString& appFolder);
    [[nodiscard]] bool listen();
    [[nodiscard]] bool handOver() const;

    QString m_appFolder;
    std::unique_ptr<QLockFile> m_lock;
    std::future<Lock> m_pendingLock;
    QLocalServer* m_server = nullptr;
};

} // namespace vellicor
