#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace vellicor::engine {

// The engine's settings, kept in a small INI file in the user's configuration folder
// ($XDG_CONFIG_HOME/Vellicor/engine.conf, default ~/.config/Vellicor/engine.conf):
//
//   [engine]
//   address=http://127.0.0.1:9931   ; an engine the user runs; loopback only
//   threads=4                       ; 0 or missing: automatic
//   contextSize=8192                ; 0 or missing: the engine's own default
//   model=my-model.gguf             ; file name in the Models folder; missing: the first by name
//
// The environment variable VELLICOR_ENGINE_URL overrides the address line. Setters write the
// file at once and emit changed(); reading a missing or damaged file gives the defaults.
class EngineSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
    Q_PROPERTY(int threads READ threads WRITE setThreads NOTIFY changed)
    Q_PROPERTY(int contextSize READ contextSize WRITE setContextSize NOTIFY changed)
    Q_PROPERTY(QString modelFile READ modelFile WRITE setModelFile NOTIFY changed)
public:
    static constexpr const char* addressVariable = "VELLICOR_ENGINE_URL";

    // $XDG_CONFIG_HOME/Vellicor/engine.conf.
    [[nodiscard]] static QString defaultFilePath();

    explicit EngineSettings(QString filePath = defaultFilePath(), QObject* parent = nullptr);

    [[nodiscard]] const QString& filePath() const { return m_filePath; }

    // The address line as stored (empty when none).
    [[nodiscard]] QString address() const { return m_address; }
    // 0: automatic (see launchThreads()).
    [[nodiscard]] int threads() const { return m_threads; }
    // 0: the engine's default.
    [[nodiscard]] int contextSize() const { return m_contextSize; }
    // A file name in the Models folder; empty for the first model file by name.
    [[nodiscard]] QString modelFile() const { return m_modelFile; }

    void setAddress(const QString& address);
    void setThreads(int threads);
    void setContextSize(int tokens);
    void setModelFile(const QString& fileName);

    // Where to look for an engine the user runs: VELLICOR_ENGINE_URL, else the address line;
    // none when neither is set or the address is refused (addressProblem() says why).
    [[nodiscard]] std::optional<QUrl> engineAddress() const;
    [[nodiscard]] QString addressProblem() const;

    // The thread count to pass with -t: the setting; else none when LLAMA_ARG_THREADS is set
    // (the engine reads it itself); else the physical cores less one for the window, at least 1.
    [[nodiscard]] std::optional<int> launchThreads() const;

    // Reads the file again.
    void reload();

    // An http URL on a loopback address with a port, or the reason it is not.
    struct ParsedAddress {
        QUrl url;
        QString problem;
    };
    [[nodiscard]] static ParsedAddress parseAddress(const QString& text);

Q_SIGNALS:
    void changed();

private:
    void write(const char* key, const QVariant& value);

    QString m_filePath;
    QString m_address;
    int m_threads = 0;
    int m_contextSize = 0;
    QString m_modelFile;
};

// Physical processor cores this process may run on (hyper-threads counted once); at least 1.
[[nodiscard]] int physicalCoreCount();

} // namespace vellicor::engine
