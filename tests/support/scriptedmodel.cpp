/*
 * Plays scripted steps in place of a real model. ScriptedModel queues sessions, hands them out in
 * order and records what it was asked; each session walks its steps in play(), for streamed and
 * structured replies alike. Cancelling sets a flag and emits wake(), which ends a running pause,
 * and the next check in play() then throws.
 */
#include "scriptedmodel.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QTimer>

namespace vellicor::testing {

QCoro::Task<void> ScriptedSession::pause(int ms) {
    if (m_cancelled) co_return;
    QTimer timer;
    timer.setSingleShot(true);
    // Timeout and cancel() both arrive as wake(), so one await serves both. It does not throw
    // here; play() checks the flag afterwards.
    connect(&timer, &QTimer::timeout, this, &ScriptedSession::wake);
    timer.start(ms);
    co_await qCoro(this, &ScriptedSession::wake);
}

void ScriptedSession::throwIfCancelled() const {
    if (m_cancelled) throw ModelError::cancelled();
}

// The steps are read, not used up, so a second call replays them. With snapshot "A", a wait and
// snapshot "AB", a cancel during the wait leaves only "A" in the transcript.
QCoro::Task<void> ScriptedSession::play(const SnapshotHandler& onSnapshot) {
    for (const Step& step : steps) {
        throwIfCancelled();
        switch (step.kind) {
        case Step::Kind::Snapshot:
            m_transcript.entries.append({TranscriptEntry::Kind::Response, step.text, {}, {}, {}});
            if (onSnapshot) onSnapshot({step.text});
            break;
        case Step::Kind::ToolCalls:
            m_transcript.entries.append({TranscriptEntry::Kind::ToolCalls, {}, step.calls, {}, {}});
            break;
        case Step::Kind::ToolOutput:
            m_transcript.entries.append(
                {TranscriptEntry::Kind::ToolOutput, QStringLiteral("output"), {}, step.callID, {}});
            break;
        case Step::Kind::Wait:
            co_await pause(step.milliseconds);
            break;
        case Step::Kind::Fail:
            throw ModelError(ModelError::Kind::Engine, step.text);
        }
    }
    // Catches a cancel that came during the last step, which no further turn of the loop would
    // notice.
    throwIfCancelled();
}

QCoro::Task<void> ScriptedSession::streamResponse(Prompt prompt, GenerationOptions,
                                                  SnapshotHandler onSnapshot) {
    if (promptLog) promptLog->append(prompt);
    co_await play(onSnapshot);
}

QCoro::Task<GeneratedContent> ScriptedSession::respond(Prompt prompt, GenerationSchema, bool,
                                                       GenerationOptions) {
    if (promptLog) promptLog->append(prompt);
    co_await play({});
    if (!answer) throw ModelError(ModelError::Kind::Engine, QStringLiteral("No structured answer scripted."));
    co_return *answer;
}

void ScriptedSession::cancel() {
    ++cancels;
    // Set before the signal, so that the resumed coroutine finds it. It is not reset: later calls
    // on this session fail too.
    m_cancelled = true;
    Q_EMIT wake();
}

// The model owns the queued session until makeSession() hands it over; the returned pointer is for
// adjusting it.
ScriptedSession* ScriptedModel::script(QList<Step> steps, std::optional<GeneratedContent> answer) {
    auto* s = new ScriptedSession;
    s->steps = std::move(steps);
    s->answer = std::move(answer);
    scripted.append(s);
    return s;
}

QCoro::Task<qint64> ScriptedModel::tokenCount(QString text) {
    // Recorded before the delay, so a test can see the request while the count is still pending.
    countedTexts.append(text);
    if (countDelayMs > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(countDelayMs));
    co_return counter(text);
}

std::unique_ptr<LanguageModelSession> ScriptedModel::makeSession(QList<ToolPtr> tools, QString instructions) {
    sessionTools.append(tools);
    sessionInstructions.append(instructions);
    // Taken out of the list because the caller will own it; the model's destructor deletes what is
    // left there.
    ScriptedSession* s = scripted.isEmpty() ? nullptr : scripted.takeFirst();
    if (!s) {
        s = new ScriptedSession;
        s->steps = {Step::snapshot(QStringLiteral("OK"))};
    }
    // The log lives in the model, so the model must outlive any session still being prompted.
    s->promptLog = &prompts;
    made.append(s);
    return std::unique_ptr<LanguageModelSession>(s);
}

} // namespace vellicor::testing
