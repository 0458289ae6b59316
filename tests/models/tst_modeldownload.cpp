/*
 * Drives ModelDownload against a test HTTP server and checks its state, the files left on disk and
 * the requests it sent. Each server test builds a Setup, serves a file, starts the download and
 * waits for it to settle or to reach some byte count. Bytes go to a part file with a record beside
 * it, and the final name appears once the file is whole. Interruptions end in Paused and continue
 * with resume(), failures that resuming cannot mend end in Failed with nothing kept, and bad input
 * is refused while still Idle.
 */
#include "models/modeldownload.h"
#include "models/partfile.h"

#include "httptestserver.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>

using namespace vellicor::models;
using vellicor::testing::ggufBytes;
using vellicor::testing::HttpTestServer;

namespace {

using State = ModelDownload::State;

// A file that cannot be opened reads as empty, so comparing it with a non-empty body fails the
// test instead of stopping it.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Waits until the download is no longer downloading or verifying.
bool settles(ModelDownload& d, int ms = 15000) {
    // Waiting is done with qWait, which runs the event loop; a plain sleep would hold up the
    // network events and timers that move the download on.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        // Idle also counts as settled, so call this after start() or resume() has changed the
        // state; before that it returns true at once.
        if (d.state() != State::Downloading && d.state() != State::Verifying) return true;
        QTest::qWait(10);
    }
    return false;
}

} // namespace

class TestModelDownload : public QObject {
    Q_OBJECT

    struct Setup {
        // Member order matters: folder is computed from data, so data comes first. Destruction
        // runs in reverse, so the download goes while the server and the temporary folder still
        // exist.
        TempDataFolder data;
        QString folder = data.file(QStringLiteral("Models"));
        HttpTestServer server;
        std::unique_ptr<ModelDownload> download;
        explicit Setup(FreeSpaceProbe free = freeSpaceAt) { make(std::move(free)); }
        // Builds a new ModelDownload on the same folder, as a new run of the app would. The new
        // object is constructed before the old one is destroyed, so reset the pointer first when
        // the two must not overlap.
        void make(FreeSpaceProbe free = freeSpaceAt) {
            download = std::make_unique<ModelDownload>(ModelDownload::Options{folder, std::move(free), 5s});
        }
        [[nodiscard]] QStringList entries() const {
            // QDir::System lists special files and broken links as well, so a leftover part file
            // shows up even when it is a link to a device. A folder that does not exist gives an
            // empty list.
            return QDir(folder).entryList(QDir::Files | QDir::System);
        }
        [[nodiscard]] QByteArray file(const QString& name) const { return readAll(folder + u'/' + name); }
    };

private Q_SLOTS:
    void wholeFileWithChecksum() {
        Setup s;
        const QByteArray body = ggufBytes(600 * 1024);
        // 600 KiB in 16 KiB chunks is 38 chunks, 15 ms apart: over half a second, which gives the
        // speed and the time left a chance to be reported.
        s.server.serve("/m/tiny-Q4.gguf", {.body = body, .chunkSize = 16 * 1024, .chunkIntervalMs = 15});
        QSignalSpy finished(s.download.get(), &ModelDownload::finished);
        double fastest = 0;
        // Holds the latest estimate that was not negative, and stays -1 if none was reported.
        qint64 leastLeft = -1;
        connect(s.download.get(), &ModelDownload::progressChanged, this, [&] {
            fastest = std::max(fastest, s.download->bytesPerSecond());
            if (s.download->secondsLeft() >= 0) leastLeft = s.download->secondsLeft();
            // While bytes arrive, only the part file and its record exist.
            if (s.download->state() == State::Downloading)
                QVERIFY(!QFileInfo::exists(s.folder + "/tiny-Q4.gguf"));
        });
        // sha256() gives lower case, so passing the sum in upper case shows that the comparison
        // ignores case.
        s.download->start(s.server.url("/m/tiny-Q4.gguf").toString(), sha256(body).toUpper());
        QCOMPARE(s.download->state(), State::Downloading);
        QCOMPARE(s.download->fileName(), QStringLiteral("tiny-Q4.gguf"));
        QVERIFY(settles(*s.download));
        QCOMPARE(s.download->state(), State::Finished);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(s.file("tiny-Q4.gguf"), body);
        // The finished file is alone in the folder: the part file and the record must be gone by
        // now.
        QCOMPARE(s.entries(), QStringList{"tiny-Q4.gguf"});
        QCOMPARE(s.download->totalBytes(), body.size());
        QVERIFY(fastest > 0);
        QVERIFY(leastLeft >= 0);
    }

