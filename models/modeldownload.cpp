/*
 * Downloads one file over HTTP into a part file and gives it its final name once its length,
 * header and optional checksum hold. start() checks the input, writes the record and calls
 * request(), which sends the GET from the part file's current size; resume() calls request()
 * again. onReadyRead() appends the bytes and onFinished() decides what follows, with doComplete()
 * as the last step. A stop is told through m_ending: it is set first, then the reply is aborted,
 * and onFinished() acts on it. A new object looks for a record left on disk and takes it up as a
 * paused download.
 */
#include "models/modeldownload.h"

#include "models/gguffile.h"
#include "models/modelslog.h"
#include "models/partfile.h"
#include "platform/json/jsonwriter.h"
#include "platform/paths.h"
#include "platform/storage/filestore.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtConcurrent>

#include <boost/json.hpp>

#include <cmath>

namespace vellicor::models {

namespace {

// A missing key and a value of another type both give a null string, so callers treat a damaged
// field like an absent one.
QString str(const boost::json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? QString::fromUtf8(v->as_string().data(), qsizetype(v->as_string().size()))
                               : QString();
}

// Feeds the file to the hash in pieces instead of loading it whole. An unreadable file gives an
// empty result, which can never equal a 64-digit checksum, so doComplete() rejects it as a
// mismatch.
QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return hash.result().toHex();
}

// "bytes 100-199/1000": the first byte and the whole size (-1 when the server writes "*").
bool parseContentRange(const QByteArray& value, qint64* first, qint64* total) {
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$)"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(value));
    if (!m.hasMatch()) return false;
    *first = m.captured(1).toLongLong();
    *total = m.captured(3) == QLatin1String("*") ? -1 : m.captured(3).toLongLong();
    return true;
}

} // namespace

ModelDownload::ModelDownload(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    // Redirects are followed unless they lead from https to http; that one ends in
    // InsecureRedirectError, which onFinished() treats as final.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Nobody can have connected to the signals yet, so a restored download is noticed by reading
    // the properties.
    restorePending();
}

// The reply is disconnected before the abort because abort() emits finished(), which would run
// onFinished() on an object being destroyed. The wait lasts until the whole file is hashed, as
// sha256Of() has no way to stop early.
ModelDownload::~ModelDownload() {
    // The part file and its record stay, so that the next run can resume.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    m_hashing.waitForFinished();
}

// The checks run on the decoded name, the one used on disk, and a leading dot is refused. The
// query is not part of the name: a path ending in "/a/tiny.gguf" with the query "download=1" gives
// "tiny.gguf".
QString ModelDownload::fileNameFor(const QUrl& url) {
    const QString name = url.fileName(QUrl::FullyDecoded);
    if (!paths::isBareFileName(name) || name.startsWith(u'.') || !hasGgufExtension(name)) return {};
    return name;
}

QString ModelDownload::target() const {
    return QDir(m_options.modelsFolder).filePath(m_fileName);
}

// Rounds up: with 1000 bytes in total, 400 received and 250 bytes per second, 2.4 becomes 3. The
// test on the speed also keeps the division from a zero divisor.
qint64 ModelDownload::secondsLeft() const {
    if (m_speed <= 0 || m_total < 0 || m_state != State::Downloading) return -1;
    return qint64(std::ceil(double(m_total - m_received) / m_speed));
}

