#include "engine/enginesession.h"

#include "engine/chatrequest.h"
#include "engine/chatstream.h"
#include "engine/chatturn.h"
#include "engine/enginelog.h"
#include "engine/wakeup.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QtConcurrent>
#include <qcorosignal.h>
#include <qcorotimer.h>

#include <boost/json.hpp>

namespace vellicor::engine {

namespace json = boost::json;

namespace {

// How long a run of snapshots from one read may hold the event loop.
constexpr qint64 snapshotRunMs = 40;

QString toolFailure(const QString& what) {
    return QStringLiteral("Error: %1").arg(what);
}

} // namespace

EngineSession::EngineSession(NetworkAccess nam, EngineEndpoint endpoint, EngineTimeouts timeouts,
                             QList<ToolPtr> tools, QString instructions, QObject* parent)
    : LanguageModelSession(parent)
    , m_nam(std::move(nam))
    , m_endpoint(std::move(endpoint))
    , m_timeouts(timeouts)
    , m_tools(std::move(tools))
    , m_instructions(std::move(instructions)) {
    if (!m_instructions.isEmpty())
        m_transcript.entries.append({TranscriptEntry::Kind::Instructions, m_instructions, {}, {}, {}});
}

EngineSession::~EngineSession() {
    // A call still waiting resumes from the event loop, finds the session gone and ends as
    // cancelled.
    cancel();
}

void EngineSession::cancel() {
    m_cancelled = true;
    if (m_stream) m_stream->cancel();
    if (m_toolWait) m_toolWait->wake();
}

QCoro::Task<void> EngineSession::streamResponse(Prompt prompt, GenerationOptions options,
                                                SnapshotHandler onSnapshot) {
    if (!onSnapshot) onSnapshot = [](const ResponseSnapshot&) {};
    co_await run(std::move(prompt), std::move(options), std::nullopt, false, std::move(onSnapshot));
}

QCoro::Task<GeneratedContent> EngineSession::respond(Prompt prompt, GenerationSchema schema,
                                                     bool includeSchemaInPrompt, GenerationOptions options) {
    const QString text =
        co_await run(std::move(prompt), std::move(options), schema, includeSchemaInPrompt, {});
    co_return decodeStructuredAnswer(text, schema);
}

ToolPtr EngineSession::toolNamed(const QString& name) const {
    for (const ToolPtr& t : m_tools)
        if (t->name() == name) return t;
    return nullptr;
}

QCoro::Task<std::optional<QByteArray>> EngineSession::imageFor(Prompt prompt) {
    if (!prompt.image) co_return std::nullopt;
    QPointer<EngineSession> self(this);
    std::optional<bool> vision = m_endpoint.vision;
    if (!vision) {
        QUrl props = m_endpoint.url(QStringLiteral("/props"));
        if (!m_endpoint.model.isEmpty())
            props.setQuery(QStringLiteral("model=") +
                           QString::fromLatin1(QUrl::toPercentEncoding(m_endpoint.model)));
        const HttpAnswer answer = co_await httpGet(m_nam, props, m_timeouts.request, m_endpoint.apiKey);
        if (!self || m_cancelled) throw ModelError::cancelled();
        vision = false;
        if (answer.status == 200) {
            boost::system::error_code ec;
            const json::value props =
                json::parse(std::string_view(answer.body.constData(), std::size_t(answer.body.size())), ec);
            if (!ec)
                if (const json::value* m =
                        props.is_object() ? props.get_object().if_contains("modalities") : nullptr)
                    if (const json::value* v =
                            m->is_object() ? m->get_object().if_contains("vision") : nullptr)
                        vision = v->is_bool() && v->get_bool();
        }
        m_endpoint.vision = vision;
    }
    if (!*vision) {
        // A text-only engine refuses image parts; the image tools still read the file.
        qCInfo(lcEngine) << "the engine has no vision support; the image is not sent";
        co_return std::nullopt;
    }
    auto url = imageDataUrl(prompt.image->imagePath);
    if (!url) qCWarning(lcEngine) << "the attached image could not be read; it is not sent";
    co_return url;
}

QCoro::Task<QString> EngineSession::run(Prompt prompt, GenerationOptions options,
                                        std::optional<GenerationSchema> schema, bool includeSchemaInPrompt,
                                        SnapshotHandler onSnapshot) {
    if (m_cancelled) throw ModelError::cancelled();
    // Made while no engine was found: fail as the count does, without a request to nowhere.
    if (m_endpoint.baseUrl.isEmpty()) throw unreachableError();
    if (m_running)
        throw ModelError(ModelError::Kind::Engine, QStringLiteral("This reply is already being generated."));
    m_running = true;
    QPointer<EngineSession> self(this);
    struct RunningGuard {
        QPointer<EngineSession> s;
        ~RunningGuard() {
            if (s) s->m_running = false;
        }
    } guard{self};

    m_transcript.entries.append({TranscriptEntry::Kind::Prompt, prompt.text, {}, {}, {}});
    QString userText = prompt.text;
    if (schema && includeSchemaInPrompt) userText += QStringLiteral("\n\n") + schemaPromptText(*schema);
    const std::optional<QByteArray> image = co_await imageFor(prompt);
    if (!self || m_cancelled) throw ModelError::cancelled();

    json::array messages;
    if (!m_instructions.isEmpty())
        messages.push_back(json::object{{"role", "system"}, {"content", jstr(m_instructions)}});
    messages.push_back(json::object{{"role", "user"}, {"content", userContent(userText, image)}});

    const QUrl url = m_endpoint.url(QStringLiteral("/v1/chat/completions"));
    // With tools, a structured answer is asked for only after the tool rounds: a request with a
    // response format gets a grammar of the schema alone, and the model could never call a tool.
    const bool toolRoundsFirst = schema && !m_tools.isEmpty();
    bool askForAnswer = !toolRoundsFirst;
    QString earlier; // reply text of earlier rounds, which ended in tool calls
    for (int round = 0;; ++round) {
        json::object request = chatRequestBody(messages, askForAnswer && toolRoundsFirst ? QList<ToolPtr>() : m_tools,
                                               askForAnswer ? schema : std::nullopt, options);
        if (!m_endpoint.model.isEmpty()) request["model"] = jstr(m_endpoint.model);
        const QByteArray body = toJsonBytes(request);
        std::unique_ptr<ChatStream, DeleteLater> stream(
            new ChatStream(m_nam, engineRequest(url, m_endpoint.apiKey), body, m_timeouts.streamIdle));
        m_stream = stream.get();
        ChatTurn turn;
        const QString joiner =
            earlier.isEmpty() || earlier.back().isSpace() ? QString() : QStringLiteral("\n\n");
        QElapsedTimer busy; // since the event loop last ran
        busy.start();
        for (;;) {
            const std::vector<json::value> chunks = stream->takeChunks();
            for (const json::value& chunk : chunks) {
                if (turn.apply(chunk) && onSnapshot) {
                    onSnapshot({earlier.isEmpty() ? turn.text() : earlier + joiner + turn.text()});
                    if (!self || m_cancelled) throw ModelError::cancelled();
                    // One read can hold thousands of chunks (an engine far ahead of us): every
                    // snapshot is still handed on, but the window gets its frames and keys between.
                    if (busy.elapsed() >= snapshotRunMs) {
                        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                        if (!self || m_cancelled) throw ModelError::cancelled();
                        busy.restart();
                    }
                }
            }
            if (stream->isFinished()) break;
            co_await qCoro(stream.get(), &ChatStream::changed);
            if (!self) throw ModelError::cancelled();
            busy.restart();
        }
        m_usage.input.totalTokenCount += turn.usage().input.totalTokenCount;
        m_usage.output.totalTokenCount += turn.usage().output.totalTokenCount;
        if (m_cancelled) throw ModelError::cancelled();
        if (stream->error()) throw *stream->error();
        if (!turn.text().isEmpty())
            earlier = earlier.isEmpty() ? turn.text() : earlier + joiner + turn.text();
        if (turn.wasCutOff()) {
            // What arrived stays with the caller (the snapshots); the reply is not complete.
            qCWarning(lcEngine) << "the reply was cut off (finish reason" << turn.finishReason() << ")";
            m_transcript.entries.append({TranscriptEntry::Kind::Response, earlier, {}, {}, {}});
            throw cutOffError();
        }

        if (!turn.hasToolCalls()) {
            if (!askForAnswer) {
                // The tool rounds are over. An answer that already is the schema's record is
                // taken; otherwise it is asked for again, now with the schema.
                try {
                    (void)decodeStructuredAnswer(turn.text(), *schema);
                } catch (const ModelError&) {
                    askForAnswer = true;
                    continue;
                }
            }
            const QString reply = schema ? turn.text() : earlier;
            m_transcript.entries.append({TranscriptEntry::Kind::Response, reply, {}, {}, {}});
            co_return reply;
        }
        if (round >= m_maxToolRounds) {
            qCWarning(lcEngine) << "the model still asks for tools after" << round << "rounds; giving up";
            throw ModelError(ModelError::Kind::Engine,
                             QStringLiteral("The model kept calling tools without giving an answer."));
        }

        std::vector<StreamedToolCall> calls = turn.toolCalls();
        TranscriptEntry callsEntry{TranscriptEntry::Kind::ToolCalls, {}, {}, {}, {}};
        json::array callsJson;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            StreamedToolCall& c = calls[i];
            if (c.id.isEmpty()) c.id = QStringLiteral("call_%1_%2").arg(round).arg(i);
            callsEntry.toolCalls.append({c.id, c.name, QString::fromStdString(c.arguments)});
            callsJson.push_back(
                json::object{{"id", jstr(c.id)},
                             {"type", "function"},
                             {"function", json::object{{"name", jstr(c.name)}, {"arguments", c.arguments}}}});
        }
        m_transcript.entries.append(callsEntry);
        json::object assistant{{"role", "assistant"}};
        assistant["content"] = turn.text().isEmpty() ? json::value(nullptr) : json::value(jstr(turn.text()));
        assistant["tool_calls"] = std::move(callsJson);
        messages.push_back(std::move(assistant));
        // A snapshot while the tools run shows their calls.
        if (onSnapshot) {
            onSnapshot({earlier});
            if (!self || m_cancelled) throw ModelError::cancelled();
        }

        for (const StreamedToolCall& c : calls) {
            const QString output = co_await callTool(c.name, c.arguments);
            if (!self || m_cancelled) throw ModelError::cancelled();
            m_transcript.entries.append({TranscriptEntry::Kind::ToolOutput, output, {}, c.id, c.name});
            messages.push_back(
                json::object{{"role", "tool"}, {"tool_call_id", jstr(c.id)}, {"content", jstr(output)}});
            if (onSnapshot) {
                onSnapshot({earlier});
                if (!self || m_cancelled) throw ModelError::cancelled();
            }
        }
    }
}

