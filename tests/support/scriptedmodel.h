#pragma once

#include "model/languagemodel.h"

#include <QList>

#include <functional>
#include <memory>
#include <variant>

namespace vellicor::testing {

// One step of a scripted reply.
struct Step {
    enum class Kind { Snapshot, ToolCalls, ToolOutput, Wait, Fail };
    Kind kind = Kind::Snapshot;
    QString text;          // Snapshot: the whole text so far; Fail: the error's description
    QList<ToolCall> calls; // ToolCalls
    QString callID;        // ToolOutput
    int milliseconds = 0;  // Wait

    static Step snapshot(const QString& text) { return {Kind::Snapshot, text, {}, {}, 0}; }
    static Step toolCalls(QList<ToolCall> calls) { return {Kind::ToolCalls, {}, std::move(calls), {}, 0}; }
    static Step toolOutput(const QString& id) { return {Kind::ToolOutput, {}, {}, id, 0}; }
    static Step wait(int ms) { return {Kind::Wait, {}, {}, {}, ms}; }
    static Step fail(const QString& description) { return {Kind::Fail, description, {}, {}, 0}; }
};

// A session that plays its script: streamed replies step by step, a structured answer after a
// wait. Waits end at once on cancel(), which then fails the call with the cancellation error.
class ScriptedSession : public LanguageModelSession {
    Q_OBJECT
public:
    QList<Step> steps;                      // for streamResponse, and before respond's answer
    std::optional<GeneratedContent> answer; // respond's result; none: it fails
    Usage usageValue{{11}, {7}};
    int cancels = 0;
    QList<Prompt>* promptLog = nullptr; // where the prompts it is given are recorded

    QCoro::Task<void> streamResponse(Prompt prompt, GenerationOptions options,
                                     SnapshotHandler onSnapshot) override;
    QCoro::Task<GeneratedContent> respond(Prompt prompt, GenerationSchema schema, bool includeSchemaInPrompt,
                                          GenerationOptions options) override;
    void cancel() override;
    Transcript transcript() const override { return m_transcript; }
    Usage usage() const override { return usageValue; }

Q_SIGNALS:
    void wake();

private:
    QCoro::Task<void> play(const SnapshotHandler& onSnapshot);
    QCoro::Task<void> pause(int ms);
    void throwIfCancelled() const;

    Transcript m_transcript;
    bool m_cancelled = false;
};

// A model of the interface with scripted behaviour, for tests of the chat engine.
class ScriptedModel : public SystemLanguageModel {
    Q_OBJECT
public:
    using SystemLanguageModel::SystemLanguageModel;
    ~ScriptedModel() override { qDeleteAll(scripted); }

    ModelAvailability availabilityValue = ModelAvailability::Available;
    qint64 contextSizeValue = 4096;
    int availabilityReads = 0;

    // Counts tokens; the default is one token per four characters. May throw ModelError.
    std::function<qint64(const QString&)> counter = [](const QString& s) { return qint64(s.size() + 3) / 4; };
    int countDelayMs = 0;
    QStringList countedTexts;

    // Sessions handed out in order; when they run out, a session that answers "OK".
    QList<ScriptedSession*> scripted;
    QList<QList<ToolPtr>> sessionTools;
    QStringList sessionInstructions;
    QList<QPointer<ScriptedSession>> made;
    QList<Prompt> prompts; // every prompt any session was given, in order

    // Queues a session with these steps (and, for structured replies, this answer).
    ScriptedSession* script(QList<Step> steps, std::optional<GeneratedContent> answer = std::nullopt);

    void setAvailability(ModelAvailability a) {
        availabilityValue = a;
        Q_EMIT availabilityChanged();
    }

    ModelAvailability availability() override {
        ++availabilityReads;
        return availabilityValue;
    }
    qint64 contextSize() const override { return contextSizeValue; }
    QCoro::Task<qint64> tokenCount(QString text) override;
    std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr> tools, QString instructions) override;
};

} // namespace vellicor::testing
