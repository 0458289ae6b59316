/*
 * Adds a GGUF file from this computer to the Models folder, either as a link or as a copy made on
 * a worker thread. add() does all the checks on the calling thread and then links the file or
 * hands it to doCopy(), which writes a part file and renames it when it is complete. The flag in
 * m_copy is shared with the worker and is the way to stop it, while m_busy admits one copy at a
 * time. Refusals and errors end in fail(), success in finish().
 */
#include "models/modelimport.h"

#include "models/modelslog.h"
#include "models/partfile.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include <unistd.h>

namespace vellicor::models {

namespace {

// Copies source to part in chunks, reporting each chunk; an empty result is success. Runs on a
// worker thread and touches nothing but its files.
QString copyChunks(const QString& source, const QString& part, qint64 chunkSize,
                   const std::function<bool()>& cancelled, const std::function<void(qint64)>& progress) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("Could not read the file: %1").arg(in.errorString());
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("Could not write in the Models folder: %1").arg(out.errorString());
    QByteArray buffer;
    qint64 copied = 0;
    while (!in.atEnd()) {
        // Asked before each chunk, so a cancel waits for one chunk at most. The text just has to
        // be non-empty: doCopy() looks at the flag to tell a cancel from an error.
        if (cancelled()) return QStringLiteral("cancelled");
        buffer = in.read(chunkSize);
        if (buffer.isEmpty() && in.error() != QFileDevice::NoError)
            return QStringLiteral("Could not read the file: %1").arg(in.errorString());
        if (out.write(buffer) != buffer.size())
            return QStringLiteral("Could not write in the Models folder: %1").arg(out.errorString());
        copied += buffer.size();
        progress(copied);
    }
    // flush() hands Qt's buffer to the system and fsync() forces it to disk. Both come before the
    // rename in doCopy(), so that a power cut does not leave the final name on a file with missing
    // data.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        return QStringLiteral("Could not write in the Models folder: %1").arg(out.errorString());
    return {};
}

} // namespace

ModelImport::ModelImport(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {}

// The worker's progress callback uses this object, so it must not go away before the worker has
// ended. Setting the flag first keeps the wait short.
ModelImport::~ModelImport() {
    if (m_copy) m_copy->cancelled = true;
    m_future.waitForFinished(); // one chunk at most
}

// A projector whose name isProjectorName() does not accept gets the prefix: "vision.gguf" would
// become "mmproj-vision.gguf". Model names stay as they are.
QString ModelImport::targetName(const QString& sourceName, Kind kind) {
    if (kind == Kind::Projector && !isProjectorName(sourceName))
        return QStringLiteral("mmproj-") + sourceName;
    return sourceName;
}

void ModelImport::addModel(const QUrl& file, bool keepInPlace) {
    add(file.toLocalFile(), Kind::Model, keepInPlace);
}

void ModelImport::addProjector(const QUrl& file, bool keepInPlace) {
    add(file.toLocalFile(), Kind::Projector, keepInPlace);
}

void ModelImport::add(const QString& path, Kind kind, bool keepInPlace) {
    // Comes before clearError() and leaves the running copy and its progress alone.
    if (m_busy) return fail(QStringLiteral("Another file is being added. Wait for it or cancel it first."));
    clearError();
    // toLocalFile() gives an empty path for a link that is not a local file.
    if (path.isEmpty()) return fail(QStringLiteral("Only files on this computer can be added."));
    const QFileInfo source(path);
    const QString name = source.fileName();
    if (!hasGgufExtension(name))
        return fail(
            QStringLiteral("“%1” is not a GGUF model file: its name does not end in .gguf.").arg(name));
    const GgufCheck check = checkGgufFile(path);
    if (!check.ok) return fail(check.error);
    // The content decides, not the name, and a mismatch is refused in both directions.
    if (kind == Kind::Model && check.kind == Kind::Projector)
        return fail(QStringLiteral("“%1” is an image projector file, not a model. Add it with "
                                   "“Add Image Projector…”.")
                        .arg(name));
    if (kind == Kind::Projector && check.kind == Kind::Model)
        return fail(QStringLiteral("“%1” is a model, not an image projector file.").arg(name));

    const QString folder = m_options.modelsFolder;
    if (folder.isEmpty())
        return fail(QStringLiteral("This system names no data folder for the Models folder."));
    const QString target = QDir(folder).filePath(targetName(name, kind));
    // Applies just when the name would stay the same. A projector in the folder that still lacks
    // the prefix goes on and is added under its new name.
    if (source.absoluteDir() == QDir(folder) && source.fileName() == QFileInfo(target).fileName())
        return fail(QStringLiteral("“%1” is already in the Models folder.").arg(name));
    // The second test catches a broken link, for which exists() is false.
    if (QFileInfo(target).exists() || QFileInfo(target).isSymLink())
        return fail(QStringLiteral("The Models folder already holds a file named “%1”.")
                        .arg(QFileInfo(target).fileName()));
    // A download of this name uses the same part path, and the copy would truncate what it has
    // fetched so far.
    if (QFileInfo::exists(downloadRecordPath(target)))
        return fail(QStringLiteral("A download of “%1” is unfinished. Cancel it first.")
                        .arg(QFileInfo(target).fileName()));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("Could not create the Models folder %1.").arg(folder));

    if (keepInPlace) {
        // The link holds an absolute path, so it works from inside the folder but breaks if the
        // original is moved. No data is copied, hence no space check and no busy state.
        if (!QFile::link(source.absoluteFilePath(), target))
            return fail(QStringLiteral("Could not link “%1” into the Models folder.").arg(name));
        qCInfo(lcModels) << "linked a model file into the Models folder";
        return finish(QFileInfo(target).fileName());
    }

    const qint64 size = source.size();
    const qint64 free = m_options.freeSpace(folder);
    // A negative value skips the check, and the copy then finds out by itself whether there is
    // room.
    if (free >= 0 && free < size)
        return fail(
            QStringLiteral("Not enough free space for “%1”: it needs %2, and the Models folder’s disk "
                           "has %3 free.")
                .arg(name, formatSize(size), formatSize(free)));
    m_fileName = QFileInfo(target).fileName();
    Q_EMIT fileNameChanged();
    setProgress(0, size);
    setBusy(true);
    doCopy(source.absoluteFilePath(), target, size);
}

