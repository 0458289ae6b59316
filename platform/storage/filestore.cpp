/*
 * Saves, copies and sets aside files without showing a half-written one under its final name. A
 * save goes through AtomicFile in the order open, write, commit: bytes gather in a temporary file
 * beside the target, are flushed to disk, and the file is then renamed over the target. A copy
 * works alike, with a target that stays unnamed until complete where the system allows it.
 * Failures come back as messages for the user, success as nothing. Temporaries orphaned by an
 * interrupted save or copy are found again by the shape of their names.
 */
#include "filestore.h"
#include "systemerror.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace vellicor::filestore {

namespace {

Q_LOGGING_CATEGORY(lcStorage, "vellicor.storage", QtInfoMsg)

std::atomic<int> g_failWrites{0};

QString systemError(int code) {
    return systemErrorText(code);
}

// Makes a completed rename durable: the directory entry itself must reach the disk.
void syncFolder(const QString& folder) {
    // Best effort: the rename has already happened by now, so a failure here is not reported.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::optional<QString> createFolder(const QString& path) {
    std::error_code ec;
    const std::filesystem::path p(QFile::encodeName(path).toStdString());
    std::filesystem::create_directories(p, ec);
    if (ec)
        return QStringLiteral("The folder “%1” could not be created: %2")
            .arg(QDir::toNativeSeparators(path), systemError(ec.value()));
    if (!std::filesystem::is_directory(p, ec))
        return QStringLiteral("“%1” is not a folder.").arg(QDir::toNativeSeparators(path));
    return std::nullopt;
}

AtomicFile::AtomicFile(QString path)
    : m_path(std::move(path)) {}

AtomicFile::~AtomicFile() {
    cancel();
}

// The stored message is returned again by later calls of open, write and commit, so a caller may
// check the last result alone. The code is passed by value because cancel may change errno.
std::optional<QString> AtomicFile::fail(const char* what, int code) {
    m_error = QStringLiteral("The file “%1” could not be %2: %3")
                  .arg(QFileInfo(m_path).fileName(), QLatin1String(what), systemError(code));
    cancel();
    return m_error;
}

std::optional<QString> AtomicFile::open() {
    if (m_error || m_fd >= 0) return m_error;
    // The temporary lies in the target's own folder because rename cannot cross file systems. For
    // data.json mkostemp makes a name such as data.json.a1B2c3.
    m_tempPath = QFile::encodeName(m_path) + ".XXXXXX";
    // mkostemp makes the file readable and writable by its owner only, as our data files are.
    m_fd = ::mkostemp(m_tempPath.data(), O_CLOEXEC);
    if (m_fd < 0) {
        const int code = errno;
        m_tempPath.clear();
        return fail("opened for writing", code);
    }
    return std::nullopt;
}

std::optional<QString> AtomicFile::write(QByteArrayView bytes) {
    if (m_error || m_fd < 0) return m_error;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // The injected error is checked on each round of the loop, so an empty write succeeds even
        // while one is set.
        if (const int injected = g_failWrites.load()) return fail("written", injected);
        const ssize_t n = ::write(m_fd, data, std::size_t(std::min<qsizetype>(left, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("written", errno);
        }
        data += n;
        left -= n;
    }
    return std::nullopt;
}

// The new descriptor shares its file offset with m_fd, belongs to the caller, and stays usable
// after commit or cancel closes m_fd. The close-on-exec flag belongs to a descriptor, not to the
// file, so it is asked for anew. Without an open file the result is -1.
int AtomicFile::duplicateDescriptor() const {
    return m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
}

std::optional<QString> AtomicFile::commit() {
    if (m_error || m_fd < 0) return m_error;
    // The data must be on disk before the rename; otherwise a crash could leave the final name on
    // an empty or partial file.
    if (::fsync(m_fd) != 0) return fail("written", errno);
    const int fd = m_fd;
    // Linux releases the descriptor even when close fails, so it is forgotten first; cancel would
    // otherwise close a number that another thread may have been given.
    m_fd = -1;
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
        return fail("written", code);
    }
    if (::rename(m_tempPath.constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int code = errno;
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
        return fail("saved", code);
    }
    // The temporary name no longer exists; clearing it leaves the destructor's cancel nothing to
    // remove.
    m_tempPath.clear();
    syncFolder(QFileInfo(m_path).absolutePath());
    return std::nullopt;
}

void AtomicFile::cancel() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
    }
}

std::optional<QString> writeAtomically(const QString& path, QByteArrayView bytes) {
    // Refused before a temporary is made. isDir follows links, so a link to a folder is refused
    // too, where rename would have replaced the link.
    if (QFileInfo(path).isDir())
        return QStringLiteral("The file “%1” could not be saved: %2")
            .arg(QFileInfo(path).fileName(), systemError(EISDIR));
    AtomicFile file(path);
    if (std::optional<QString> error = file.open()) return error;
    if (std::optional<QString> error = file.write(bytes)) return error;
    return file.commit();
}

