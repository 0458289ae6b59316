/*
 * Finds an engine to talk to and keeps track of whether it is ready. doProbe() asks the app's own
 * child if it runs, otherwise the configured addresses, and has the launcher start a child when
 * none of them answers. The outcome goes into m_endpoint, from which token counts and sessions
 * take address, key and model, and into m_availability. m_probing lets one probe run at a time;
 * launcher changes during a probe set m_probeAgain, and the m_repoll timer starts the follow-up.
 * The coroutines outlive their callers, so doProbe() and readProps() check after a wait that the
 * object still exists.
 */
#include "engine/enginemodel.h"

#include "engine/chatrequest.h"
#include "engine/enginelauncher.h"
#include "engine/enginelog.h"
#include "engine/enginesettings.h"
#include "engine/wakeup.h"

#include <QMetaEnum>

#include <boost/json.hpp>

namespace vellicor::engine {

namespace json = boost::json;

namespace {

// Gives null when v is no object, the key is missing or its value is no object. The result points
// into v, so v has to outlive it.
const json::object* objectAt(const json::value& v, std::string_view key) {
    const json::object* o = v.if_object();
    const json::value* inner = o ? o->if_contains(key) : nullptr;
    return inner ? inner->if_object() : nullptr;
}

// Bad JSON is an ordinary outcome while probing unknown servers, so it gives no value, where
// parseBody() would throw.
std::optional<json::value> parseJson(const QByteArray& body) {
    boost::system::error_code ec;
    json::value v = json::parse(std::string_view(body.constData(), std::size_t(body.size())), ec);
    if (ec) return std::nullopt;
    return v;
}

// The body llama-server's /health sends: {"status":"ok"}, or while loading
// {"error":{"code":503,"message":"Loading model","type":"unavailable_error"}}.
bool looksLikeEngineHealth(const HttpAnswer& a) {
    const auto v = parseJson(a.body);
    if (!v || !v->is_object()) return false;
    // A ready engine and a loading one send different bodies, so the status decides which shape is
    // required. Any other status fails the last test.
    if (a.status == 200) {
        const json::value* status = v->get_object().if_contains("status");
        return status && status->is_string() && status->get_string() == "ok";
    }
    const json::object* err = objectAt(*v, "error");
    return a.status == 503 && err && err->contains("message") && err->contains("type");
}

// The parser yields an unsigned value for numbers beyond the signed range; those are capped at
// INT64_MAX instead of turning negative. A missing value, a fraction or a text gives 0.
qint64 readInt(const json::value* n) {
    if (n && n->is_int64()) return n->get_int64();
    if (n && n->is_uint64()) return qint64(std::min<std::uint64_t>(n->get_uint64(), INT64_MAX));
    return 0;
}

QString jsonText(const json::value* v) {
    if (!v || !v->is_string()) return {};
    return QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size()));
}

} // namespace

QList<QUrl> EngineModel::defaultAddresses() {
    return {QUrl(QStringLiteral("http://127.0.0.1:8080")), QUrl(QStringLiteral("http://127.0.0.1:9931"))};
}

EngineModel::EngineModel(Options options, std::unique_ptr<EngineLauncher> launcher, QObject* parent)
    : SystemLanguageModel(parent)
    , m_options(std::move(options))
    , m_launcher(std::move(launcher))
    , m_nam(makeNetworkAccess()) {
    m_repoll.setSingleShot(true);
    connect(&m_repoll, &QTimer::timeout, this, [this] {
        // The task is not awaited: it runs up to its first wait and then goes on from the event
        // loop. A probe already under way makes this one needless.
        if (!m_probing) doProbe(m_options.timeouts.probe);
    });
    if (m_launcher) {
        // The child's exits and restarts show at once, not at the next read.
        connect(m_launcher.get(), &EngineLauncher::stateChanged, this, [this] {
            // ensureStarted() can emit this signal from within doProbe(). Noting it lets the
            // running probe finish before another begins.
            if (m_probing)
                m_probeAgain = true;
            else
                m_repoll.start(0);
        });
    }
}

EngineModel::~EngineModel() {
    // Stop the child before the members its signals would reach are gone.
    if (m_launcher) {
        // Destroying the launcher calls stop(), which can emit stateChanged() once more.
        m_launcher->disconnect(this);
        m_launcher.reset();
    }
}

