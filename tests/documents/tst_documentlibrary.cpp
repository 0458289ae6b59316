/*
 * Qt Test cases for a document list kept on disk as JSON, with a journal beside it once the list
 * is large. The first class drives DocumentLibrary through prepared files in a temporary data
 * folder: it loads, saves, then compares the bytes and the folder's contents. The second drives
 * DocumentListFile directly, writing and appending, then reading back with a new object to stand
 * for a restart. Its last case goes through the library again, so that import, journal, reload and
 * removal are covered together.
 */
#include "documents/documentlibrary.h"

#include "platform/storage/filestore.h"

#include "testsupport.h"

#include <QCoroTask>
#include <QTemporaryDir>

using namespace vellicor;

namespace {
// Already in the form the encoder writes: upper-case id, members in the order id, name, filename,
// addedAt, and no spaces. The save test expects these bytes back unchanged, so any edit here must
// keep that form.
const QByteArray docA =
    R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Notes.md","filename":"7C9E6679-7425-40DE-944B-E07FC1F90AE7.md","addedAt":5.5})";
// Differs from the written form on purpose: shuffled members, a lower-case id and an unknown
// nested member, so that loading must be tolerant and saving must normalise.
const QByteArray docB =
    R"({"addedAt":7,"filename":"16FD2706-8BAF-433B-82EB-8C7FADA847DA.pdf","name":"Report.PDF","id":"9a1f5c9e-9a3c-4b5d-8e1f-2a3b4c5d6e7f","extra":{"x":1}})";
} // namespace

class DocumentLibraryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsEmptyWithoutList() {
        TempDataFolder folder;
        DocumentLibrary library(folder.appFolder());
        QVERIFY(library.documents().isEmpty());
        QVERIFY(library.errorMessage().isEmpty());
        QCOMPARE(library.documentsDirectory(),
                 std::optional(folder.appFolder() + QStringLiteral("/Documents")));
        QCOMPARE(library.domain, QStringLiteral("app.vellicor.Vellicor.documents"));
        QVERIFY(!QFileInfo::exists(*library.documentsDirectory())); // construction creates nothing
    }

    void loadsInFileOrderIgnoringExtraMembers() {
        TempDataFolder folder;
        folder.write(QStringLiteral("Documents/documents.json"), "[" + docA + "," + docB + "]");
        DocumentLibrary library(folder.appFolder());
        QCOMPARE(library.documents().size(), 2);
        const ImportedDocument& a = library.documents()[0];
        QCOMPARE(a.name, QStringLiteral("Notes.md"));
        QCOMPARE(a.filename, QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7.md"));
        QCOMPARE(a.addedAt.secondsSinceReferenceDate, 5.5);
        // QUuid compares by value, so the lower-case id in the input matches this upper-case
        // spelling.
        QCOMPARE(library.documents()[1].id,
                 QUuid::fromString(QStringLiteral("9A1F5C9E-9A3C-4B5D-8E1F-2A3B4C5D6E7F")));
    }

    void savesTheListCompactlyInOrder() {
        TempDataFolder folder;
        folder.write(QStringLiteral("Documents/documents.json"), "[" + docA + "," + docB + "]");
        DocumentLibrary library(folder.appFolder());
        library.save();
        // docA comes back byte for byte, while docB gets its members reordered, its id in upper
        // case and its extra member dropped. The whole number 7 stays "7", without a decimal
        // point.
        QCOMPARE(folder.read(QStringLiteral("Documents/documents.json")),
                 "[" + docA +
                     R"(,{"id":"9A1F5C9E-9A3C-4B5D-8E1F-2A3B4C5D6E7F","name":"Report.PDF",)"
                     R"("filename":"16FD2706-8BAF-433B-82EB-8C7FADA847DA.pdf","addedAt":7}])");
    }

    void undecodableListStartsEmptyAndIsKeptAside_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The first element is valid, so this row shows that one bad element rejects the whole
        // list and not just itself.
        QTest::newRow("one element lacks addedAt")
            << "[" + docA + R"(,{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","filename":"f"}])";
        QTest::newRow("not JSON") << QByteArray("[{");
        QTest::newRow("object at top") << docA;
        QTest::newRow("bad id") << QByteArray(R"([{"id":"x","name":"n","filename":"f","addedAt":1}])");
        // The literal is split because raw strings don't process escapes, and the byte 0xFE never
        // occurs in valid UTF-8.
        QTest::newRow("invalid UTF-8 in a name")
            << QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"caf)"
                          "\xfe"
                          R"(.md","filename":"7C9E6679-7425-40DE-944B-E07FC1F90AE7.md","addedAt":1}])");
    }

    void undecodableListStartsEmptyAndIsKeptAside() {
        QFETCH(QByteArray, bytes);
        TempDataFolder folder;
        folder.write(QStringLiteral("Documents/documents.json"), bytes);
        DocumentLibrary library(folder.appFolder());
        QVERIFY(library.documents().isEmpty());
        QVERIFY(library.errorMessage().isEmpty());
        // Saving the empty list writes "[]" over the list's own name, which would destroy the
        // user's only copy had the unreadable bytes not been kept under another name.
        library.save();
        const QStringList entries = folder.entries(QStringLiteral("Documents"));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(folder.read(QStringLiteral("Documents/documents.json")), QByteArray("[]"));
        // Exactly two entries are known to exist here, so whichever is not documents.json is the
        // kept copy, regardless of listing order.
        const QString aside =
            entries.first() == QStringLiteral("documents.json") ? entries.last() : entries.first();
        QVERIFY(aside.startsWith(QStringLiteral("documents.unreadable-")));
        QCOMPARE(folder.read(QStringLiteral("Documents/") + aside), bytes);
    }

    void saveWithoutFolderCreatesNothing() {
        TempDataFolder folder;
        DocumentLibrary library(folder.appFolder());
        library.save(); // the folder is made by the first import, not here
        QVERIFY(!QFileInfo::exists(*library.documentsDirectory()));
        // A null folder path leaves the library with no directory at all, and save must cope with
        // that too.
        DocumentLibrary nowhere{QString()};
        QVERIFY(!nowhere.documentsDirectory());
        nowhere.save();
    }
};

