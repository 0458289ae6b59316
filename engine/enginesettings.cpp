/*
 * Keeps the engine's address, thread count, context size and model name in memory, backed by an
 * INI file, and derives from them what a launch or a connection needs. reload() fills the members
 * from the file without emitting changed(). Each setter normalises its argument and, only if that
 * differs from the member, stores it and calls write(), which syncs the file and emits changed().
 * An address is stored as typed apart from trimming; parseAddress() judges it only when it is
 * asked for, and a non-blank environment variable takes precedence over it.
 */
#include "engine/enginesettings.h"

#include "engine/enginelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <sched.h>

namespace vellicor::engine {

namespace {

const QString group = QStringLiteral("engine");

QString readSysFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).trimmed();
}

} // namespace

// Collects one key per core in a set, so hyper-threads that share a core collapse into one entry:
// 8 permitted logical processors on 4 cores give 4 keys. The package id is part of the key because
// core ids may repeat from one package to the next. Only processors in this process's affinity
// mask are counted.
int physicalCoreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::max(1, QThread::idealThreadCount());
    QSet<QString> cores;
    int logical = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        ++logical;
        const QString topology = QStringLiteral("/sys/devices/system/cpu/cpu%1/topology/").arg(cpu);
        const QString package = readSysFile(topology + QStringLiteral("physical_package_id"));
        const QString core = readSysFile(topology + QStringLiteral("core_id"));
        // Without a topology, each logical processor counts as a core.
        cores.insert(core.isEmpty() ? QStringLiteral("cpu%1").arg(cpu) : package + QLatin1Char(':') + core);
    }
    if (logical == 0) return std::max(1, QThread::idealThreadCount());
    return std::max(1, int(cores.size()));
}

QString EngineSettings::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vellicor/engine.conf");
}

EngineSettings::EngineSettings(QString filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(std::move(filePath)) {
    reload();
}

void EngineSettings::reload() {
    QSettings s(m_filePath, QSettings::IniFormat);
    s.beginGroup(group);
    m_address = s.value(QStringLiteral("address")).toString().trimmed();
    // Text that is not a number converts to 0 and a negative number is clamped to 0, so both end
    // up as the automatic setting.
    m_threads = std::max(0, s.value(QStringLiteral("threads")).toInt());
    m_contextSize = std::max(0, s.value(QStringLiteral("contextSize")).toInt());
    m_modelFile = s.value(QStringLiteral("model")).toString();
    // Only a plain file name of the Models folder; anything else is ignored.
    if (m_modelFile.contains(QLatin1Char('/')) || m_modelFile == QLatin1String("..")) m_modelFile.clear();
    if (s.status() != QSettings::NoError)
        qCWarning(lcEngine) << "could not read the engine settings in" << m_filePath;
}

void EngineSettings::write(const char* key, const QVariant& value) {
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSettings s(m_filePath, QSettings::IniFormat);
    s.beginGroup(group);
    // Defaults are stored by leaving the key out: 0 threads removes the line, while 4 writes
    // threads=4.
    if (value.isNull() || (value.typeId() == QMetaType::Int && value.toInt() == 0) ||
        (value.typeId() == QMetaType::QString && value.toString().isEmpty()))
        s.remove(QLatin1String(key));
    else
        s.setValue(QLatin1String(key), value);
    s.endGroup();
    // Forces the write now, so that status() below reports its result. A failure is only logged;
    // the member keeps its new value and changed() is still emitted.
    s.sync();
    if (s.status() != QSettings::NoError)
        qCWarning(lcEngine) << "could not write the engine settings to" << m_filePath;
    Q_EMIT changed();
}

void EngineSettings::setAddress(const QString& address) {
    const QString a = address.trimmed();
    if (a == m_address) return;
    // The member is set before write(), because write() emits changed() and a handler that reads
    // the property must see the new value.
    m_address = a;
    write("address", a);
}

void EngineSettings::setThreads(int threads) {
    threads = std::max(0, threads);
    if (threads == m_threads) return;
    m_threads = threads;
    write("threads", threads);
}

void EngineSettings::setContextSize(int tokens) {
    tokens = std::max(0, tokens);
    if (tokens == m_contextSize) return;
    m_contextSize = tokens;
    write("contextSize", tokens);
}

void EngineSettings::setModelFile(const QString& fileName) {
    const QString name = fileName.contains(QLatin1Char('/')) ? QString() : fileName;
    if (name == m_modelFile) return;
    m_modelFile = name;
    write("model", name);
}

EngineSettings::ParsedAddress EngineSettings::parseAddress(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return {{}, QStringLiteral("no address")};
    if (!t.contains(QLatin1String("://"))) t.prepend(QStringLiteral("http://"));
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return {{}, QStringLiteral("“%1” is not an http address").arg(text.trimmed())};
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return {{}, QStringLiteral("“%1” is not a plain address with a host and a port").arg(text.trimmed())};
    QString host = url.host();
    // Names other than localhost could resolve anywhere; only addresses that stay on this computer.
    if (host == QLatin1String("localhost")) host = QStringLiteral("127.0.0.1");
    const QHostAddress ip(host);
    if (ip.isNull() || !ip.isLoopback())
        return {{}, QStringLiteral("“%1” is not on this computer (only loopback addresses are used)")
                        .arg(text.trimmed())};
    // Rebuilt from the checked parts only, with the address in numeric form and the port always
    // explicit, 80 if none was given.
    QUrl clean;
    clean.setScheme(QStringLiteral("http"));
    clean.setHost(ip.toString());
    clean.setPort(url.port(80));
    return {clean, {}};
}

std::optional<QUrl> EngineSettings::engineAddress() const {
    const QString env = qEnvironmentVariable(addressVariable);
    // A blank variable counts as unset. One that is set but refused yields no address; the stored
    // one is not tried instead.
    const ParsedAddress parsed = parseAddress(env.trimmed().isEmpty() ? m_address : env);
    if (parsed.url.isEmpty()) return std::nullopt;
    return parsed.url;
}

QString EngineSettings::addressProblem() const {
    const QString env = qEnvironmentVariable(addressVariable);
    const QString text = env.trimmed().isEmpty() ? m_address : env;
    // Having no address at all is a normal state, not a problem to report, so parseAddress()'s "no
    // address" never gets out here.
    if (text.trimmed().isEmpty()) return {};
    return parseAddress(text).problem;
}

std::optional<int> EngineSettings::launchThreads() const {
    if (m_threads > 0) return m_threads;
    if (!qEnvironmentVariableIsEmpty("LLAMA_ARG_THREADS")) return std::nullopt;
    // With 8 physical cores this gives 7; with 1 core the difference is 0 and is raised to 1.
    return std::max(1, physicalCoreCount() - 1);
}

} // namespace vellicor::engine