// The strings are taken by value because the coroutine outlives the call: add() has returned and
// its strings are gone by the time the copy ends.
QCoro::Task<> ModelImport::doCopy(QString source, QString target, qint64 size) {
    QPointer<ModelImport> self(this);
    auto state = std::make_shared<CopyState>();
    m_copy = state;
    const QString part = partPath(target);
    const qint64 chunk = m_options.chunkSize;
    m_future = QtConcurrent::run([this, source, part, chunk, state, size] {
        return copyChunks(
            source, part, chunk, [state] { return state->cancelled.load(); },
            [this, state, size](qint64 copied) {
                // Queued to the GUI thread; dropped if the import is gone by then.
                QMetaObject::invokeMethod(
                    this,
                    [this, state, copied, size] {
                        // A queued report can arrive after its copy has ended or another has
                        // begun. Comparing the shared state drops it, so that the progress does
                        // not jump back.
                        if (m_copy == state) setProgress(copied, size);
                    },
                    Qt::QueuedConnection);
            });
    });
    const QString error = co_await m_future;
    // The object may be gone after the wait, so no member is used before this test.
    if (!self) co_return;
    m_copy.reset();
    // The part is removed after a cancel as well as after an error, but a cancel shows no message.
    // Busy is cleared before fail(), so that whoever reacts to the error can add a file again.
    if (!error.isEmpty()) {
        QFile::remove(part);
        setBusy(false);
        if (!state->cancelled)
            fail(QStringLiteral("Could not add “%1”: %2").arg(QFileInfo(source).fileName(), error));
        co_return;
    }
    // The name may have been taken while the copy ran, and QFile::rename() does not overwrite.
    if (QFileInfo(target).exists() || !QFile::rename(part, target)) {
        QFile::remove(part);
        setBusy(false);
        fail(QStringLiteral("Could not put “%1” in the Models folder under its name.")
                 .arg(QFileInfo(target).fileName()));
        co_return;
    }
    qCInfo(lcModels) << "copied a model file into the Models folder," << size << "bytes";
    setProgress(size, size);
    setBusy(false);
    finish(QFileInfo(target).fileName());
}

// Returns at once; doCopy() cleans up when the worker stops. After the last chunk the flag is no
// longer read by the worker, and the finished copy is still added.
void ModelImport::cancel() {
    if (m_copy) m_copy->cancelled = true;
}

void ModelImport::clearError() {
    if (m_errorMessage.isEmpty()) return;
    m_errorMessage.clear();
    Q_EMIT errorMessageChanged();
}

// Signals even when the text is the same as before, and leaves m_busy alone because add() also
// calls it while a copy is running.
void ModelImport::fail(const QString& message) {
    qCInfo(lcModels) << "adding a model file failed";
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void ModelImport::setBusy(bool busy) {
    if (m_busy == busy) return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void ModelImport::setProgress(qint64 copied, qint64 total) {
    m_copied = copied;
    m_total = total;
    Q_EMIT progressChanged();
}

void ModelImport::finish(const QString& name) {
    // Set before the signal, so that a receiver already finds the new name.
    m_lastAdded = name;
    Q_EMIT added(name);
}

} // namespace vellicor::models
