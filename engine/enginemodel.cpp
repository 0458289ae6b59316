#include "engine/enginemodel.h"

#include "engine/chatrequest.h"
#include "engine/enginelauncher.h"
#include "engine/enginelog.h"

#include <QMetaEnum>
#include <qcorosignal.h>

#include <boost/json.hpp>

namespace vellicor::engine {

namespace json = boost::json;

namespace {

const json::object* objectAt(const json::value& v, std::string_view key) {
    const json::object* o = v.if_object();
    const json::value* inner = o ? o->if_contains(key) : nullptr;
    return inner ? inner->if_object() : nullptr;
}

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
    if (a.status == 200) {
        const json::value* status = v->get_object().if_contains("status");
        return status && status->is_string() && status->get_string() == "ok";
    }
    const json::object* err = objectAt(*v, "error");
    return a.status == 503 && err && err->contains("message") && err->contains("type");
}

} // namespace

EngineModel::EngineModel(Options options, std::unique_ptr<EngineLauncher> launcher, QObject* parent)
    : SystemLanguageModel(parent)
    , m_options(std::move(options))
    , m_launcher(std::move(launcher))
    , m_nam(makeNetworkAccess()) {
    m_repoll.setSingleShot(true);
    connect(&m_repoll, &QTimer::timeout, this, [this] {
        if (!m_probing) doProbe(m_options.timeouts.probe);
    });
    if (m_launcher) {
        // The child's exits and restarts show at once, not at the next read.
        connect(m_launcher.get(), &EngineLauncher::stateChanged, this, [this] {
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
        m_launcher->disconnect(this);
        m_launcher.reset();
    }
}

ModelAvailability EngineModel::availability() {
    if (!m_probing) doProbe(m_options.timeouts.probe);
    return m_availability;
}

QCoro::Task<void> EngineModel::probe(std::chrono::milliseconds timeout) {
    if (m_probing) {
        co_await qCoro(this, &EngineModel::probeFinished, timeout + m_options.timeouts.request);
        co_return;
    }
    co_await doProbe(timeout);
}

QCoro::Task<EngineModel::Health> EngineModel::checkHealth(QUrl address, std::chrono::milliseconds timeout) {
    QPointer<EngineModel> self(this);
    const NetworkAccess nam = m_nam;
    const HttpAnswer a = co_await httpGet(nam, address.resolved(QUrl(QStringLiteral("/health"))), timeout);
    if (a.status == 0) {
        qCDebug(lcEngine) << "nothing answered at" << address.toString() << a.errorString;
        co_return Health::NoAnswer;
    }
    bool engine = a.server.startsWith("llama.cpp");
    if (!engine && looksLikeEngineHealth(a)) {
        engine = a.status != 200;
        if (a.status == 200) {
            // Without the engine's Server header, /props must have the engine's shape too.
            const HttpAnswer props =
                co_await httpGet(nam, address.resolved(QUrl(QStringLiteral("/props"))), timeout);
            const auto v = parseJson(props.body);
            engine = props.status == 200 && v && objectAt(*v, "default_generation_settings");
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
    m_repoll.stop();
    QPointer<EngineModel> self(this);
    ModelAvailability result = ModelAvailability::Unavailable;
    QUrl address;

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

    if (m_launcher && m_launcher->state() == EngineLauncher::State::Running) {
        address = m_launcher->address();
        const Health h = co_await checkHealth(address, timeout);
        if (!self) co_return;
        // Until our own engine listens, it is starting.
        result = h == Health::NoAnswer ? ModelAvailability::ModelNotReady : fromHealth(h);
        if (h == Health::OtherAnswer) address.clear();
        if (result == ModelAvailability::Available && m_launcher) m_launcher->markHealthy();
    } else {
        const Health h = co_await checkHealth(m_options.defaultAddress, timeout);
        if (!self) co_return;
        if (h != Health::NoAnswer) {
            if (h != Health::OtherAnswer) address = m_options.defaultAddress;
            result = fromHealth(h);
        } else if (m_launcher) {
            switch (m_launcher->ensureStarted()) {
            case EngineLauncher::State::NoProgram:
                result = ModelAvailability::DeviceNotEligible;
                break;
            case EngineLauncher::State::NoModel:
                result = ModelAvailability::ModelNotEnabled;
                break;
            case EngineLauncher::State::Running:
                address = m_launcher->address();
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

    // Only an engine gets requests: after a probe that found none, they fail without leaving.
    m_address = address;
    if (result == ModelAvailability::Available && m_propsAddress != address) {
        co_await readProps(timeout);
        if (!self) co_return;
    }
    setAvailability(result);
    m_probing = false;
    Q_EMIT probeFinished();
    if (m_probeAgain) {
        m_probeAgain = false;
        m_repoll.start(0);
    } else if (result == ModelAvailability::ModelNotReady) {
        m_repoll.start(m_options.timeouts.notReadyPoll);
    }
}

QCoro::Task<void> EngineModel::readProps(std::chrono::milliseconds timeout) {
    QPointer<EngineModel> self(this);
    const QUrl address = engineAddress();
    const HttpAnswer a = co_await httpGet(m_nam, address.resolved(QUrl(QStringLiteral("/props"))), timeout);
    if (!self) co_return;
    const auto v = a.status == 200 ? parseJson(a.body) : std::nullopt;
    if (!v) {
        qCWarning(lcEngine) << "could not read the engine's properties:" << a.status << a.errorString;
        co_return;
    }
    qint64 nctx = 0;
    auto readInt = [](const json::value* n) -> qint64 {
        if (n && n->is_int64()) return n->get_int64();
        if (n && n->is_uint64()) return qint64(n->get_uint64());
        return 0;
    };
    if (const json::object* settings = objectAt(*v, "default_generation_settings"))
        nctx = readInt(settings->if_contains("n_ctx"));
    if (nctx <= 0 && v->is_object()) nctx = readInt(v->get_object().if_contains("n_ctx"));
    bool vision = false;
    if (const json::object* modalities = objectAt(*v, "modalities"))
        if (const json::value* vv = modalities->if_contains("vision"))
            vision = vv->is_bool() && vv->get_bool();
    m_vision = vision;
    m_propsAddress = address;
    qCInfo(lcEngine) << "engine at" << address.toString() << "context" << nctx << "vision" << vision;
    if (nctx != m_contextSize) {
        m_contextSize = nctx;
        Q_EMIT contextSizeChanged();
    }
}

void EngineModel::setAvailability(ModelAvailability a) {
    if (a == m_availability) return;
    const QMetaEnum names = QMetaEnum::fromType<ModelAvailability>();
    qCInfo(lcEngine) << "availability" << names.valueToKey(int(m_availability)) << "->"
                     << names.valueToKey(int(a));
    m_availability = a;
    Q_EMIT availabilityChanged();
}

QCoro::Task<qint64> EngineModel::tokenCount(QString text) {
    const QUrl address = engineAddress();
    if (address.isEmpty()) throw unreachableError();
    json::object body;
    const QByteArray utf8 = text.toUtf8();
    body["content"] = std::string_view(utf8.constData(), std::size_t(utf8.size()));
    const HttpAnswer a = co_await httpPost(m_nam, address.resolved(QUrl(QStringLiteral("/tokenize"))),
                                           toJsonBytes(body), m_options.timeouts.request);
    if (a.status != 200) {
        qCWarning(lcEngine) << "token count failed:" << a.status << a.errorString;
        throw errorFor(a);
    }
    const json::value v = parseBody(a.body);
    const json::object* o = v.if_object();
    const json::value* tokens = o ? o->if_contains("tokens") : nullptr;
    if (!tokens || !tokens->is_array()) throw unreadableError();
    co_return qint64(tokens->get_array().size());
}

std::unique_ptr<LanguageModelSession> EngineModel::makeSession(QList<ToolPtr> tools, QString instructions) {
    EngineEndpoint endpoint;
    endpoint.baseUrl = engineAddress();
    if (!endpoint.baseUrl.isEmpty() && m_propsAddress == endpoint.baseUrl) endpoint.vision = m_vision;
    return std::make_unique<EngineSession>(m_nam, endpoint, m_options.timeouts, std::move(tools),
                                           std::move(instructions));
}

} // namespace vellicor::engine