QCoro::Task<QString> EngineSession::callTool(QString name, std::string arguments) {
    const ToolPtr tool = toolNamed(name);
    if (!tool) {
        qCWarning(lcEngine) << "the model asked for a tool it was not offered:" << name;
        co_return toolFailure(QStringLiteral("there is no tool named “%1”.").arg(name));
    }
    json::value args = json::object();
    if (!QByteArrayView(arguments).trimmed().isEmpty()) {
        boost::system::error_code ec;
        args = json::parse(arguments, ec);
        if (ec || !args.is_object()) {
            qCWarning(lcEngine) << "the model's arguments for" << name << "are not a JSON object";
            co_return toolFailure(
                QStringLiteral("the arguments for “%1” are not a valid JSON object.").arg(name));
        }
    }
    const GeneratedContent content{std::move(args), std::nullopt};

    QPointer<EngineSession> self(this);
    std::unique_ptr<Wakeup, DeleteLater> wait(new Wakeup);
    m_toolWait = wait.get();
    // Arguments of the wrong shape are the model's mistake: it is told and may try again. A tool
    // that fails on its own (an index that cannot be read) fails the reply with its error.
    struct Result {
        QString output;
        std::optional<ModelError> failure;
    };
    QFutureWatcher<Result> watcher;
    connect(&watcher, &QFutureWatcherBase::finished, wait.get(), &Wakeup::wake);
    // The tool runs on the thread pool with its own copies; a cancelled reply leaves it to finish
    // alone and drops its output.
    watcher.setFuture(QtConcurrent::run([tool, content]() -> Result {
        try {
            return {tool->call(content), std::nullopt};
        } catch (const ModelError& e) {
            if (e.kind() == ModelError::Kind::Conversion)
                return {toolFailure(e.localizedDescription()), std::nullopt};
            return {{}, e};
        } catch (const std::exception& e) {
            return {{}, ModelError(ModelError::Kind::Tool, QString::fromUtf8(e.what()))};
        }
    }));
    co_await qCoro(wait.get(), &Wakeup::woken);
    if (!self || m_cancelled) throw ModelError::cancelled();
    Result result = watcher.future().result();
    if (result.failure) {
        qCWarning(lcEngine) << "the tool" << name << "failed";
        throw *result.failure;
    }
    co_return result.output;
}

} // namespace vellicor::engine
