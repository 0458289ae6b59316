#pragma once

#include "models/freespace.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

class QNetworkReply;

namespace vellicor::models {

using namespace std::chrono_literals;

// Downloads one model file into the Models folder from a direct link the user pasted, and only
// when asked. The bytes go to "<name>.part", with a small record beside it, so that a pause, a
// lost connection or a restart of the app resumes where it stopped (HTTP Range). The file gets
// its name only once it is whole: as long as the server said, a GGUF file, and of the SHA-256
// the user gave, if any.
class ModelDownload : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString url READ urlText NOTIFY fileNameChanged FINAL)
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileNameChanged FINAL)
    Q_PROPERTY(qint64 receivedBytes READ receivedBytes NOTIFY progressChanged FINAL)
    Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY progressChanged FINAL)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged FINAL)
    Q_PROPERTY(double bytesPerSecond READ bytesPerSecond NOTIFY progressChanged FINAL)
    Q_PROPERTY(qint64 secondsLeft READ secondsLeft NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)

public:
    enum class State {
        Idle,        // nothing to do
        Downloading, // bytes are coming
        Paused,      // stopped with a part file to resume from (by the user, a lost connection or a restart)
        Verifying,   // whole: its checksum is being computed
        Finished,    // the file is in the Models folder
        Failed,      // stopped for a reason that resuming would not mend; nothing is kept
    };
    Q_ENUM(State)

    struct Options {
        QString modelsFolder;
        FreeSpaceProbe freeSpace = freeSpaceAt;
        // A connection that sends nothing for this long is treated as lost.
        std::chrono::milliseconds stallTimeout = 30s;
    };

    explicit ModelDownload(Options options, QObject* parent = nullptr);
    ~ModelDownload() override;

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] const QUrl& url() const { return m_url; }
    [[nodiscard]] QString urlText() const { return m_url.toString(); }
    [[nodiscard]] const QString& fileName() const { return m_fileName; }
    [[nodiscard]] qint64 receivedBytes() const { return m_received; }
    [[nodiscard]] qint64 totalBytes() const { return m_total; }
    [[nodiscard]] double progress() const { return m_total > 0 ? double(m_received) / double(m_total) : 0.0; }
    [[nodiscard]] double bytesPerSecond() const { return m_speed; }
    // -1 while unknown.
    [[nodiscard]] qint64 secondsLeft() const;
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }

    // Starts downloading the file at url (http or https, its path ending in a .gguf name).
    // sha256 is empty or the 64 hexadecimal digits the file must hash to.
    Q_INVOKABLE void start(const QString& url, const QString& sha256);
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    // Stops and removes what was downloaded.
    Q_INVOKABLE void cancel();
    // Forgets a finished or failed download, so that the next one can start.
    Q_INVOKABLE void reset();

    // The file name a link gives, or empty when it names no .gguf file.
    [[nodiscard]] static QString fileNameFor(const QUrl& url);

Q_SIGNALS:
    void stateChanged();
    void fileNameChanged();
    void progressChanged();
    void errorMessageChanged();
    // The file is whole and in the Models folder under this name.
    void finished(const QString& fileName);

private:
    // How the request under way is to end, once its reply finishes.
    enum class Ending {
        None,      // as the reply says
        Pause,     // by the user's pause
        Cancel,    // by the user's cancel: nothing kept
        Fail,      // a problem resuming would not mend: nothing kept
        Interrupt, // a problem that may pass: the part file kept
        Restart,   // the server's part does not fit ours: start over from the first byte
    };
    void restorePending();
    void request();
    [[nodiscard]] std::optional<std::pair<Ending, QString>> acceptHeaders();
    void endWith(Ending ending, const QString& message = {});
    void onReadyRead();
    void onFinished();
    [[nodiscard]] QString startProblem() const;
    QCoro::Task<> doComplete();
    bool saveRecord();
    void removeFiles();
    void setState(State state);
    void setError(const QString& message);
    void fail(const QString& message);      // Failed, nothing kept
    void interrupt(const QString& message); // Paused, the part file kept
    void updateSpeed(bool force);
    [[nodiscard]] QString target() const;

    Options m_options;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QFile m_part;
    State m_state = State::Idle;
    QUrl m_url;
    QString m_fileName;
    QString m_sha256;
    QString m_validator; // the server's ETag or Last-Modified, to resume only the same file
    qint64 m_received = 0;
    qint64 m_total = -1;
    double m_speed = 0;
    QString m_errorMessage;
    bool m_headersSeen = false;
    bool m_startChecked = false;
    QByteArray m_firstBytes;
    Ending m_ending = Ending::None;
    QString m_endingMessage;
    std::deque<std::pair<qint64, qint64>> m_samples; // (ms, bytes received)
    QElapsedTimer m_clock;
    qint64 m_lastReport = -1000;
    QFuture<QByteArray> m_hashing;
};

} // namespace vellicor::models
