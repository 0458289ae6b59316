/*
 * Checks how model files are recognised from their first bytes, listed from a folder and brought
 * into that folder by copy or link. The tests build small GGUF files in memory, write them to
 * temporary folders, and then compare both what the objects report and what lies on disk. The
 * first class calls the header check directly and then puts a ModelLibrary over a folder; the
 * second drives ModelImport through add(), follows its signals, and in places reads the result
 * back through a new ModelLibrary. Copies and folder changes are awaited in a running event loop,
 * so main creates the application object before any suite starts.
 */
#include "models/gguffile.h"
#include "models/modelimport.h"
#include "models/modellibrary.h"

#include "httptestserver.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace vellicor::models;
using vellicor::testing::ggufBytes;

namespace {

// By default a failed QVERIFY or QCOMPARE in a helper returns from the helper alone: the test is
// marked as failed, but its caller goes on. The QFile closes as it leaves scope, so the bytes are
// on disk before the caller looks at the folder.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so comparing with non-empty bytes fails cleanly,
// but a missing file and an empty one look the same here.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps the order of the library's rows, so comparing with a fixed list checks the sorting as well
// as the content.
QStringList names(const ModelLibrary& library) {
    QStringList out;
    for (const auto& e : library.entries())
        out.append(e.fileName);
    return out;
}

} // namespace

class TestModelFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ggufHeader_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("errorPart");
        // The kinds travel as int so that rows compare and print as plain numbers. In the refused
        // rows the column is just filled: the test reads the kind when ok is true and the error
        // text otherwise.
        const int model = int(GgufCheck::Kind::Model), projector = int(GgufCheck::Kind::Projector);
        QTest::newRow("version 3 model") << ggufBytes(256) << "m.gguf" << true << model << "";
        QTest::newRow("version 2 model") << ggufBytes(256, "llama", 2) << "m.gguf" << true << model << "";
        QTest::newRow("version 1 is too old")
            << ggufBytes(256, "llama", 1) << "m.gguf" << false << model << "version 1";
        QTest::newRow("version 4 is unknown")
            << ggufBytes(256, "llama", 4) << "m.gguf" << false << model << "version 4";
        QTest::newRow("vision encoder")
            << ggufBytes(256, "clip") << "encoder.gguf" << true << projector << "";
        QTest::newRow("the header names a model, whatever the name")
            << ggufBytes(256, "qwen2") << "mmproj-x.gguf" << true << model << "";
        // The length is given because the version, 3 as a little-endian 32-bit number, holds zero
        // bytes. Built from the pointer alone, the array would end at the first of them and keep 5
        // bytes instead of 8. Nothing follows the version, so the file name has to decide the kind
        // in the next two rows.
        QByteArray bare("GGUF\x03\x00\x00\x00", 8);
        QTest::newRow("no metadata: a projector by name")
            << bare << "mmproj-x.gguf" << true << projector << "";
        QTest::newRow("no metadata: a model by name") << bare << "x.gguf" << true << model << "";
        QTest::newRow("older format") << QByteArray("ggjt\x03\x00\x00\x00", 8) << "old.gguf" << false << model
                                      << "not a GGUF model file";
        QTest::newRow("a web page") << QByteArray("<!doctype html><html>") << "page.gguf" << false << model
                                    << "not a GGUF model file";
        // The magic is whole but two of the version's four bytes are gone, so the complaint must
        // be about the length, not the format as in the empty row below.
        QTest::newRow("cut inside the version")
            << QByteArray("GGUF\x03\x00", 6) << "cut.gguf" << false << model << "ends inside";
        QTest::newRow("empty") << QByteArray() << "empty.gguf" << false << model << "not a GGUF model file";
    }
    void ggufHeader() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QFETCH(int, kind);
        QFETCH(QString, errorPart);
        const GgufCheck check = checkGgufHeader(bytes, name);
        QCOMPARE(check.ok, ok);
        if (ok)
            QCOMPARE(int(check.kind), kind);
        else {
            // contains() is true for an empty string, so every refused row has to name a fragment
            // or this check would accept any message.
            QVERIFY2(check.error.contains(errorPart), qPrintable(check.error));
            QVERIFY(check.error.contains(name));
        }
    }

    // A metadata entry before the architecture is stepped over, arrays of strings included.
    void architectureAfterOtherEntries() {
        QByteArray b("GGUF\x03\x00\x00\x00", 8);
        // These two copy the number as it lies in memory. GGUF is little-endian, so the bytes come
        // out right on a little-endian host.
        auto u32 = [&](quint32 v) { b.append(reinterpret_cast<const char*>(&v), 4); };
        auto u64 = [&](quint64 v) { b.append(reinterpret_cast<const char*>(&v), 8); };
        // A GGUF string is a 64-bit byte count and then the bytes, with no terminator: "Tiny"
        // takes 8 + 4 = 12 bytes.
        auto str = [&](const QByteArray& s) {
            u64(quint64(s.size()));
            b += s;
        };
        // The header goes on with the tensor count, 0, and the number of metadata entries, 3.
        // Adding an entry below means raising the second number, or the reader has no reason to
        // reach it.
        u64(0);
        u64(3);
        str("general.name");
        // Each entry is a key, a type number and a value; type 8 is a string.
        u32(8);
        str("Tiny");
        str("tokenizer.tokens");
        // Type 9 is an array: the element type, the element count, then the elements. "a" and "bc"
        // take 9 and 10 bytes, so the reader cannot skip them by multiplying a fixed size; it has
        // to walk through each length to land on the next key.
        u32(9);
        u32(8);
        u64(2);
        str("a");
        str("bc");
        str("general.architecture");
        u32(8);
        str("clip");
        QCOMPARE(checkGgufHeader(b, QStringLiteral("x.gguf")).architecture, QStringLiteral("clip"));
        // The file name gives no hint of a projector, so this kind can come from the architecture
        // entry alone.
        QCOMPARE(checkGgufHeader(b, QStringLiteral("x.gguf")).kind, GgufCheck::Kind::Projector);
    }

    void libraryListsWhatTheEngineTakes() {
        TempDataFolder data;
        const QString folder = data.file(QStringLiteral("Models"));
        // The lower-case b is written first, so an order by creation would differ from the
        // expected one. The capital .GGUF below checks that the ending is matched in either case.
        writeFile(folder + "/b-model.gguf", ggufBytes(3000));
        writeFile(folder + "/A-MODEL.GGUF", ggufBytes(2000));
        writeFile(folder + "/mmproj-b.gguf", ggufBytes(100, "clip"));
        writeFile(folder + "/c.gguf.part", ggufBytes(100));
        writeFile(folder + "/c.gguf.part.json", "{}");
        writeFile(folder + "/notes.txt", "hello");
        // The link's target was never created. A listing that went by the name alone would offer a
        // model that cannot be opened.
        QVERIFY(QFile::link(folder + "/missing.gguf", folder + "/dangling.gguf"));

        ModelLibrary library(folder);
        // The tester follows the model's signals from here on, so it also checks the row changes
        // that refresh() makes further down and reports a broken rule as a test failure.
        QAbstractItemModelTester tester(&library, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(names(library), (QStringList{"A-MODEL.GGUF", "b-model.gguf"}));
        QCOMPARE(library.projector(), QStringLiteral("mmproj-b.gguf"));
        const QModelIndex first = library.index(0);
        QCOMPARE(library.data(first, ModelLibrary::SizeRole).toLongLong(), 2000);
        QCOMPARE(library.data(first, ModelLibrary::NameRole).toString(), QStringLiteral("A-MODEL"));
        QVERIFY(!library.data(first, ModelLibrary::SizeTextRole).toString().isEmpty());

        // Rows come and go one by one; the row that stays is not touched.
        QSignalSpy inserted(&library, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&library, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&library, &QAbstractItemModel::modelReset);
        QVERIFY(QFile::remove(folder + "/A-MODEL.GGUF"));
        writeFile(folder + "/c.gguf", ggufBytes(500));
        // No event loop runs between the file changes and this call, so a notice delivered through
        // the loop cannot cause an extra update, and the counts below belong to this one refresh.
        library.refresh();
        QCOMPARE(names(library), (QStringList{"b-model.gguf", "c.gguf"}));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(reset.size(), 0);
    }

    void libraryFollowsTheFolder() {
        TempDataFolder data;
        const QString folder = data.file(QStringLiteral("Models"));
        QDir().mkpath(folder);
        ModelLibrary library(folder);
        QCOMPARE(library.count(), 0);
        writeFile(folder + "/new.gguf", ggufBytes(100));
        // refresh() is never called here, so the new row has to come from the library noticing the
        // file itself. The macro keeps the event loop running while it waits, for up to five
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(library.count(), 1, 5000);
    }
};