    void redirectIsFollowed() {
        Setup s;
        const QByteArray body = ggufBytes(10000);
        s.server.serve("/resolve/main/r.gguf", {.redirectTo = "/cdn/blob"});
        s.server.serve("/cdn/blob", {.body = body});
        // The checksum is empty, which is allowed: the download finishes without one. The file
        // keeps the name from the link that was given, r.gguf, not blob from the redirect's
        // target.
        s.download->start(s.server.url("/resolve/main/r.gguf").toString(), {});
        QVERIFY(settles(*s.download));
        QCOMPARE(s.download->state(), State::Finished);
        QCOMPARE(s.file("r.gguf"), body);
    }

    // Failures that resuming would not mend: nothing is kept in the Models folder.
    void failuresKeepNothing_data() {
        QTest::addColumn<HttpTestServer::File>("file");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("404") << HttpTestServer::File{.status = 404} << QString() << "404";
        QTest::newRow("a web page") << HttpTestServer::File{.body = "<html>model card</html>",
                                                            .contentType = "text/html"}
                                    << QString() << "web page";
        QTest::newRow("not a GGUF file")
            << HttpTestServer::File{.body = QByteArray(5000, 'x')} << QString() << "not a GGUF model file";
        // The sum has 64 hexadecimal digits, so start() accepts it and the mismatch is found after
        // the bytes have arrived.
        QTest::newRow("checksum differs")
            << HttpTestServer::File{.body = ggufBytes(5000)} << QString(64, u'a') << "SHA-256";
    }
    void failuresKeepNothing() {
        QFETCH(HttpTestServer::File, file);
        QFETCH(QString, sha);
        QFETCH(QString, errorPart);
        Setup s;
        s.server.serve("/x.gguf", file);
        s.download->start(s.server.url("/x.gguf").toString(), sha);
        QVERIFY(settles(*s.download));
        QCOMPARE(s.download->state(), State::Failed);
        QVERIFY2(s.download->errorMessage().contains(errorPart), qPrintable(s.download->errorMessage()));
        QCOMPARE(s.entries(), QStringList());
        // A failed download gives way to the next.
        s.download->reset();
        // reset() takes the object from Failed back to Idle, so the same object can be started
        // again.
        QCOMPARE(s.download->state(), State::Idle);
    }

    // A connection that drops, or a server that sends less than it announced, leaves a part
    // that a resume completes with a range request.
    void shortAnswersResume_data() {
        QTest::addColumn<HttpTestServer::File>("file");
        const QByteArray body = ggufBytes(200 * 1024);
        QTest::newRow("dropped connection")
            << HttpTestServer::File{.body = body, .etag = "\"v1\"", .dropAfter = 70000};
        // With nothing received there is no offset to continue from, so the test does not expect a
        // range header for this row.
        QTest::newRow("dropped before a byte") << HttpTestServer::File{.body = body, .dropAfter = 0};
    }
    void shortAnswersResume() {
        QFETCH(HttpTestServer::File, file);
        Setup s;
        s.server.serve("/d.gguf", file);
        s.download->start(s.server.url("/d.gguf").toString(), sha256(file.body));
        QVERIFY(settles(*s.download));
        QCOMPARE(s.download->state(), State::Paused);
        QVERIFY2(!s.download->errorMessage().isEmpty(), "the pause says why");
        QVERIFY(!QFileInfo::exists(s.folder + "/d.gguf"));
        // A part under 8 bytes is expected to count as nothing received. The rows give 70000 for a
        // drop after 70000 bytes and 0 for a drop at once.
        QCOMPARE(s.download->receivedBytes(), file.dropAfter < 8 ? 0 : file.dropAfter);

        s.download->resume();
        QVERIFY(settles(*s.download));
        QCOMPARE(s.download->state(), State::Finished);
        QCOMPARE(s.file("d.gguf"), file.body);
        // One request for the start and one for the resume: a dropped connection must not be
        // retried unasked.
        QCOMPARE(s.server.requests().size(), 2);
        if (file.dropAfter > 0) {
            // Byte offsets count from zero, so after 70000 bytes (0 to 69999) the request asks for
            // "bytes=70000-", the first byte not yet held.
            QCOMPARE(s.server.requests().last().headers.value("range"),
                     "bytes=" + QByteArray::number(file.dropAfter) + '-');
            // If-Range carries the entity tag of the first answer. Under HTTP the server then
            // sends just the rest if the file is unchanged, or the whole file if it has changed,
            // so two versions are not joined together.
            QCOMPARE(s.server.requests().last().headers.value("if-range"), file.etag);
        }
    }

