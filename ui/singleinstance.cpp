/*
 * Settles at start whether this process is the running app for its folder, and passes a later
 * start's wish to be seen on to the one that is. claim() takes the result of takeLock(), begun
 * earlier by beginClaim() or run on the spot. With the lock it goes on to listen(); when another
 * process has it, handOver() writes one text line to that process's socket. Both sides get the
 * socket's name from socketPath(), so they meet without sharing anything but the folder.
 */
#include "ui/singleinstance.h"

#include "platform/storage/filestore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

Q_LOGGING_CATEGORY(lcInstance, "vellicor.instance", QtInfoMsg)

namespace vellicor {

namespace {

constexpr QByteArrayView raiseRequest = "raise";
// A first start holds the lock a moment before it listens; a second start waits that long.
constexpr int connectAttempts = 30;
constexpr int connectAttemptMs = 100;

} // namespace

SingleInstance::SingleInstance(QString appFolder, QObject* parent)
    : QObject(parent)
    , m_appFolder(std::move(appFolder)) {}

// A future from std::async waits in its destructor, so destroying this object before claim()
// blocks until takeLock() has ended.
SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath(const QString& appFolder) {
    // The runtime folder is the user's alone (Qt makes sure it is 0700 and theirs).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Two spellings of one folder, say through a symlink, must give the same name.
    // canonicalFilePath() is empty for a folder that does not exist, but claim() gets here only
    // after takeLock() has created it.
    const QString canonical = QFileInfo(appFolder).canonicalFilePath();
    // The hash gives a name of fixed length whatever the folder's path, as local socket paths have
    // a small size limit.
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(canonical.isEmpty() ? appFolder : canonical),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    return runtime + QStringLiteral("/vellicor-") + QString::fromLatin1(hash) + QStringLiteral(".socket");
}

// May run on the thread begun by beginClaim(), so it is static and works only on its argument.
SingleInstance::Lock SingleInstance::takeLock(const QString& appFolder) {
    if (std::optional<QString> error = filestore::createFolder(appFolder)) {
        // Without the folder nothing can be saved either; the store reports that.
        qCWarning(lcInstance) << "No lock without the app folder:" << *error;
        return {};
    }
    auto file = std::make_unique<QLockFile>(appFolder + QStringLiteral("/instance.lock"));
    // Never stale by age: only when its process is gone (a crash), which QLockFile checks.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) return {std::move(file), LockState::Taken};
    if (file->error() != QLockFile::LockFailedError) {
        // The folder does not allow a lock file (read-only, say); run without one.
        qCWarning(lcInstance) << "The lock file could not be made:" << file->error();
        return {};
    }
    return {nullptr, LockState::Held};
}

void SingleInstance::beginClaim() {
    if (m_appFolder.isEmpty() || m_pendingLock.valid() || m_lock) return;
    m_pendingLock = std::async(std::launch::async, &SingleInstance::takeLock, m_appFolder);
}

bool SingleInstance::claimReady() const {
    // A wait of zero seconds only polls the future.
    return !m_pendingLock.valid() ||
           m_pendingLock.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

SingleInstance::Outcome SingleInstance::claim() {
    if (m_appFolder.isEmpty()) return Outcome::First;
    Lock lock = m_pendingLock.valid() ? m_pendingLock.get() : takeLock(m_appFolder);
    switch (lock.state) {
    case LockState::Taken:
        m_lock = std::move(lock.file);
        if (!listen()) qCWarning(lcInstance) << "Later starts cannot reach this one";
        return Outcome::First;
    case LockState::Unavailable:
        // With no lock to be had the app still starts, but does not listen, so raiseRequested is
        // not emitted.
        return Outcome::First;
    case LockState::Held:
        break;
    }
    return handOver() ? Outcome::HandedOver : Outcome::Unreachable;
}

bool SingleInstance::listen() {
    const QString path = socketPath(m_appFolder);
    // We hold the lock, so a socket file left there is from a run that ended without cleaning up.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        qCWarning(lcInstance) << "Could not listen on" << path << m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    // Without a line end the data would go on collecting; the longest request
                    // handOver() sends is 1031 bytes.
                    if (socket->bytesAvailable() > 4096) socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(4096).trimmed();
                // Hanging up ends the sender's waitForDisconnected().
                socket->disconnectFromServer();
                if (!line.startsWith(raiseRequest)) return;
                // "raise abc" leaves "abc"; a request without a token arrives as "raise " and
                // gives an empty string.
                const QString token = QString::fromUtf8(line.mid(raiseRequest.size()).trimmed());
                qCDebug(lcInstance) << "Another start asked for the window";
                Q_EMIT raiseRequested(token);
            });
        }
    });
    qCDebug(lcInstance) << "Listening for later starts";
    return true;
}

bool SingleInstance::handOver() const {
    const QString path = socketPath(m_appFolder);
    QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty()) token = qgetenv("DESKTOP_STARTUP_ID");
    // simplified() turns line breaks inside the token into spaces, so the request stays one line.
    const QByteArray request = raiseRequest.toByteArray() + ' ' + token.left(1024).simplified() + '\n';
    for (int attempt = 0; attempt < connectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(connectAttemptMs)) {
            socket.write(request);
            if (socket.waitForBytesWritten(1000)) {
                // Gives the holder up to a second to read and hang up; the request is written by
                // now, so the outcome no longer depends on it.
                socket.waitForDisconnected(1000);
                return true;
            }
        }
        // Connecting to a socket that is not there fails at once, so this pause is what spreads 30
        // attempts over about 3 seconds.
        QThread::msleep(connectAttemptMs);
    }
    return false;
}

} // namespace vellicor