namespace {

void removeMatching(const QString& folder, const QRegularExpression& ours) {
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!ours.match(entry.fileName()).hasMatch() || entry.isSymLink()) continue;
        if (::unlink(QFile::encodeName(entry.absoluteFilePath()).constData()) == 0)
            qCInfo(lcStorage) << "Removed a temporary file left by an interrupted save:" << entry.fileName();
    }
}

// The six letters or digits mkostemp puts in place of XXXXXX.
const QString kTemporarySuffix = QStringLiteral("\\.[A-Za-z0-9]{6}$");

} // namespace

// The temporary of a save still under way matches as well, so no save of this file may be running.
void removeStaleTemporaries(const QString& folder, const QString& fileName) {
    removeMatching(folder, QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(fileName) +
                                              kTemporarySuffix));
}

// Matches the fallback names of copyFile when its target is a UUID with an extension: a leading
// dot, 8-4-4-4-12 hexadecimal digits, a dot and the extension, then the random suffix.
void removeStaleCopyTemporaries(const QString& folder) {
    removeMatching(folder,
                   QRegularExpression(QStringLiteral("^\\.[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                                                     "[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\.[^.]*") +
                                      kTemporarySuffix));
}

std::optional<QString> setAside(const QString& path, QString* keptAs) {
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    const QString base = info.completeBaseName();
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString target;
    // The stamp counts in seconds, so another file set aside within the same second gets a number:
    // data.json becomes data.unreadable-STAMP.json, then data.unreadable-STAMP-1.json. The
    // extension stays last.
    for (int n = 0;; ++n) {
        target = info.absolutePath() + QLatin1Char('/') + base + QStringLiteral(".unreadable-") + stamp +
                 (n == 0 ? QString() : QStringLiteral("-%1").arg(n)) + ext;
        if (!QFileInfo::exists(target)) break;
    }
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        if (errno == ENOENT) return std::nullopt; // already gone: nothing left to protect
        return QStringLiteral("The unreadable file “%1” could not be set aside: %2")
            .arg(info.fileName(), systemError(errno));
    }
    syncFolder(info.absolutePath());
    if (keptAs) *keptAs = target;
    return std::nullopt;
}

std::optional<QString> copyFile(const QString& from, const QString& to) {
    // Plain system calls, so that a failure is named by its errno ("No space left on device")
    // rather than by a buffered device's guess.
    const QString shown = QFileInfo(from).fileName();
    const int source = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return QStringLiteral("The file “%1” could not be opened: %2").arg(shown, systemError(errno));
    const QString folder = QFileInfo(to).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    // An unnamed file in the target folder appears only once it is complete; where the file
    // system cannot make one, a hidden temporary name stands in.
    QByteArray temporary;
    int target = ::open(folderName.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // These codes can mean that the kernel or the file system does not support O_TMPFILE; with
    // other errors no second attempt is made.
    if (target < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        temporary = QFile::encodeName(folder + QStringLiteral("/.") + QFileInfo(to).fileName()) + ".XXXXXX";
        target = ::mkostemp(temporary.data(), O_CLOEXEC);
    }
    if (target < 0) {
        const int code = errno;
        ::close(source);
        return QStringLiteral("The copy of “%1” could not be created: %2").arg(shown, systemError(code));
    }
    // An unnamed target vanishes when closed; only a named one has to be unlinked.
    auto fail = [&](const char* what, int code) -> std::optional<QString> {
        ::close(source);
        ::close(target);
        if (!temporary.isEmpty()) ::unlink(temporary.constData());
        return QStringLiteral("The copy of “%1” could not be %2: %3")
            .arg(shown, QLatin1String(what), systemError(code));
    };
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(source, buffer.data(), std::size_t(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(source);
            ::close(target);
            if (!temporary.isEmpty()) ::unlink(temporary.constData());
            return QStringLiteral("The file “%1” could not be read: %2").arg(shown, systemError(code));
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(target, buffer.constData() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail("written", errno);
            done += w;
        }
    }
    if (::fsync(target) != 0) return fail("written", errno);
    const QByteArray targetName = QFile::encodeName(to);
    if (temporary.isEmpty()) {
        // Gives the unnamed file its name through its /proc entry; AT_SYMLINK_FOLLOW makes linkat
        // act on the file behind that entry. linkat does not replace anything: an existing target
        // fails with EEXIST.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(target);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, targetName.constData(), AT_SYMLINK_FOLLOW) != 0)
            return fail("saved", errno);
    } else if (::rename(temporary.constData(), targetName.constData()) != 0) {
        return fail("saved", errno);
    }
    ::close(source);
    ::close(target);
    syncFolder(folder);
    return std::nullopt;
}

namespace testing {
// Holds for AtomicFile writes in the whole process until set back to 0; copyFile does not consult
// it.
void failWritesWith(int errorCode) {
    g_failWrites.store(errorCode);
}
} // namespace testing

} // namespace vellicor::filestore