class TestModelImport : public QObject {
    Q_OBJECT

    struct Setup {
        // Members are built in this order and destroyed in reverse: folder and import both ask
        // data for a path, so data has to come first, and import is gone before the temporary
        // folders are removed.
        TempDataFolder data;
        QTemporaryDir elsewhere;
        QString folder = data.file(QStringLiteral("Models"));
        ModelImport import;
        explicit Setup(FreeSpaceProbe freeSpace = freeSpaceAt, qint64 chunk = 64 * 1024)
            : import({data.file(QStringLiteral("Models")), std::move(freeSpace), chunk}) {}
        // The source lies outside the models folder, so entries() shows what the import left there
        // and nothing of the test's own input.
        QString source(const QString& name, const QByteArray& bytes) const {
            const QString path = elsewhere.filePath(name);
            writeFile(path, bytes);
            return path;
        }
        // QDir::System makes links without a target show up too, so a broken link left behind
        // would not go unnoticed.
        [[nodiscard]] QStringList entries() const {
            return QDir(folder).entryList(QDir::Files | QDir::System);
        }
    };

private Q_SLOTS:
    void copiesWithProgressUnderAPartName() {
        Setup s;
        // With the default chunk of 64 KiB this is 32 full chunks and a rest of 123 bytes, so a
        // short last read is covered too.
        const QByteArray bytes = ggufBytes(2 * 1024 * 1024 + 123);
        const QString source = s.source(QStringLiteral("Tiny-Q4_K_M.GGUF"), bytes);
        QList<qint64> seen;
        bool partSeen = false, finalSeenEarly = false;
        // The folder is looked at from inside the signal because the part file is gone again by
        // the time added arrives.
        connect(&s.import, &ModelImport::progressChanged, this, [&] {
            seen.append(s.import.copiedBytes());
            partSeen |= QFileInfo::exists(s.folder + "/Tiny-Q4_K_M.GGUF.part");
            finalSeenEarly |=
                s.import.copiedBytes() < bytes.size() && QFileInfo::exists(s.folder + "/Tiny-Q4_K_M.GGUF");
        });
        QSignalSpy added(&s.import, &ModelImport::added);
        s.import.add(source, ModelImport::Kind::Model, false);
        // add() returns with the copy still under way; the wait on the next line runs the event
        // loop that lets it finish.
        QVERIFY(s.import.busy());
        QVERIFY(added.wait(10000));
        QCOMPARE(added.first().first().toString(), QStringLiteral("Tiny-Q4_K_M.GGUF"));
        QVERIFY(!s.import.busy());
        QCOMPARE(readFile(s.folder + "/Tiny-Q4_K_M.GGUF"), bytes);
        QCOMPARE(s.entries(), QStringList{"Tiny-Q4_K_M.GGUF"});
        // Progress went up in steps from nothing to the whole size, through the part file.
        QVERIFY2(seen.size() > 5, qPrintable(QString::number(seen.size())));
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(seen.last(), bytes.size());
        // A sorted list could still jump from nothing straight to the full size; one value in
        // between shows real steps.
        QVERIFY(std::any_of(seen.begin(), seen.end(), [&](qint64 v) { return v > 0 && v < bytes.size(); }));
        QVERIFY(partSeen);
        QVERIFY(!finalSeenEarly);
        QCOMPARE(s.import.errorMessage(), QString());
    }