// Answers with what is known now and does not wait for the network. The probe it starts reports a
// different outcome through availabilityChanged().
ModelAvailability EngineModel::availability() {
    if (!m_probing) doProbe(m_options.timeouts.probe);
    return m_availability;
}

// The launcher's move to Idle emits stateChanged(), which schedules a probe; that probe calls
// ensureStarted() if no other engine answers.
void EngineModel::retry() {
    if (m_launcher) m_launcher->retry();
}

// Before the first probe has ended this is a guess: the address from the settings, else the first
// of the list. After a probe that found no engine it has an empty baseUrl, which tokenCount() and
// makeSession() test for.
EngineEndpoint EngineModel::endpoint() const {
    if (m_endpoint) return *m_endpoint;
    EngineEndpoint e;
    const QList<QUrl> first = m_options.settings && m_options.settings->engineAddress()
                                  ? QList<QUrl>{*m_options.settings->engineAddress()}
                                  : m_options.addresses;
    if (!first.isEmpty()) e.baseUrl = first.front();
    return e;
}

QList<QUrl> EngineModel::addressesToTry() {
    if (!m_options.settings) return m_options.addresses;
    // An address from the settings replaces the list instead of going in front of it.
    if (const auto set = m_options.settings->engineAddress()) return {*set};
    if (const QString problem = m_options.settings->addressProblem(); !problem.isEmpty())
        qCWarning(lcEngine).noquote() << "the engine address in the settings is not used:" << problem;
    return m_options.addresses;
}

// A caller that comes during a probe shares its result. The wait allows for the request timeout on
// top, since a running probe may also be reading properties.
QCoro::Task<void> EngineModel::probe(std::chrono::milliseconds timeout) {
    if (m_probing) {
        co_await waitForSignal(this, &EngineModel::probeFinished, timeout + m_options.timeouts.request);
        co_return;
    }
    co_await doProbe(timeout);
}

QCoro::Task<EngineModel::Health> EngineModel::checkHealth(QUrl address, std::chrono::milliseconds timeout) {
    QPointer<EngineModel> self(this);
    // The local copy keeps the network access alive for the second request, even if the model is
    // destroyed during the first.
    const NetworkAccess nam = m_nam;
    const HttpAnswer a = co_await httpGet(nam, address.resolved(QUrl(QStringLiteral("/health"))), timeout);
    if (a.status == 0) {
        qCDebug(lcEngine) << "nothing answered at" << address.toString() << a.errorString;
        co_return Health::NoAnswer;
    }
    bool engine = a.server.startsWith("llama.cpp");
    if (!engine && looksLikeEngineHealth(a)) {
        // A 503 body with the engine's error fields is distinctive enough. {"status":"ok"} is not,
        // as many web services answer a health check that way, so a 200 has to pass the /props
        // test as well.
        engine = a.status != 200;
        if (a.status == 200) {
            // Without the engine's Server header, /props must have the engine's shape too (or
            // refuse a request without the key, as an engine with a key does).
            const HttpAnswer props =
                co_await httpGet(nam, address.resolved(QUrl(QStringLiteral("/props"))), timeout);
            const auto v = parseJson(props.body);
            engine = (props.status == 200 && v && objectAt(*v, "default_generation_settings")) ||
                     (props.status == 401 && v && objectAt(*v, "error"));
        }
    }
    if (!engine) {
        qCWarning(lcEngine) << "the server at" << address.toString() << "is not llama-server";
        co_return Health::OtherAnswer;
    }
    if (a.status == 200) co_return Health::Ok;
    if (a.status == 503) co_return Health::Loading;
    qCWarning(lcEngine) << "the engine's health check answered HTTP status" << a.status;
    co_return Health::OtherAnswer;
}

