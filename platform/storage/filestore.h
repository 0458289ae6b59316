#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Whole-file storage with the guarantees the data files need: a write replaces the file in one
// step and is on disk before it does, and a file that could not be read is moved aside rather
// than overwritten. Every file written here is readable and writable by its owner only. Failures
// are described with the system's own reason ("No space left on device", "Permission denied").
namespace vellicor::filestore {

// Creates the folder and its missing parents. Returns a description of the failure, if any.
[[nodiscard]] std::optional<QString> createFolder(const QString& path);

// A new version of one file, written in pieces: the bytes go to a temporary file beside the
// target ("<name>.XXXXXX"), which commit() flushes to disk, renames over the target and makes
// durable by flushing the folder. Until then the old file is untouched; a version that is
// neither committed nor cancelled is removed when the object goes.
class AtomicFile {
public:
    explicit AtomicFile(QString path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Each returns a description of the failure, if any; after a failure the others do nothing
    // and return it again.
    [[nodiscard]] std::optional<QString> open();
    [[nodiscard]] std::optional<QString> write(QByteArrayView bytes);
    [[nodiscard]] std::optional<QString> commit();
    void cancel();
    // A descriptor of its own for the file being written, readable, which goes on reading the
    // file after commit; -1 when there is no file. The caller closes it.
    [[nodiscard]] int duplicateDescriptor() const;

private:
    std::optional<QString> fail(const char* what, int code);

    QString m_path;
    QByteArray m_tempPath;
    int m_fd = -1;
    std::optional<QString> m_error;
};

// Writes bytes to a temporary file beside path, flushes it to disk, renames it over path and
// flushes the folder. Returns a description of the failure, if any; the old file is then intact.
[[nodiscard]] std::optional<QString> writeAtomically(const QString& path, QByteArrayView bytes);

// Removes the temporary files that writes of fileName in folder left behind when the program was
// ended in the middle of one ("<fileName>.XXXXXX"). Only call it while no such write runs.
void removeStaleTemporaries(const QString& folder, const QString& fileName);

// Removes the hidden temporary files that copyFile left in folder, where the file system has no
// unnamed files, when the program was ended in the middle of a copy to a "<uuid>.<ext>" name
// (".<uuid>.<ext>.XXXXXX"). Only call it while no such copy runs.
void removeStaleCopyTemporaries(const QString& folder);

// Renames path to "<base>.unreadable-YYYYMMDDTHHMMSS.<ext>" in the same folder (with a counter if
// that name is taken), and gives the new path in keptAs. Returns a description of the failure,
// if any.
[[nodiscard]] std::optional<QString> setAside(const QString& path, QString* keptAs = nullptr);

// Copies the file at from to a new file at to, which is complete and on disk before it appears.
// Returns a description of the failure, if any; nothing is left at to then.
[[nodiscard]] std::optional<QString> copyFile(const QString& from, const QString& to);

namespace testing {
// Makes every following AtomicFile::write fail with the error code (0: writes work again), as a
// full disk would.
void failWritesWith(int errorCode);
} // namespace testing

} // namespace vellicor::filestore