// Takes the first usable record in name order and stops there; nothing is sent until resume().
// Records that cannot be read, parsed or matched to their file are passed over and left on disk.
void ModelDownload::restorePending() {
    const QString folder = m_options.modelsFolder;
    if (folder.isEmpty()) return;
    const QFileInfoList records =
        QDir(folder).entryInfoList({QStringLiteral("*.gguf.part.json")}, QDir::Files, QDir::Name);
    for (const QFileInfo& fi : records) {
        QFile file(fi.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        boost::system::error_code ec;
        const boost::json::value v =
            boost::json::parse(std::string_view(bytes.constData(), bytes.size()), ec);
        if (ec || !v.is_object()) continue;
        const boost::json::object& o = v.as_object();
        // "tiny.gguf.part.json" becomes "tiny.gguf". The name filter above guarantees the ending
        // that is cut off.
        const QString name = fi.fileName().chopped(int(qstrlen(".part.json")));
        const QUrl url(str(o, "url"), QUrl::StrictMode);
        // The record belongs to the file it sits beside and must name a link that gives it.
        if (fileNameFor(url) != name) continue;
        m_url = url;
        m_fileName = name;
        m_sha256 = str(o, "sha256");
        m_validator = str(o, "validator");
        const auto* total = o.if_contains("total");
        m_total = total && total->is_int64() ? total->as_int64() : -1;
        // A missing part file has size 0, so resuming then fetches from the first byte. request()
        // measures the size again when it opens the file.
        m_received = QFileInfo(partPath(target())).size();
        qCInfo(lcModels) << "found an unfinished download of a model file";
        Q_EMIT fileNameChanged();
        Q_EMIT progressChanged();
        setState(State::Paused);
        return;
    }
}

// All checks come before the first change to the download's fields, so a refused start leaves the
// current download as it was and sets just the error message. A finished or failed download needs
// no reset() before the next start.
void ModelDownload::start(const QString& urlText, const QString& sha256) {
    if (m_state == State::Downloading || m_state == State::Verifying || m_state == State::Paused)
        return setError(QStringLiteral("Finish or cancel the download of “%1” first.").arg(m_fileName));
    const QUrl url(urlText.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return setError(
            QStringLiteral("Paste the model file’s direct download link: an http or https address."));
    const QString name = fileNameFor(url);
    if (name.isEmpty())
        return setError(
            QStringLiteral("The link does not end in a .gguf file name. Paste the direct download "
                           "link of the model file itself, not of its web page."));
    // Lower case matters: doComplete() compares this text with the lower-case digits that toHex()
    // gives.
    const QString sha = sha256.trimmed().toLower();
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    if (!sha.isEmpty() && !hex64.match(sha).hasMatch())
        return setError(QStringLiteral("A SHA-256 checksum is 64 hexadecimal digits."));
    const QString folder = m_options.modelsFolder;
    if (folder.isEmpty())
        return setError(QStringLiteral("This system names no data folder for the Models folder."));
    const QString destination = QDir(folder).filePath(name);
    // exists() follows a symbolic link and is false when its target is gone, so a broken link
    // needs its own test to count as a taken name.
    if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink())
        return setError(QStringLiteral("The Models folder already holds a file named “%1”.").arg(name));
    if (const auto error = filestore::createFolder(folder))
        return setError(QStringLiteral("Could not create the Models folder: %1").arg(*error));

    m_url = url;
    m_fileName = name;
    m_sha256 = sha;
    m_validator.clear();
    m_received = 0;
    m_total = -1;
    QFile::remove(partPath(destination)); // a stale part without a record is not ours to resume
    Q_EMIT fileNameChanged();
    Q_EMIT progressChanged();
    qCInfo(lcModels) << "downloading a model file from" << url.host();
    // The record goes to disk before the first request, so a run that ends early leaves something
    // to resume from. When it cannot be written, saveRecord() has already called fail().
    if (!saveRecord()) return;
    request();
}

void ModelDownload::resume() {
    if (m_state != State::Paused) return;
    request();
}

// The ending must be set before abort(), which emits finished(); onFinished() then closes the part
// file and sets the Paused state.
void ModelDownload::pause() {
    if (m_state != State::Downloading || !m_reply) return;
    m_ending = Ending::Pause;
    m_reply->abort();
}

// While a request runs or a hash is being computed, this just marks the ending. onFinished() or
// doComplete() removes the files when its turn comes, so nothing is deleted while it is still in
// use.
void ModelDownload::cancel() {
    switch (m_state) {
    case State::Downloading:
        m_ending = Ending::Cancel;
        if (m_reply) m_reply->abort();
        break;
    case State::Verifying:
        m_ending = Ending::Cancel; // the check's end removes the files
        break;
    case State::Paused:
        removeFiles();
        reset();
        break;
    default:
        break;
    }
}

void ModelDownload::reset() {
    // These states still have work or files behind them. onFinished() and doComplete() therefore
    // set m_state to Failed themselves before they call reset(). The checksum and validator are
    // not cleared here, since start() replaces both.
    if (m_state == State::Downloading || m_state == State::Verifying || m_state == State::Paused) return;
    m_url.clear();
    m_fileName.clear();
    m_received = 0;
    m_total = -1;
    m_speed = 0;
    Q_EMIT fileNameChanged();
    Q_EMIT progressChanged();
    setError({});
    setState(State::Idle);
}

// Used for a first request, a resume and a restart alike: what is on disk decides where it begins,
// and the flags of the previous request are cleared here.
void ModelDownload::request() {
    m_part.close();
    m_part.setFileName(partPath(target()));
    // Append keeps the bytes already there and creates the file when it is missing.
    if (!m_part.open(QIODevice::WriteOnly | QIODevice::Append))
        return interrupt(
            QStringLiteral("Could not write in the Models folder: %1").arg(m_part.errorString()));
    m_received = m_part.size();
    // m_firstBytes starts empty with each request, so the first few bytes of a shorter part would
    // never reach the header check. With 5 bytes on disk the part is emptied; with 4096 it is kept
    // and counts as checked.
    if (m_received < 8 && m_received > 0) { // too little to have checked its start: begin again
        m_part.resize(0);
        m_received = 0;
    }
    m_startChecked = m_received > 0;
    m_firstBytes.clear();
    m_headersSeen = false;
    m_ending = Ending::None;
    m_endingMessage.clear();

    QNetworkRequest req(m_url);
    // When the timeout strikes, the reply finishes with an error while m_ending is still None, so
    // onFinished() pauses the download and keeps the part.
    req.setTransferTimeout(int(m_options.stallTimeout.count()));
    req.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vellicor"));
    // Model files are stored compressed already; a transfer encoding would only hide the length.
    req.setRawHeader("Accept-Encoding", "identity");
    if (m_received > 0) {
        // Offsets count from 0, so with 1000 bytes kept "bytes=1000-" asks for the first missing
        // byte and all after it. If-Range makes the server send the whole file with status 200 if
        // its copy no longer matches the validator.
        req.setRawHeader("Range", "bytes=" + QByteArray::number(m_received) + '-');
        if (!m_validator.isEmpty()) req.setRawHeader("If-Range", m_validator.toLatin1());
    }
    m_reply = m_network.get(req);
    connect(m_reply, &QNetworkReply::readyRead, this, &ModelDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ModelDownload::onFinished);
    m_samples.clear();
    // The first sample holds the bytes kept from earlier requests, so that they do not count
    // towards the speed of this one.
    m_samples.emplace_back(0, m_received);
    m_speed = 0;
    m_clock.start();
    // Far enough back that the first call of updateSpeed() reports at once.
    m_lastReport = -1000;
    setError({});
    setState(State::Downloading);
}

// Checks the answer before its first byte is kept. Empty when it is the file (or its rest).
std::optional<std::pair<ModelDownload::Ending, QString>> ModelDownload::acceptHeaders() {
    // Set before any check, so the headers are judged once per request, whatever the outcome.
    m_headersSeen = true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qint64 total = -1;
    if (status == 206) {
        qint64 first = -1;
        // The bytes are appended, so a range that starts anywhere but at m_received would corrupt
        // the file: with 1000 bytes kept, an answer starting at 900 leads to a restart.
        if (!parseContentRange(m_reply->rawHeader("Content-Range"), &first, &total) || first != m_received)
            return std::pair{Ending::Restart, QString()};
        // A different total means a different file. If either side is unknown (-1), there is
        // nothing to compare.
        if (m_total >= 0 && total >= 0 && total != m_total) return std::pair{Ending::Restart, QString()};
    } else if (status == 200) {
        if (m_received > 0) { // the server sends the whole file (it changed, or it ignores ranges)
            // The old bytes must go before the new ones are appended, and the start has to be
            // checked afresh because it now comes from this answer.
            m_part.resize(0);
            m_received = 0;
            m_startChecked = false;
        }
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        // Without a Content-Length the total stays -1, which switches off the space check and both
        // length checks.
        total = length.isValid() ? length.toLongLong() : -1;
    } else if (status != 0) {
        const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return std::pair{Ending::Fail, QStringLiteral("The server answered “%1 %2” for this link.")
                                           .arg(status)
                                           .arg(reason.isEmpty() ? QStringLiteral("error") : reason)};
    } else {
        return std::nullopt; // no HTTP answer: the network error tells
    }
    m_total = total;
    // If-Range needs a strong validator, so a weak ETag ("W/") is passed over for Last-Modified.
    // If that is missing too, the validator is empty and a resume sends no If-Range.
    const QByteArray etag = m_reply->rawHeader("ETag");
    m_validator = QString::fromLatin1(
        etag.isEmpty() || etag.startsWith("W/") ? m_reply->rawHeader("Last-Modified") : etag);
    if (m_total >= 0) {
        // Just the rest has to fit: with 1000 bytes in total and 400 received, 600 are needed. A
        // negative free space skips the check.
        const qint64 needed = m_total - m_received;
        const qint64 free = m_options.freeSpace(m_options.modelsFolder);
        if (free >= 0 && free < needed)
            return std::pair{
                Ending::Interrupt,
                QStringLiteral("Not enough free space for “%1”: it needs %2 more, and the Models "
                               "folder’s disk has %3 free.")
                    .arg(m_fileName, formatSize(needed), formatSize(free))};
    }
    // Writes the record again, now with the total and validator, which a later run needs to
    // resume.
    saveRecord();
    Q_EMIT progressChanged();
    return std::nullopt;
}

void ModelDownload::endWith(Ending ending, const QString& message) {
    m_ending = ending;
    m_endingMessage = message;
    if (m_reply) m_reply->abort(); // finishes the reply; onFinished acts on the ending
}

void ModelDownload::onReadyRead() {
    // Once an ending is chosen, data still arriving must not reach the part file.
    if (!m_reply || m_ending != Ending::None) return;
    if (!m_headersSeen) {
        if (const auto problem = acceptHeaders()) {
            // An error answer ends by itself; aborting it as well confuses the reply.
            if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400) {
                m_ending = problem->first;
                m_endingMessage = problem->second;
                m_reply->readAll();
                return;
            }
            return endWith(problem->first, problem->second);
        }
    }
    const QByteArray data = m_reply->readAll();
    if (data.isEmpty()) return;
    // A failed write keeps the part. The next request() counts from the file's real size, not from
    // m_received.
    if (m_part.write(data) != data.size())
        return endWith(Ending::Interrupt,
                       QStringLiteral("Could not write the download: %1").arg(m_part.errorString()));
    m_received += data.size();
    if (!m_startChecked) {
        // Gathers at most 64 bytes across reads and checks them once, as soon as there are 8.
        // Reads of 5 and 100 bytes give 5, which is too few, then 5 + 59 = 64, which are checked.
        m_firstBytes += data.first(std::min<qsizetype>(data.size(), 64 - m_firstBytes.size()));
        if (m_firstBytes.size() >= 8) {
            m_startChecked = true;
            if (const QString problem = startProblem(); !problem.isEmpty())
                return endWith(Ending::Fail, problem);
        }
    }
    if (m_total >= 0 && m_received > m_total)
        return endWith(Ending::Fail, QStringLiteral("The server sent more than the %1 it announced for “%2”.")
                                         .arg(formatSize(m_total), m_fileName));
    updateSpeed(false);
}