QCoro::Task<void> EngineModel::doProbe(std::chrono::milliseconds timeout) {
    m_probing = true;
    // A poll still pending would only repeat the work of this probe.
    m_repoll.stop();
    QPointer<EngineModel> self(this);
    ModelAvailability result = ModelAvailability::Unavailable;
    QString detail;
    std::optional<EngineEndpoint> found;

    auto fromHealth = [](Health h) {
        switch (h) {
        case Health::Ok:
            return ModelAvailability::Available;
        case Health::Loading:
            return ModelAvailability::ModelNotReady;
        case Health::NoAnswer:
        case Health::OtherAnswer:
            break;
        }
        return ModelAvailability::Unavailable;
    };

    // While the child runs, the other addresses are not asked at all.
    if (m_launcher && m_launcher->state() == EngineLauncher::State::Running) {
        EngineEndpoint own{m_launcher->address(), m_launcher->apiKey(), {}, {}};
        const Health h = co_await checkHealth(own.baseUrl, timeout);
        if (!self) co_return;
        // Until our own engine listens, it is starting.
        result = h == Health::NoAnswer ? ModelAvailability::ModelNotReady : fromHealth(h);
        // If something else answers on the child's port, no endpoint is stored, so the key goes
        // into no later request there.
        if (h != Health::OtherAnswer) found = own;
        if (result == ModelAvailability::Available && m_launcher) m_launcher->markHealthy();
    } else {
        const QList<QUrl> addresses = addressesToTry();
        const bool userSet = addresses != m_options.addresses;
        bool answered = false;
        for (const QUrl& address : addresses) {
            const Health h = co_await checkHealth(address, timeout);
            if (!self) co_return;
            // Silence moves on to the next address. The first engine that answers ends the search,
            // even if it is still loading its model and a later address might be ready.
            if (h == Health::NoAnswer) continue;
            if (h == Health::OtherAnswer && !userSet) {
                // Some other web server on a default port (8080 is a common one): as if nothing
                // answered, so that our own engine can start.
                continue;
            }
            answered = true;
            result = fromHealth(h);
            if (h == Health::OtherAnswer)
                detail = QStringLiteral("The server at %1 is not llama.cpp's llama-server.")
                             .arg(address.toString());
            else
                found = EngineEndpoint{address, {}, {}, {}};
            break;
        }
        // Also reached when an address from the settings stays silent: the app's own engine then
        // steps in.
        if (!answered && m_launcher) {
            switch (m_launcher->ensureStarted()) {
            case EngineLauncher::State::NoProgram:
                result = ModelAvailability::DeviceNotEligible;
                break;
            case EngineLauncher::State::NoModel:
                result = ModelAvailability::ModelNotEnabled;
                break;
            case EngineLauncher::State::Running:
                // The child has only just been started, so its address is stored now and its
                // health is left to the next probe.
                found = EngineEndpoint{m_launcher->address(), m_launcher->apiKey(), {}, {}};
                result = ModelAvailability::ModelNotReady;
                break;
            case EngineLauncher::State::Idle:
            case EngineLauncher::State::Restarting:
            case EngineLauncher::State::GaveUp:
                result = ModelAvailability::Unavailable;
                break;
            }
        }
    }

    // Properties are read once per address, so what an earlier read found is carried over to the
    // fresh endpoint. Without this, a router's model name would be lost at the next probe.
    if (found && m_endpoint && m_endpoint->baseUrl == found->baseUrl && m_endpoint->apiKey == found->apiKey) {
        found->model = m_endpoint->model; // the router's model, as read with the props
        found->vision = m_endpoint->vision;
    }
    // Only an engine gets requests: after a probe that found none, they fail without leaving.
    m_endpoint = found ? found : std::optional<EngineEndpoint>(EngineEndpoint{});
    // readProps() sets m_propsAddress only when it succeeds, so a failed read is tried again at
    // the next probe.
    if (result == ModelAvailability::Available && found && m_propsAddress != found->baseUrl) {
        const PropsResult props = co_await readProps(*found, timeout);
        if (!self) co_return;
        result = props.availability;
        detail = props.detail;
    }
    setAvailability(result, detail);
    // Cleared after setAvailability() but before the signal: a listener asking for availability()
    // during the change starts no nested probe, while those waiting for probeFinished() may start
    // a new one.
    m_probing = false;
    Q_EMIT probeFinished();
    // A noted launcher change is followed up at once and takes precedence over the slower poll for
    // a loading model. In the other states no timer runs; the next probe comes from a caller or a
    // launcher signal.
    if (m_probeAgain) {
        m_probeAgain = false;
        m_repoll.start(0);
    } else if (result == ModelAvailability::ModelNotReady) {
        m_repoll.start(m_options.timeouts.notReadyPoll);
    }
}