    void wrongLengthIsNeverWhole() {
        Setup s;
        // The server announces 51000 bytes and sends 50000. No checksum is given, so the length
        // alone has to reveal that the file is short.
        s.server.serve("/w.gguf", {.body = ggufBytes(50000), .extraLength = 1000});
        s.download->start(s.server.url("/w.gguf").toString(), {});
        QVERIFY(settles(*s.download));
        QCOMPARE(s.download->state(), State::Paused);
        QVERIFY(!QFileInfo::exists(s.folder + "/w.gguf"));
        // The server never has the rest: resuming does not make it whole either.
        s.download->resume();
        QVERIFY(settles(*s.download));
        // The second attempt may end in more than one state, so the test rules out just the one
        // that would be wrong.
        QVERIFY(s.download->state() != State::Finished);
        QVERIFY(!QFileInfo::exists(s.folder + "/w.gguf"));
    }

    void pauseAndResume() {
        Setup s;
        const QByteArray body = ggufBytes(400 * 1024);
        // 50 chunks of 8 KiB, 5 ms apart, take about a quarter of a second, which leaves time to
        // pause in the middle.
        s.server.serve("/p.gguf", {.body = body, .chunkSize = 8 * 1024, .chunkIntervalMs = 5});
        s.download->start(s.server.url("/p.gguf").toString(), {});
        QTRY_VERIFY_WITH_TIMEOUT(s.download->receivedBytes() > 20000, 10000);
        s.download->pause();
        // The state is polled because pause() need not have taken effect when it returns.
        QTRY_COMPARE_WITH_TIMEOUT(s.download->state(), State::Paused, 5000);
        const qint64 kept = s.download->receivedBytes();
        QVERIFY(kept < body.size());
        // The reported count must equal the size on disk: the resume continues from this offset,
        // and a difference would leave a gap or repeat bytes.
        QCOMPARE(QFileInfo(partPath(s.folder + "/p.gguf")).size(), kept);
        // A pause that was asked for carries no message, unlike one caused by a dropped
        // connection.
        QCOMPARE(s.download->errorMessage(), QString());
        s.download->resume();
        QVERIFY(settles(*s.download));
        QCOMPARE(s.download->state(), State::Finished);
        QCOMPARE(s.file("p.gguf"), body);
        QCOMPARE(s.server.requests().last().headers.value("range"),
                 "bytes=" + QByteArray::number(kept) + '-');
    }

    // The app quits mid-download; the next run finds the part and resumes it when asked.
    void resumesAfterARestart() {
        Setup s;
        const QByteArray body = ggufBytes(300 * 1024);
        s.server.serve("/restart.gguf", {.body = body, .chunkSize = 8 * 1024, .chunkIntervalMs = 5});
        const QString sum = sha256(body);
        s.download->start(s.server.url("/restart.gguf").toString(), sum);
        QTRY_VERIFY_WITH_TIMEOUT(s.download->receivedBytes() > 20000, 10000);
        // This resets the unique_ptr and so destroys the object in mid-download; it is not
        // ModelDownload::reset(). The destructor has to leave the part file in place.
        s.download.reset();
        const qint64 kept = QFileInfo(partPath(s.folder + "/restart.gguf")).size();
        QVERIFY(kept > 0);
        // Lets a request still on its way reach the server before the count is taken, so it is not
        // blamed on the new object.
        QTest::qWait(50);
        const int requestsBefore = int(s.server.requests().size());

        s.make();
        // The constructor finds the part file and its record in the folder and takes up the Paused
        // state from them, without start().
        QCOMPARE(s.download->state(), State::Paused);
        QCOMPARE(s.download->fileName(), QStringLiteral("restart.gguf"));
        QCOMPARE(s.download->receivedBytes(), kept);
        QTest::qWait(50);
        QCOMPARE(int(s.server.requests().size()), requestsBefore); // nothing without being asked
        // The link is not given again, so it has to come from the record on disk.
        s.download->resume();
        QVERIFY(settles(*s.download));
        QCOMPARE(s.download->state(), State::Finished);
        QCOMPARE(s.file("restart.gguf"), body);
    }

    void cancelRemovesEverything() {
        Setup s;
        s.server.serve("/c.gguf",
                       {.body = ggufBytes(400 * 1024), .chunkSize = 8 * 1024, .chunkIntervalMs = 5});
        s.download->start(s.server.url("/c.gguf").toString(), {});
        // Waits for the first bytes so that cancel() has a download under way to clear up.
        QTRY_VERIFY_WITH_TIMEOUT(s.download->receivedBytes() > 0, 10000);
        s.download->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(s.download->state(), State::Idle, 5000);
        QCOMPARE(s.entries(), QStringList());
    }