// An HTML page is the likely result of a wrong link, so a text content type gets its own message;
// "text/html; charset=utf-8" is shown as "text/html". When onFinished() calls this, m_reply is
// already null and the header check's own error is returned.
QString ModelDownload::startProblem() const {
    const GgufCheck check = checkGgufHeader(m_firstBytes, m_fileName);
    if (check.ok) return {};
    const QString type = m_reply ? m_reply->header(QNetworkRequest::ContentTypeHeader).toString() : QString();
    if (type.startsWith(QLatin1String("text/")))
        return QStringLiteral(
                   "The link gives a web page (%1), not a GGUF model file. Paste the direct download "
                   "link of the model file.")
            .arg(type.section(u';', 0, 0));
    return check.error;
}

void ModelDownload::onFinished() {
    // The member is cleared first, as request() may store a new reply below. The old one is still
    // read further down and is in the middle of its own signal, hence deleteLater().
    QNetworkReply* reply = m_reply;
    if (!reply) return;
    m_reply = nullptr;
    reply->deleteLater();
    // A reply can finish without readyRead, for instance with an empty body, so its headers are
    // judged here. The part file must still be open, because acceptHeaders() may empty it.
    if (m_ending == Ending::None && !m_headersSeen) {
        m_reply = reply; // acceptHeaders reads the answer
        const auto problem = acceptHeaders();
        m_reply = nullptr;
        if (problem) {
            m_ending = problem->first;
            m_endingMessage = problem->second;
        }
    }
    // The buffered bytes must be in the file before doComplete() checks, hashes and renames it by
    // path.
    m_part.flush();
    m_part.close();
    m_speed = 0;
    Q_EMIT progressChanged();

    // A chosen ending goes before the reply's own error: an aborted reply reports an error as
    // well, and a pause would otherwise look like a lost connection.
    switch (m_ending) {
    case Ending::Pause:
        return setState(State::Paused);
    case Ending::Cancel:
        removeFiles();
        m_state = State::Failed; // lets reset() run
        return reset();
    case Ending::Fail:
        return fail(m_endingMessage);
    case Ending::Interrupt:
        return interrupt(m_endingMessage);
    case Ending::Restart:
        // With the part empty, the next request sends neither Range nor If-Range. The old total
        // and validator go too, since they may describe another file.
        m_part.resize(0);
        m_received = 0;
        m_total = -1;
        m_validator.clear();
        return request();
    case Ending::None:
        break;
    }

    const QNetworkReply::NetworkError error = reply->error();
    // Resuming would ask the same link and meet the same redirects, so these errors end the
    // download for good.
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError ||
        error == QNetworkReply::ProtocolUnknownError)
        return fail(QStringLiteral("Could not download “%1”: %2").arg(m_fileName, reply->errorString()));
    if (error != QNetworkReply::NoError)
        return interrupt(QStringLiteral("The connection was lost after %1: %2. Resume to go on from there.")
                             .arg(formatSize(m_received), reply->errorString()));
    // Reached when fewer than 8 bytes came in all, too few for the check in onReadyRead().
    if (!m_startChecked) {
        m_startChecked = true;
        if (const QString problem = startProblem(); !problem.isEmpty()) return fail(problem);
    }
    if (m_total >= 0 && m_received < m_total)
        return interrupt(
            QStringLiteral("The server ended the download after %1 of %2. Resume to fetch the rest.")
                .arg(formatSize(m_received), formatSize(m_total)));
    doComplete();
}

