#pragma once

#include "model/languagemodel.h"
#include "engine/enginehttp.h"
#include "engine/enginetimeouts.h"

#include <QPointer>
#include <QUrl>

namespace vellicor::engine {

class ChatStream;
class Wakeup;

// One reply over the engine's chat completions: the prompt, then tool rounds until the model
// answers with text. Tools run on the thread pool; everything else on the GUI thread.
class EngineSession : public LanguageModelSession {
    Q_OBJECT
public:
    // A model that keeps asking for tools fails after this many rounds.
    static constexpr int defaultMaxToolRounds = 8;

    EngineSession(NetworkAccess nam, EngineEndpoint endpoint, EngineTimeouts timeouts, QList<ToolPtr> tools,
                  QString instructions, QObject* parent = nullptr);
    ~EngineSession() override;

    QCoro::Task<void> streamResponse(Prompt prompt, GenerationOptions options,
                                     SnapshotHandler onSnapshot) override;
    QCoro::Task<GeneratedContent> respond(Prompt prompt, GenerationSchema schema, bool includeSchemaInPrompt,
                                          GenerationOptions options) override;
    void cancel() override;

    [[nodiscard]] Transcript transcript() const override { return m_transcript; }
    [[nodiscard]] Usage usage() const override { return m_usage; }

    void setMaxToolRounds(int rounds) { m_maxToolRounds = rounds; }

private:
    // Runs the request and its tool rounds; the reply text.
    QCoro::Task<QString> run(Prompt prompt, GenerationOptions options, std::optional<GenerationSchema> schema,
                             bool includeSchemaInPrompt, SnapshotHandler onSnapshot);
    QCoro::Task<std::optional<QByteArray>> imageFor(Prompt prompt);
    QCoro::Task<QString> callTool(QString name, std::string arguments);
    [[nodiscard]] ToolPtr toolNamed(const QString& name) const;

    NetworkAccess m_nam;
    EngineEndpoint m_endpoint;
    EngineTimeouts m_timeouts;
    QList<ToolPtr> m_tools;
    QString m_instructions;
    int m_maxToolRounds = defaultMaxToolRounds;

    Transcript m_transcript;
    Usage m_usage;
    bool m_cancelled = false;
    bool m_running = false;
    QPointer<ChatStream> m_stream;
    QPointer<Wakeup> m_toolWait;
};

} // namespace vellicor::engine
