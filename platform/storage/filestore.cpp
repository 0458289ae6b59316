#include "filestore.h"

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
    return QString::fromLocal8Bit(std::strerror(code));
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
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("The file “%1” could not be opened: %2")
            .arg(QFileInfo(from).fileName(), source.errorString());
    QSaveFile target(to);
    target.setDirectWriteFallback(false);
    if (!target.open(QIODevice::WriteOnly))
        return QStringLiteral("The copy of “%1” could not be created: %2")
            .arg(QFileInfo(from).fileName(), target.errorString());
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0) {
            const QString reason = source.errorString();
            target.cancelWriting();
            return QStringLiteral("The file “%1” could not be read: %2")
                .arg(QFileInfo(from).fileName(), reason);
        }
        if (n == 0) break;
        if (target.write(buffer.constData(), n) != n) {
            const QString reason = target.errorString();
            target.cancelWriting();
            return QStringLiteral("The copy of “%1” could not be written: %2")
                .arg(QFileInfo(from).fileName(), reason);
        }
    }
    if (!target.commit())
        return QStringLiteral("The copy of “%1” could not be saved: %2")
            .arg(QFileInfo(from).fileName(), target.errorString());
    syncFolder(QFileInfo(to).absolutePath());
    return std::nullopt;
}

} // namespace vellicor::filestore