// The GGUF check runs on the calling thread and just the hash goes to a worker. Without a checksum
// nothing is awaited, and the file is renamed in the same call.
QCoro::Task<> ModelDownload::doComplete() {
    QPointer<ModelDownload> self(this);
    setState(State::Verifying);
    const QString part = partPath(target());
    const GgufCheck check = checkGgufFile(part);
    if (!check.ok) co_return fail(check.error);
    if (!m_sha256.isEmpty()) {
        m_hashing = QtConcurrent::run(sha256Of, part);
        const QByteArray actual = co_await m_hashing;
        // The object may have been destroyed during the wait, so this test comes before any member
        // is touched.
        if (!self) co_return;
        if (m_ending == Ending::Cancel) {
            removeFiles();
            m_state = State::Failed;
            co_return reset();
        }
        if (QString::fromLatin1(actual) != m_sha256)
            co_return fail(
                QStringLiteral("The downloaded file’s SHA-256 is %1, not the %2 you gave, so it was removed.")
                    .arg(actual.isEmpty() ? QStringLiteral("unreadable") : QString::fromLatin1(actual),
                         m_sha256));
    }
    // The name may have been taken since start() looked. QFile::rename() does not overwrite, and
    // fail() removes the part and record but not the file that holds the name.
    if (QFileInfo(target()).exists() || !QFile::rename(part, target()))
        co_return fail(
            QStringLiteral("Could not put “%1” in the Models folder under its name.").arg(m_fileName));
    // A record left behind would make restorePending() offer the finished file as an unfinished
    // download.
    QFile::remove(downloadRecordPath(target()));
    qCInfo(lcModels) << "downloaded a model file," << m_received << "bytes";
    setState(State::Finished);
    Q_EMIT finished(m_fileName);
}