QCoro::Task<std::optional<QString>> EngineModel::pickRouterModel(EngineEndpoint endpoint,
                                                                 std::chrono::milliseconds timeout) {
    const HttpAnswer a = co_await httpGet(m_nam, endpoint.url(QStringLiteral("/v1/models")), timeout,
                                          endpoint.apiKey);
    const auto v = a.status == 200 ? parseJson(a.body) : std::nullopt;
    const json::object* o = v ? v->if_object() : nullptr;
    const json::value* data = o ? o->if_contains("data") : nullptr;
    if (!data || !data->is_array()) co_return std::nullopt;
    // The model named in the settings wins if the router lists it, otherwise the first usable
    // entry does.
    const QString wanted = m_options.settings ? m_options.settings->modelFile() : QString();
    std::optional<QString> first;
    for (const json::value& m : data->get_array()) {
        const json::object* mo = m.if_object();
        const QString id = mo ? jsonText(mo->if_contains("id")) : QString();
        if (id.isEmpty()) continue;
        // An entry marked as failed is skipped even if it is the wanted one, so the choice can
        // fall on another model.
        if (const json::object* status = mo->if_contains("status") ? mo->at("status").if_object() : nullptr)
            if (const json::value* failed = status->if_contains("failed"); failed && failed->is_bool() &&
                                                                            failed->get_bool())
                continue;
        // The settings hold a file name, while a router may list the name without its ending: the
        // id "foo" matches "foo.gguf".
        if (!wanted.isEmpty() && (id == wanted || id + QStringLiteral(".gguf") == wanted)) co_return id;
        if (!first) first = id;
    }
    co_return first;
}

// Works on its own copy of the endpoint and stores it in m_endpoint only at the end, so a failed
// or interrupted read leaves the members as they were.
QCoro::Task<EngineModel::PropsResult> EngineModel::readProps(EngineEndpoint endpoint, std::chrono::milliseconds timeout) {
    QPointer<EngineModel> self(this);
    HttpAnswer a = co_await httpGet(m_nam, endpoint.url(QStringLiteral("/props")), timeout, endpoint.apiKey);
    if (!self) co_return PropsResult{ModelAvailability::Unavailable, {}};
    auto v = a.status == 200 ? parseJson(a.body) : std::nullopt;
    // The health check has already succeeded, so unreadable properties do not make the engine
    // unavailable.
    if (!v) {
        qCWarning(lcEngine) << "could not read the engine's properties:" << a.status << a.errorString;
        co_return PropsResult{ModelAvailability::Available, {}};
    }
    if (const json::object* o = v->if_object(); o && jsonText(o->if_contains("role")) == QLatin1String("router")) {
        // An engine started without a model serves the models it lists, each named in the request.
        const std::optional<QString> model = co_await pickRouterModel(endpoint, timeout);
        if (!self) co_return PropsResult{ModelAvailability::Unavailable, {}};
        if (!model) {
            qCWarning(lcEngine) << "the engine at" << endpoint.baseUrl.toString() << "runs without a model";
            co_return PropsResult{
                ModelAvailability::Unavailable,
                QStringLiteral("The engine at %1 runs without a model and lists none it can load. Start "
                               "llama-server with a model file (-m), or stop it so that Vellicor starts its "
                               "own.")
                    .arg(endpoint.baseUrl.toString())};
        }
        endpoint.model = *model;
        QUrl url = endpoint.url(QStringLiteral("/props"));
        // Encoding keeps special characters inside the value: a model "a&b" is sent as a%26b,
        // where a bare & would begin another parameter.
        url.setQuery(QStringLiteral("model=") + QString::fromLatin1(QUrl::toPercentEncoding(*model)));
        // Asking for its props loads the model; until then it is not ready.
        a = co_await httpGet(m_nam, url, std::max<std::chrono::milliseconds>(timeout, m_options.timeouts.request),
                             endpoint.apiKey);
        if (!self) co_return PropsResult{ModelAvailability::Unavailable, {}};
        v = a.status == 200 ? parseJson(a.body) : std::nullopt;
        // Not ready makes doProbe() poll again, and as m_propsAddress is still unset for this
        // engine, the next round asks for the properties anew.
        if (!v) {
            qCInfo(lcEngine) << "the engine's model" << *model << "is not ready:" << a.status << a.errorString;
            co_return PropsResult{ModelAvailability::ModelNotReady, {}};
        }
        qCInfo(lcEngine) << "the engine serves several models; using" << *model;
    }
    qint64 nctx = 0;
    if (const json::object* settings = objectAt(*v, "default_generation_settings"))
        nctx = readInt(settings->if_contains("n_ctx"));
    // The context size is looked for at the top level when the generation settings lack a positive
    // one. If neither has it, it stays 0.
    if (nctx <= 0 && v->is_object()) nctx = readInt(v->get_object().if_contains("n_ctx"));
    bool vision = false;
    if (const json::object* modalities = objectAt(*v, "modalities"))
        if (const json::value* vv = modalities->if_contains("vision"))
            vision = vv->is_bool() && vv->get_bool();
    m_vision = vision;
    endpoint.vision = vision;
    m_endpoint = endpoint;
    m_propsAddress = endpoint.baseUrl;
    qCInfo(lcEngine) << "engine at" << endpoint.baseUrl.toString() << "context" << nctx << "vision" << vision;
    // Signalled only on a change, so reading the same size from another address stays silent.
    if (nctx != m_contextSize) {
        m_contextSize = nctx;
        Q_EMIT contextSizeChanged();
    }
    co_return PropsResult{ModelAvailability::Available, {}};
}

