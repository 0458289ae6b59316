#pragma once

#include "models/freespace.h"
#include "models/gguffile.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <memory>

namespace vellicor::models {

// Adds a GGUF file the user picked to the Models folder: checks that it is one (and of the kind
// asked for), then copies it there off the GUI thread with progress, or links it when the user
// keeps it where it is. A copy is written under a ".part" name and renamed only when whole, so
// the engine never takes half a file. One import at a time.
class ModelImport : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileNameChanged FINAL)
    Q_PROPERTY(qint64 copiedBytes READ copiedBytes NOTIFY progressChanged FINAL)
    Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY progressChanged FINAL)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)
    Q_PROPERTY(QString lastAdded READ lastAdded NOTIFY added FINAL)

public:
    struct Options {
        QString modelsFolder;
        FreeSpaceProbe freeSpace = freeSpaceAt;
        qint64 chunkSize = 4 * 1024 * 1024;
    };
    using Kind = GgufCheck::Kind;

    explicit ModelImport(Options options, QObject* parent = nullptr);
    ~ModelImport() override;

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QString& fileName() const { return m_fileName; }
    [[nodiscard]] qint64 copiedBytes() const { return m_copied; }
    [[nodiscard]] qint64 totalBytes() const { return m_total; }
    [[nodiscard]] double progress() const { return m_total > 0 ? double(m_copied) / double(m_total) : 0.0; }
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] const QString& lastAdded() const { return m_lastAdded; }

    // Adds a model file (keepInPlace: a link to it instead of a copy).
    Q_INVOKABLE void addModel(const QUrl& file, bool keepInPlace);
    // Adds an image projector file; its copy or link is named so the engine finds it.
    Q_INVOKABLE void addProjector(const QUrl& file, bool keepInPlace);
    void add(const QString& path, Kind kind, bool keepInPlace);
    // Stops a copy under way and removes its partial file.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void clearError();

    // The name a picked file gets in the Models folder.
    [[nodiscard]] static QString targetName(const QString& sourceName, Kind kind);

Q_SIGNALS:
    void busyChanged();
    void fileNameChanged();
    void progressChanged();
    void errorMessageChanged();
    // A file was added to the Models folder under this name.
    void added(const QString& fileName);

private:
    struct CopyState {
        std::atomic<bool> cancelled = false;
    };
    QCoro::Task<> doCopy(QString source, QString target, qint64 size);
    void fail(const QString& message);
    void setBusy(bool busy);
    void setProgress(qint64 copied, qint64 total);
    void finish(const QString& name);

    Options m_options;
    bool m_busy = false;
    QString m_fileName;
    qint64 m_copied = 0;
    qint64 m_total = 0;
    QString m_errorMessage;
    QString m_lastAdded;
    std::shared_ptr<CopyState> m_copy;
    QFuture<QString> m_future;
};

} // namespace vellicor::models
