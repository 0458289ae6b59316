#pragma once

#include "model/languagemodel.h"
#include "engine/enginehttp.h"
#include "engine/enginelauncher.h"
#include "engine/enginesession.h"
#include "engine/enginetimeouts.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace vellicor::engine {

class EngineSettings;

// The on-device model over llama-server: an engine already answering at a default address (or
// the one the user set), or else the app's own engine, started by the launcher. Availability is
// the last known state; reading it starts a background probe of /health when none is under way.
class EngineModel : public SystemLanguageModel {
    Q_OBJECT
public:
    struct Options {
        // Where an engine the user runs is looked for, in order; see defaultAddresses().
        QList<QUrl> addresses = defaultAddresses();
        EngineTimeouts timeouts;
        // An address set there (or in its environment variable) replaces `addresses`.
        QPointer<EngineSettings> settings;
    };

    // llama-server's default addresses: port 8080 of older versions, 9931 of current ones.
    [[nodiscard]] static QList<QUrl> defaultAddresses();

    // Without a launcher, no engine at the addresses is just unavailable.
    EngineModel(Options options, std::unique_ptr<EngineLauncher> launcher, QObject* parent = nullptr);
    ~EngineModel() override;

    [[nodiscard]] ModelAvailability availability() override;
    [[nodiscard]] QString unavailableDetail() const override { return m_detail; }
    void retry() override;
    [[nodiscard]] qint64 contextSize() const override { return m_contextSize; }
    QCoro::Task<qint64> tokenCount(QString text) override;
    [[nodiscard]] std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr> tools,
                                                                    QString instructions) override;

    // Probes now and completes when the state is known (within the probe's timeout, plus the
    // /props read when the engine is available). A probe already under way is joined.
    QCoro::Task<void> probe(std::chrono::milliseconds timeout);

    [[nodiscard]] ModelAvailability lastAvailability() const { return m_availability; }
    // Where requests go: the engine found by the latest probe (empty when it found none), or
    // the first address to look at before the first probe.
    [[nodiscard]] QUrl engineAddress() const { return endpoint().baseUrl; }
    // The same, with the key and the model name the requests carry.
    [[nodiscard]] EngineEndpoint endpoint() const;
    [[nodiscard]] std::optional<bool> supportsVision() const { return m_vision; }
    [[nodiscard]] EngineLauncher* launcher() const { return m_launcher.get(); }

Q_SIGNALS:
    void probeFinished();

private:
    enum class Health { NoAnswer, Ok, Loading, OtherAnswer };
    QCoro::Task<void> doProbe(std::chrono::milliseconds timeout);
    QCoro::Task<Health> checkHealth(QUrl address, std::chrono::milliseconds timeout);
    // Reads the context size and vision support; an engine that serves no model it can name
    // turns out unavailable after all.
    struct PropsResult {
        ModelAvailability availability;
        QString detail;
    };
    QCoro::Task<PropsResult> readProps(EngineEndpoint endpoint, std::chrono::milliseconds timeout);
    QCoro::Task<std::optional<QString>> pickRouterModel(EngineEndpoint endpoint,
                                                        std::chrono::milliseconds timeout);
    [[nodiscard]] QList<QUrl> addressesToTry();
    void setAvailability(ModelAvailability a, QString detail);

    Options m_options;
    std::unique_ptr<EngineLauncher> m_launcher;
    NetworkAccess m_nam;
    ModelAvailability m_availability = ModelAvailability::Unavailable;
    QString m_detail;
    std::optional<EngineEndpoint> m_endpoint;
    QUrl m_propsAddress; // where the props were read
    qint64 m_contextSize = 0;
    std::optional<bool> m_vision;
    bool m_probing = false;
    bool m_probeAgain = false;
    QTimer m_repoll;
};

} // namespace vellicor::engine