// The detail explains an Unavailable state and is dropped for the others. A new detail alone also
// counts as a change, so a different reason reaches the listeners.
void EngineModel::setAvailability(ModelAvailability a, QString detail) {
    if (a != ModelAvailability::Unavailable) detail.clear();
    if (a == m_availability && detail == m_detail) return;
    const QMetaEnum names = QMetaEnum::fromType<ModelAvailability>();
    qCInfo(lcEngine) << "availability" << names.valueToKey(int(m_availability)) << "->"
                     << names.valueToKey(int(a));
    m_availability = a;
    m_detail = std::move(detail);
    Q_EMIT availabilityChanged();
}

QCoro::Task<qint64> EngineModel::tokenCount(QString text) {
    // A copy, so that a probe ending during the request cannot change the address, key or model in
    // use.
    const EngineEndpoint e = endpoint();
    if (e.baseUrl.isEmpty()) throw unreachableError();
    json::object body;
    const QByteArray utf8 = text.toUtf8();
    body["content"] = std::string_view(utf8.constData(), std::size_t(utf8.size()));
    // An engine serving several models needs the name to know whose tokenizer to use.
    if (!e.model.isEmpty()) body["model"] = jstr(e.model);
    const HttpAnswer a = co_await httpPost(m_nam, e.url(QStringLiteral("/tokenize")), toJsonBytes(body),
                                           m_options.timeouts.request, e.apiKey);
    if (a.status != 200) {
        qCWarning(lcEngine) << "token count failed:" << a.status << a.errorString;
        throw errorFor(a);
    }
    const json::value v = parseBody(a.body);
    const json::object* o = v.if_object();
    const json::value* tokens = o ? o->if_contains("tokens") : nullptr;
    // The engine returns the tokens themselves and the count is the length of that array, so an
    // answer without one cannot be used.
    if (!tokens || !tokens->is_array()) throw unreadableError();
    co_return qint64(tokens->get_array().size());
}

std::unique_ptr<LanguageModelSession> EngineModel::makeSession(QList<ToolPtr> tools, QString instructions) {
    EngineEndpoint e = endpoint();
    // Vision is passed on only if it was read from this very address. Otherwise it is reset to
    // unknown, which differs from a known false.
    if (e.baseUrl.isEmpty() || m_propsAddress != e.baseUrl) e.vision.reset();
    return std::make_unique<EngineSession>(m_nam, e, m_options.timeouts, std::move(tools),
                                           std::move(instructions));
}

} // namespace vellicor::engine