    void notEnoughSpaceStopsBeforeTheFirstByte() {
        // The probe reports 1000 free bytes whatever the path, far less than the 100000 byte body,
        // so the result does not depend on the real disk.
        Setup s([](const QString&) { return qint64(1000); });
        s.server.serve("/big.gguf", {.body = ggufBytes(100000)});
        s.download->start(s.server.url("/big.gguf").toString(), {});
        QVERIFY(settles(*s.download));
        // Paused, not Failed: space can be freed and the download resumed.
        QCOMPARE(s.download->state(), State::Paused);
        QVERIFY2(s.download->errorMessage().contains("Not enough free space"),
                 qPrintable(s.download->errorMessage()));
        // QFileInfo gives size 0 for a missing file too, so this holds whether an empty part file
        // was created or none at all.
        QCOMPARE(QFileInfo(partPath(s.folder + "/big.gguf")).size(), 0);
    }

    // A disk that fills up mid-way: the part file is on /dev/full, where every write fails with
    // "No space left on device" as on a full disk.
    void fullDiskPausesWithTheSystemsReason() {
        if (!QFileInfo::exists(QStringLiteral("/dev/full"))) QSKIP("this system has no /dev/full");
        Setup s;
        const QByteArray body = ggufBytes(100000);
        s.server.serve("/full.gguf", {.body = body});
        // The folder is made by hand because the record and the link are put there before a
        // download has run.
        QDir().mkpath(s.folder);
        const QString target = s.folder + "/full.gguf";
        QFile record(downloadRecordPath(target));
        QVERIFY(record.open(QIODevice::WriteOnly));
        // A record with nothing but the link is enough for a part to be found and resumed.
        record.write("{\"url\":\"" + s.server.url("/full.gguf").toEncoded() + "\"}");
        record.close();
        // The part path becomes a link to the device: opening it works, and the first data written
        // out fails.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), partPath(target)));
        // The object made by Setup was built before these files existed, so a new one is needed to
        // find them.
        s.make();
        QCOMPARE(s.download->state(), State::Paused);
        s.download->resume();
        QVERIFY(settles(*s.download));
        QCOMPARE(s.download->state(), State::Paused);
        // The operating system's own text must reach the message, so the user learns that the disk
        // is full and not just that writing failed.
        QVERIFY2(s.download->errorMessage().contains("No space left"),
                 qPrintable(s.download->errorMessage()));
        QVERIFY(!QFileInfo::exists(target));
    }

    void refusesBadInput_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("file link") << "file:///tmp/m.gguf"
                                   << ""
                                   << "http or https";
        QTest::newRow("ftp link") << "ftp://example.org/m.gguf"
                                  << ""
                                  << "http or https";
        QTest::newRow("not a link") << "tiny model please"
                                    << ""
                                    << "http or https";
        QTest::newRow("a model page") << "https://example.org/org/model"
                                      << ""
                                      << "does not end in a .gguf";
        // The link is acceptable here, so the three-character checksum is what gets the input
        // refused.
        QTest::newRow("short checksum") << "https://example.org/m.gguf"
                                        << "abc"
                                        << "64 hexadecimal";
    }
    void fileNameStaysInTheFolder() {
        // %2E%2E%2F decodes to "../", so the name must be cut down after decoding or the file
        // would land outside the folder. The query after '?' is not part of the name.
        QCOMPARE(
            ModelDownload::fileNameFor(QUrl(QStringLiteral("https://e.org/a/%2E%2E%2Fx.gguf?download=1"))),
            QStringLiteral("x.gguf"));
        // An empty result means no usable name: ".gguf" has nothing before the ending, and %5C
        // decodes to a backslash, which is a path separator on Windows.
        QCOMPARE(ModelDownload::fileNameFor(QUrl(QStringLiteral("https://e.org/a/.gguf"))), QString());
        QCOMPARE(ModelDownload::fileNameFor(QUrl(QStringLiteral("https://e.org/a/b%5Cc.gguf"))), QString());
    }

    void refusesBadInput() {
        QFETCH(QString, url);
        QFETCH(QString, sha);
        QFETCH(QString, errorPart);
        Setup s;
        s.download->start(url, sha);
        // Checked without waiting: start() refuses bad input before it returns, so the state is
        // still Idle and the reason is already in errorMessage().
        QCOMPARE(s.download->state(), State::Idle);
        QVERIFY2(s.download->errorMessage().contains(errorPart), qPrintable(s.download->errorMessage()));
        QCOMPARE(s.entries(), QStringList());
    }
};

// A named function in place of main(), so a caller can run this class and gets the result of
// runTest back.
int testModelDownload(int argc, char** argv) {
    return runTest<TestModelDownload>(argc, argv);
}

#include "tst_modeldownload.moc"
