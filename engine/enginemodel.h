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

// The on-device model over llama-server: an engine already answering at the default address,
// or else the app's own engine, started by the launcher. Availability is the last known state;
// reading it starts a background probe of /health when none is under way.
class EngineModel : public SystemLanguageModel {
    Q_OBJECT
public:
    struct Options {
        QUrl defaultAddress = QUrl(QStringLiteral("http://127.0.0.1:8080")); // llama-server's default
        EngineTimeouts timeouts;
    };

    // Without a launcher, no engine at the default address is just unavailable.
    EngineModel(Options options, std::unique_ptr<EngineLauncher> launcher, QObject* parent = nullptr);
    ~EngineModel() override;

    [[nodiscard]] ModelAvailability availability() override;
    [[nodiscard]] qint64 contextSize() const override { return m_contextSize; }
    QCoro::Task<qint64> tokenCount(QString text) override;
    [[nodiscard]] std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr> tools,
                                                                    QString instructions) override;

    // Probes now and completes when the state is known (within the probe's timeout, plus the
    // /props read when the engine is available). A probe already under way is joined.
    QCoro::Task<void> probe(std::chrono::milliseconds timeout);

    [[nodiscard]] ModelAvailability lastAvailability() const { return m_availability; }
    // Where requests go: the engine found by the latest probe (empty when it found none), or
    // the default address before the first probe.
    [[nodiscard]] QUrl engineAddress() const { return m_address.value_or(m_options.defaultAddress); }
    [[nodiscard]] std::optional<bool> supportsVision() const { return m_vision; }
    [[nodiscard]] EngineLauncher* launcher() const { return m_launcher.get(); }

Q_SIGNALS:
    void probeFinished();

private:
    enum class Health { NoAnswer, Ok, Loading, OtherAnswer };
    QCoro::Task<void> doProbe(std::chrono::milliseconds timeout);
    QCoro::Task<Health> checkHealth(QUrl address, std::chrono::milliseconds timeout);
    QCoro::Task<void> readProps(std::chrono::milliseconds timeout);
    void setAvailability(ModelAvailability a);

    Options m_options;
    std::unique_ptr<EngineLauncher> m_launcher;
    NetworkAccess m_nam;
    ModelAvailability m_availability = ModelAvailability::Unavailable;
    std::optional<QUrl> m_address;
    QUrl m_propsAddress; // where the props were read
    qint64 m_contextSize = 0;
    std::optional<bool> m_vision;
    bool m_probing = false;
    bool m_probeAgain = false;
    QTimer m_repoll;
};

} // namespace vellicor::engine
