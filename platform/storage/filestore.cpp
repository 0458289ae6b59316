#include "filestore.h"
#include "systemerror.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace vellicor::filestore {

namespace {

QString systemError(int code) {
    return systemErrorText(code);
}

// Makes a completed rename durable: the directory entry itself must reach the disk.
void syncFolder(const QString& folder) {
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

std::optional<QString> writeAtomically(const QString& path, QByteArrayView bytes) {
    // QSaveFile writes beside the target and fsyncs before it renames over it.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("The file “%1” could not be opened for writing: %2")
            .arg(QFileInfo(path).fileName(), file.errorString());
    // Our data files are the user's alone, also when the file was there before.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes.constData(), bytes.size()) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("The file “%1” could not be written: %2")
            .arg(QFileInfo(path).fileName(), reason);
    }
    if (!file.commit())
        return QStringLiteral("The file “%1” could not be saved: %2")
            .arg(QFileInfo(path).fileName(), file.errorString());
    syncFolder(QFileInfo(path).absolutePath());
    return std::nullopt;
}

std::optional<QString> setAside(const QString& path) {
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    const QString base = info.completeBaseName();
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString target;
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
    if (target < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        temporary = QFile::encodeName(folder + QStringLiteral("/.") + QFileInfo(to).fileName()) + ".XXXXXX";
        target = ::mkostemp(temporary.data(), O_CLOEXEC);
    }
    if (target < 0) {
        const int code = errno;
        ::close(source);
        return QStringLiteral("The copy of “%1” could not be created: %2").arg(shown, systemError(code));
    }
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

} // namespace vellicor::filestore