    void linksWhenKeptInPlace() {
        Setup s;
        const QString source = s.source(QStringLiteral("kept.gguf"), ggufBytes(5000));
        QSignalSpy added(&s.import, &ModelImport::added);
        s.import.add(source, ModelImport::Kind::Model, true);
        // A link needs no copying, so the signal has to have come before add() returned; there is
        // no wait here.
        QCOMPARE(added.size(), 1);
        const QFileInfo link(s.folder + "/kept.gguf");
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), source);
        ModelLibrary library(s.folder);
        // The size is that of the linked file, not of the link. value(0) gives a default entry
        // when the list is empty, so a missing row fails the comparison instead of stopping the
        // program.
        QCOMPARE(library.entries().value(0).size, 5000);
    }

    void projectorGetsANameTheEngineFinds() {
        Setup s;
        const QString source = s.source(QStringLiteral("vision-encoder.gguf"), ggufBytes(4000, "clip"));
        QSignalSpy added(&s.import, &ModelImport::added);
        s.import.add(source, ModelImport::Kind::Projector, false);
        QVERIFY(added.wait(5000));
        QCOMPARE(s.entries(), QStringList{"mmproj-vision-encoder.gguf"});
        ModelLibrary library(s.folder);
        QCOMPARE(library.count(), 0);
        QCOMPARE(library.projector(), QStringLiteral("mmproj-vision-encoder.gguf"));
    }

    void refuses_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QString>("errorPart");
        const int model = int(ModelImport::Kind::Model), projector = int(ModelImport::Kind::Projector);
        QTest::newRow("not named .gguf")
            << "model.bin" << ggufBytes(100) << model << qint64(-1) << "does not end in .gguf";
        QTest::newRow("named .gguf, but a text") << "fake.gguf" << QByteArray("just some text\n") << model
                                                 << qint64(-1) << "not a GGUF model file";
        QTest::newRow("a projector as the model") << "enc.gguf" << ggufBytes(100, "clip") << model
                                                  << qint64(-1) << "image projector file, not a model";
        QTest::newRow("a model as the projector")
            << "m.gguf" << ggufBytes(100) << projector << qint64(-1) << "a model, not an image projector";
        // One byte short: 10000 are needed and the probe reports 9999. The other rows report -1
        // and must still give their own message, so a negative answer must not count as a
        // shortage.
        QTest::newRow("not enough free space")
            << "big.gguf" << ggufBytes(10000) << model << qint64(9999) << "Not enough free space";
        QTest::newRow("taken name") << "taken.gguf" << ggufBytes(100) << model << qint64(-1)
                                    << "already holds";
    }
    void refuses() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(qint64, free);
        QFETCH(QString, errorPart);
        Setup s([free](const QString&) { return free; });
        // This file is there in every row, which is why the folder check below expects it alone,
        // with no part file beside it.
        writeFile(s.folder + "/taken.gguf", ggufBytes(50));
        const QString source = s.source(name, bytes);
        QSignalSpy added(&s.import, &ModelImport::added);
        s.import.add(source, ModelImport::Kind(kind), false);
        QVERIFY(!s.import.busy());
        QVERIFY2(s.import.errorMessage().contains(errorPart), qPrintable(s.import.errorMessage()));
        // Gives a late signal the chance to arrive; without the wait, the count below would miss
        // an import that refused and then went on.
        QTest::qWait(20);
        QCOMPARE(added.size(), 0);
        QCOMPARE(s.entries(), QStringList{"taken.gguf"});
        QCOMPARE(readFile(source), bytes); // the picked file is left as it was
    }

    void cancelLeavesNothing() {
        Setup s(freeSpaceAt, 16 * 1024);
        const QString source = s.source(QStringLiteral("large.gguf"), ggufBytes(24 * 1024 * 1024));
        // 24 MiB in chunks of 16 KiB make 1536 steps, and the first one reported cancels the copy.
        // cancel() is thus called from within the import's own signal, which it has to bear.
        connect(&s.import, &ModelImport::progressChanged, this, [&] {
            if (s.import.copiedBytes() > 0) s.import.cancel();
        });
        s.import.add(source, ModelImport::Kind::Model, false);
        QTRY_VERIFY_WITH_TIMEOUT(!s.import.busy(), 10000);
        QCOMPARE(s.entries(), QStringList());
        // Cancelling is the user's choice, not a failure, so no message may remain.
        QCOMPARE(s.import.errorMessage(), QString());
    }
};

int testModelDownload(int argc, char** argv);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A single | runs both sides even when one fails; || would skip the downloads after a failure
    // in the other suites. The exit code is zero when both sides return zero.
    return runTests<TestModelFiles, TestModelImport>(argc, argv) | testModelDownload(argc, argv);
}

#include "tst_models.moc"
