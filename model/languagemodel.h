#pragma once

#include "model/generation.h"
#include "model/modelerror.h"
#include "model/tool.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Our interface to the on-device language model. The engine client implements it over the
// local engine; tests implement it with scripted replies.
namespace vellicor {

namespace ModelAvailabilityNS {
Q_NAMESPACE
// Whether the model can be used, and if not, why.
enum class ModelAvailability {
    Available,
    DeviceNotEligible, // no engine on this computer
    ModelNotEnabled,   // an engine, but no model file for it
    ModelNotReady,     // the engine is loading its model
    Unavailable,       // any other reason
};
Q_ENUM_NS(ModelAvailability)
} // namespace ModelAvailabilityNS
using ModelAvailabilityNS::ModelAvailability;

// The image that goes with a prompt.
struct Attachment {
    QString imagePath;
    QString label = QStringLiteral("attached image");

    bool operator==(const Attachment&) const = default;
};

// The prompt: its text, then at most one image.
struct Prompt {
    QString text;
    std::optional<Attachment> image;

    bool operator==(const Prompt&) const = default;
};

// Sampling settings; unset fields leave the engine's defaults.
struct GenerationOptions {
    enum class Sampling { Greedy, Random };
    std::optional<Sampling> sampling;
    std::optional<double> temperature;
    std::optional<int> maximumResponseTokens;

    bool operator==(const GenerationOptions&) const = default;
};

// One call of a tool the model asked for. `arguments` is the JSON text the model produced.
struct ToolCall {
    QString id;
    QString toolName;
    QString arguments;

    bool operator==(const ToolCall&) const = default;
};

// What happened in a session, in order.
struct TranscriptEntry {
    enum class Kind { Instructions, Prompt, ToolCalls, ToolOutput, Response };

    Kind kind = Kind::Prompt;
    QString text;              // instructions, prompt, response or tool output text
    QList<ToolCall> toolCalls; // ToolCalls: the calls, in the model's order
    QString toolCallID;        // ToolOutput: the id of the call it answers
    QString toolName;          // ToolOutput: the tool that produced it

    bool operator==(const TranscriptEntry&) const = default;
};

struct Transcript {
    QList<TranscriptEntry> entries;

    bool operator==(const Transcript&) const = default;
};

// Tokens a session read and wrote, summed over all of its requests.
struct Usage {
    struct Count {
        qint64 totalTokenCount = 0;
        bool operator==(const Count&) const = default;
    };
    Count input;
    Count output;

    bool operator==(const Usage&) const = default;
};

// A streamed snapshot: the whole reply text so far.
struct ResponseSnapshot {
    QString content;
};

// One reply's conversation with the model. Lives on the GUI thread; tools run elsewhere.
class LanguageModelSession : public QObject {
    Q_OBJECT
public:
    using SnapshotHandler = std::function<void(const ResponseSnapshot&)>;

    using QObject::QObject;

    // Streams the reply. onSnapshot runs on the GUI thread for every change of the text, with the
    // whole text so far. Completes when the reply is done; throws ModelError on failure, and
    // ModelError::cancelled() once cancel() was called.
    virtual QCoro::Task<void> streamResponse(Prompt prompt, GenerationOptions options,
                                             SnapshotHandler onSnapshot) = 0;

    // Asks for one complete record of the given schema (schema text also in the prompt when
    // includeSchemaInPrompt). Throws ModelError like streamResponse.
    virtual QCoro::Task<GeneratedContent> respond(Prompt prompt, GenerationSchema schema,
                                                  bool includeSchemaInPrompt, GenerationOptions options) = 0;

    // Aborts the request under way at once; the pending call ends with the cancellation error.
    virtual void cancel() = 0;

    [[nodiscard]] virtual Transcript transcript() const = 0;
    [[nodiscard]] virtual Usage usage() const = 0;
};

// The on-device model.
class SystemLanguageModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The last known state, read without waiting. May start a background check, which emits
    // availabilityChanged when the state turns out different.
    [[nodiscard]] virtual ModelAvailability availability() = 0;

    // For the "any other reason" case: a sentence saying what is wrong, when the model knows
    // more than the reason (empty otherwise).
    [[nodiscard]] virtual QString unavailableDetail() const { return {}; }

    // The user asked to check again: an engine that was given up on may be tried once more.
    virtual void retry() {}

    // Tokens of the context window (0 while unknown).
    [[nodiscard]] virtual qint64 contextSize() const = 0;

    // The number of tokens of text. Throws ModelError on failure.
    virtual QCoro::Task<qint64> tokenCount(QString text) = 0;

    // A new session with these tools, in order, and these instructions.
    [[nodiscard]] virtual std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr> tools,
                                                                            QString instructions) = 0;

Q_SIGNALS:
    void availabilityChanged();
    void contextSizeChanged();
};

} // namespace vellicor