// Fields that are unknown are left out, and restorePending() reads them back as empty or -1. A
// failed write ends the download through fail(), so a caller that gets false has nothing left to
// report.
bool ModelDownload::saveRecord() {
    std::string out;
    json::Writer w(out);
    w.beginObject();
    w.key("url");
    w.string(m_url.toString(QUrl::FullyEncoded));
    if (!m_sha256.isEmpty()) {
        w.key("sha256");
        w.string(m_sha256);
    }
    if (m_total >= 0) {
        w.key("total");
        w.integer(m_total);
    }
    if (!m_validator.isEmpty()) {
        w.key("validator");
        w.string(m_validator);
    }
    w.endObject();
    if (const auto error = filestore::writeAtomically(downloadRecordPath(target()),
                                                      QByteArrayView(out.data(), qsizetype(out.size())))) {
        fail(QStringLiteral("Could not write in the Models folder: %1").arg(*error));
        return false;
    }
    return true;
}

void ModelDownload::removeFiles() {
    m_part.close();
    // Without a name, target() would not point to a file.
    if (m_fileName.isEmpty()) return;
    QFile::remove(partPath(target()));
    QFile::remove(downloadRecordPath(target()));
}

// The message is set before the state, so that whoever reacts to stateChanged can already read it.
// interrupt() keeps the same order.
void ModelDownload::fail(const QString& message) {
    qCInfo(lcModels) << "a model download failed";
    removeFiles();
    setError(message);
    setState(State::Failed);
}