namespace {

// Id and filename are random, so two calls with the same number give unequal records; tests must
// keep the returned object for comparing. record(2) is named "document 2.md" and dated 700000002.
ImportedDocument record(int i) {
    return {QUuid::createUuid(), QStringLiteral("document %1.md").arg(i),
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".md"),
            Timestamp{700'000'000.0 + i}};
}

// A list long enough that new records go to the journal.
QList<ImportedDocument> largeList() {
    // Stops at the first length whose encoding reaches the threshold, so the list is barely large.
    // It is encoded afresh each round because the limit is in bytes, not records.
    QList<ImportedDocument> list;
    while (encodeDocumentList(list).size() < DocumentListFile::kJournalFrom)
        list << record(int(list.size()));
    return list;
}

// A missing file and an empty one both give an empty array, so tests that care about presence ask
// QFileInfo::exists.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// A large list takes new records by a journal beside it; what a new reader sees is the list with
// them, whatever a crash left behind.
class DocumentListFileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void smallListIsWrittenWhole() {
        QTemporaryDir dir;
        DocumentListFile file(dir.path());
        QList<ImportedDocument> list{record(0)};
        QVERIFY(!file.write(list));
        const ImportedDocument added = record(1);
        // append takes the list as it was before the addition, with the new record apart; the
        // local list grows only afterwards. A result that tests false means success.
        QVERIFY(!file.append(list, added));
        list << added;
        QCOMPARE(readFile(file.listPath()), QByteArray::fromStdString(encodeDocumentList(list)));
        QVERIFY(!QFileInfo::exists(file.journalPath()));
    }

    void largeListJournalsUntilAnEighthThenWritesWhole() {
        QTemporaryDir dir;
        QList<ImportedDocument> list = largeList();
        DocumentListFile file(dir.path());
        QVERIFY(!file.write(list));
        const QByteArray written = readFile(file.listPath());
        const qsizetype before = list.size();
        qsizetype journaled = 0;
        for (;;) {
            const ImportedDocument added = record(int(list.size()));
            QVERIFY(!file.append(list, added));
            list << added;
            if (!QFileInfo::exists(file.journalPath())) break; // written whole again
            ++journaled;
            QCOMPARE(readFile(file.listPath()), written);
            // Reads midway with a second object, while ten records exist only in the journal. The
            // flag starts true so that load has to clear it.
            if (journaled == 10) {
                bool unreadable = true;
                QCOMPARE(DocumentListFile(dir.path()).load(&unreadable), std::optional(list));
                QVERIFY(!unreadable);
            }
        }
        // The record that triggered the rewrite is not counted. With 700 records before, 99
        // journaled passes, as 799 / 8 is 99 in whole numbers, but 98 fails; 64 is the floor for
        // shorter lists.
        QVERIFY2(journaled >= 64 && journaled >= (before + journaled) / 8,
                 qPrintable(QString::number(journaled)));
        QCOMPARE(readFile(file.listPath()), QByteArray::fromStdString(encodeDocumentList(list)));
    }

    void crashLeftovers_data() {
        QTest::addColumn<QString>("leftover");
        QTest::newRow("record cut short") << "torn";
        QTest::newRow("journal of an older list") << "stale";
    }
    void crashLeftovers() {
        QFETCH(QString, leftover);
        QTemporaryDir dir;
        QList<ImportedDocument> list = largeList();
        {
            DocumentListFile file(dir.path());
            QVERIFY(!file.write(list));
            const ImportedDocument added = record(-1);
            QVERIFY(!file.append(list, added));
            if (leftover == u"torn") {
                // This record was journaled whole before the damage, so it must survive the torn
                // one after it.
                list << added;
                QFile journal(file.journalPath());
                QVERIFY(journal.open(QIODevice::Append));
                // Skips the opening bracket and keeps 40 bytes: 7 up to the id's opening quote,
                // then 33 of its 36 characters. The record thus breaks off inside its id.
                journal.write(QByteArray::fromStdString(encodeDocumentList({record(-2)})).mid(1, 40));
            } else {
                // documents.json replaced by a list the journal does not follow, as a crash
                // before the journal went would leave it.
                list.removeFirst();
                // The expected list lacks both the removed first record and the journaled one, so
                // replaying the old journal over this file would fail the comparison.
                QVERIFY(!filestore::writeAtomically(file.listPath(),
                                                    QByteArray::fromStdString(encodeDocumentList(list))));
            }
        }
        DocumentListFile file(dir.path());
        bool unreadable = true;
        QCOMPARE(file.load(&unreadable), std::optional(list));
        // The next record is read back after the leftover.
        const ImportedDocument next = record(-3);
        // Uses the object that has just loaded the leftover. Were the new record simply joined to
        // the torn bytes, it would be lost with them, which the fresh reader below would show.
        QVERIFY(!file.append(list, next));
        list << next;
        QCOMPARE(DocumentListFile(dir.path()).load(&unreadable), std::optional(list));
    }

    // Through the library: an import into a large list survives a restart, and a removal writes
    // the list whole.
    void libraryReadsItsJournal() {
        TempDataFolder folder;
        const QList<ImportedDocument> list = largeList();
        folder.write(QStringLiteral("Documents/documents.json"),
                     QByteArray::fromStdString(encodeDocumentList(list)));
        const QString picked = folder.path() + QStringLiteral("/picked.txt");
        QFile f(picked);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a kumquat note");
        f.close();
        {
            DocumentLibrary library(folder.appFolder());
            bool finished = false;
            // add is a coroutine, so its end arrives through the event loop, which QTRY_VERIFY
            // keeps running while it waits.
            QCoro::connect(library.add(picked), &library, [&] { finished = true; });
            QTRY_VERIFY(finished);
            QCOMPARE(library.errorMessageValue(), std::nullopt);
            // Proves the import took the journal path; otherwise the reload below would pass
            // without testing it.
            QVERIFY(QFileInfo::exists(folder.file(QStringLiteral("Documents/documents.journal"))));
        }
        DocumentLibrary library(folder.appFolder());
        QCOMPARE(library.documents().size(), list.size() + 1);
        QCOMPARE(library.documents().last().name, QStringLiteral("picked.txt"));
        library.remove(library.documents().first());
        QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("Documents/documents.journal"))));
        // With the journal gone, this third library can find the imported record only in
        // documents.json.
        QCOMPARE(DocumentLibrary(folder.appFolder()).documents(), library.documents());
    }
};

// Both classes declare Q_OBJECT in a .cpp file, so the moc include below has to stay, after their
// definitions.
VELLICOR_TEST_MAIN(QCoreApplication, DocumentLibraryTest, DocumentListFileTest)
#include "tst_documentlibrary.moc"