void ModelDownload::interrupt(const QString& message) {
    qCInfo(lcModels) << "a model download stopped and can be resumed";
    setError(message);
    setState(State::Paused);
}

void ModelDownload::updateSpeed(bool force) {
    const qint64 now = m_clock.elapsed();
    m_samples.emplace_back(now, m_received);
    // The speed covers about the last 5 seconds. Two samples are always kept, so after a stall of
    // 6 seconds the window still spans the gap.
    while (m_samples.size() > 2 && now - m_samples.front().first > 5000)
        m_samples.pop_front();
    if (!force && now - m_lastReport < 200) return;
    m_lastReport = now;
    const auto& [t0, b0] = m_samples.front();
    // For example, 3000 bytes now against 1000 bytes 500 ms earlier gives 2000 * 1000 / 500 = 4000
    // bytes per second. Spans under 200 ms are too short to measure, and the old value stays.
    if (now - t0 >= 200) m_speed = double(m_received - b0) * 1000.0 / double(now - t0);
    Q_EMIT progressChanged();
}

void ModelDownload::setState(State state) {
    if (m_state == state) return;
    m_state = state;
    Q_EMIT stateChanged();
}

void ModelDownload::setError(const QString& message) {
    if (m_errorMessage == message) return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

} // namespace vellicor::models
