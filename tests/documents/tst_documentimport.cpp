#include "documents/documentlibrary.h"
#include "documents/documentlistmodel.h"
#include "model/modelerror.h"
#include "platform/json/jsonwriter.h"
#include "platform/text/graphemes.h"

#include "pdffixtures.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <boost/json.hpp>
#include <sqlite3.h>

#include <fstream>
#include <sys/stat.h>

#include <sys/mount.h>

using namespace vellicor;

namespace {

// Compared as a whole, because it stands for every case where the file yields no text: blank and
// empty files as well as scanned, encrypted and corrupt PDFs.
const QString kNoText =
    QStringLiteral("No readable text was found in this document. Scanned PDFs need OCR first.");
// Only the start of the message; the cause follows it. The trailing colon and space also matter to
// refusedFilesLeaveNothingBehind, which uses them to choose between a prefix check and an exact
// one.
const QString kImportFailed = QStringLiteral("Could not import document: ");

// The picked files live outside the data folder, as they would for a user.
class PickedFiles {
public:
    // Returns the path even when the file could not be opened, so such a failure shows up later in
    // the import. The local QFile closes on return, which flushes the bytes before the caller can
    // import them.
    QString write(const QString& name, const QByteArray& bytes) const {
        const QString p = m_dir.filePath(name);
        QFile f(p);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        return p;
    }
    // Names a file without creating it, for the callers that write it by other means or want it to
    // be absent.
    [[nodiscard]] QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    // Deletes the folder with everything in it on destruction, so a PickedFiles has to outlive the
    // imports that read from it.
    QTemporaryDir m_dir;
};

// True means that the task finished, not that the document was accepted: the tests for refused
// files expect true here as well. Check errorMessage() or documents() for the outcome.
bool importFile(DocumentLibrary& library, const QString& path) {
    return waitForTask(library.add(path));
}

// Collects the identifiers of the matching entries in the order the index reports them. A query
// error becomes an extra "error: ..." element, so a comparison fails with the cause in its output
// and a broken index can't pass for one without matches.
QStringList indexed(const DocumentLibrary& library, const QString& query) {
    QStringList ids;
    const std::optional<QString> error = library.searchIndex()->query(query, 8, [&](const index::Item& item) {
        ids << item.uniqueIdentifier;
        return true;
    });
    if (error) ids << QStringLiteral("error: ") + *error;
    return ids;
}

// The stored fields of one entry, read straight from the database.
QStringList storedEntry(const DocumentLibrary& library, const QString& id) {
    // Starts as null because SQLite may hand back a handle even when opening fails. The close
    // therefore stands outside the success branch, and closing a null handle does nothing.
    sqlite3* db = nullptr;
    QStringList out;
    // Read-only, so that looking at the index can't create a database that the library did not.
    if (sqlite3_open_v2(QFile::encodeName(library.searchIndex()->databasePath()).constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT domain, contentType, title, textContent, contentDescription FROM items "
                           "WHERE uniqueIdentifier = ?1",
                           -1, &s, nullptr);
        // The binding below passes SQLITE_TRANSIENT, so SQLite takes its own copy of these bytes.
        const QByteArray key = id.toUtf8();
        sqlite3_bind_text(s, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        // The result holds the five columns in the order of the SELECT, or nothing when no row has
        // this identifier. Callers use value(n), which gives an empty string for a missing element
        // instead of asserting.
        if (sqlite3_step(s) == SQLITE_ROW)
            for (int c = 0; c < 5; ++c)
                out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// Reads the process's peak resident size from Linux's procfs, or gives -1 when it isn't found. A
// line "VmHWM:   5120 kB" loses its six-character label, is trimmed to "5120 kB", and its first
// word gives 5120. The peak covers the whole run so far, so only the difference between two
// readings says something about the work between them.
qint64 peakResidentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

// Covers adding documents: what a good import stores, what a refused one must take back, and how
// the library recovers when its index is missing or damaged. Failure tests import one good file
// first, so that "nothing changed" is checked against a list that isn't empty.
class TestDocumentImport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The extension column is what the stored copy must end in, not what the picked name has:
    // Report.PDF has to become ".pdf", and README has none.
    void importsTextMarkdownPdfAndBareNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("word");
        QTest::newRow("text") << "notes.txt"
                              << "txt"
                              << "kumquat";
        QTest::newRow("markdown keeps its markup") << "Plan.md"
                                                   << "md"
                                                   << "kumquat";
        QTest::newRow("upper-case pdf") << "Report.PDF"
                                        << "pdf"
                                        << "kumquat";
        QTest::newRow("no extension") << "README"
                                      << ""
                                      << "kumquat";
    }
    // Follows one import through each place it leaves a trace: the record in memory, the signal,
    // the copy, the list file and the index entry.
    void importsTextMarkdownPdfAndBareNames() {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, word);
        TempDataFolder data;
        PickedFiles picked;
        QString source;
        // A PDF needs a real file built by the fixtures. The other rows share one Markdown line,
        // whose markup must reach the index unchanged.
        if (extension == u"pdf") {
            source = picked.path(name);
            QVERIFY(pdffixtures::writePdf(source, pdffixtures::textPages({"The kumquat harvest"})));
        } else {
            source = picked.write(name, "# The *kumquat* harvest\n");
        }

        DocumentLibrary library(data.appFolder());
        QSignalSpy changed(&library, &DocumentLibrary::documentsChanged);
        // Taken before the import, so that addedAt can be bounded from both sides without knowing
        // the exact time.
        const Timestamp before = Timestamp::now();
        QVERIFY(importFile(library, source));
        QCOMPARE(library.errorMessageValue(), std::nullopt);
        QCOMPARE(library.documents().size(), 1);
        QCOMPARE(changed.size(), 1);
        const ImportedDocument& d = library.documents().first();
        QCOMPARE(d.name, name);
        // The copy is named by an upper-case UUID, a dot and the lower-case extension. The dot
        // stays even without an extension, so README is stored under a name that ends in a dot.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}\\.") +
                                   extension + u'$')
                    .match(d.filename)
                    .hasMatch());
        // The UUID in the file name is separate from the document's id. It takes 36 characters: 8
        // digits, a hyphen, three groups of 4 digits and a hyphen, then 12 digits, or 8 + 1 + 15 +
        // 12.
        QVERIFY(json::uuidText(d.id) != d.filename.first(36));
        QVERIFY(d.addedAt >= before && d.addedAt <= Timestamp::now());

        // The copy is byte for byte the picked file, and the list file names it.
        QFile original(source);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(data.read(QStringLiteral("Documents/") + d.filename), original.readAll());
        QCOMPARE(decodeDocumentList(data.read(QStringLiteral("Documents/documents.json")).toStdString()),
                 std::optional(library.documents()));

        // One index entry, with the document's title and text.
        QCOMPARE(indexed(library, word), QStringList{json::uuidText(d.id)});
        const QStringList stored = storedEntry(library, json::uuidText(d.id));
        QCOMPARE(stored.value(0), DocumentLibrary::domain);
        QCOMPARE(stored.value(1), QStringLiteral("text/plain"));
        QCOMPARE(stored.value(2), name);
        QVERIFY(stored.value(3).contains(extension == u"pdf" ? u"The kumquat harvest" : u"# The *kumquat*"));
        // Reading the stored copy again gives exactly the indexed text. That holds for a text this
        // short; a long one is cut, as indexEntryCutsByCharacters checks.
        QCOMPARE(readText(data.file(QStringLiteral("Documents/") + d.filename)).text, stored.value(3));
    }

    // The copy, the list file and the index with its WAL and shared-memory files are the user's
    // alone, whatever the picked file's mode and the process's umask.
    void storedFilesArePrivate() {
        // With this mask a file created with the usual 0666 would end up as 0644, so finding 0600
        // below shows that the library restricts the mode itself.
        const mode_t previous = ::umask(022);
        TempDataFolder data;
        PickedFiles picked;
        const QString source = picked.write(QStringLiteral("Health.txt"), "a private kumquat note");
        // Mode 0644 on the picked file: a copy that took over its source's permissions would be
        // readable by others and fail the check.
        QVERIFY(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
        DocumentLibrary library(data.appFolder());
        QVERIFY(importFile(library, source));
        QCOMPARE(indexed(library, QStringLiteral("kumquat")).size(), 1);
        const QString copy = QStringLiteral("Documents/") + library.documents().first().filename;
        int checked = 0;
        for (const QString& name :
             {copy, QStringLiteral("Documents/documents.json"), QStringLiteral("SearchIndex/index.sqlite"),
              QStringLiteral("SearchIndex/index.sqlite-wal"),
              QStringLiteral("SearchIndex/index.sqlite-shm")}) {
            // SQLite's two side files come and go with its connections, so a name that isn't there
            // is skipped here and the count below limits how many may be.
            struct stat st {};
            if (::stat(QFile::encodeName(data.file(name)).constData(), &st) != 0) continue;
            QVERIFY2((st.st_mode & 0777) == 0600, qPrintable(name));
            ++checked;
        }
        ::umask(previous);
        // Of the five names at most one may be absent; otherwise the loop could pass by skipping
        // nearly everything.
        QVERIFY(checked >= 4);
    }

    // Importing the same path twice isn't treated as a duplicate: each import gets its own id, its
    // own copy and its own index entry.
    void sameFileTwiceAtOnce() {
        TempDataFolder data;
        PickedFiles picked;
        const QString source = picked.write(QStringLiteral("twice.txt"), "persimmon");
        DocumentLibrary library(data.appFolder());
        // Both imports wait on the index at the same time; each appends its own record.
        QCoro::Task<> first = library.add(source);
        // Started before the first task is awaited. Awaiting them one after the other would never
        // have two imports in progress together.
        QCoro::Task<> second = library.add(source);
        QVERIFY(waitForTask(std::move(first)));
        QVERIFY(waitForTask(std::move(second)));
        QCOMPARE(library.documents().size(), 2);
        const ImportedDocument a = library.documents()[0], b = library.documents()[1];
        QVERIFY(a.id != b.id);
        QVERIFY(a.filename != b.filename);
        QCOMPARE(data.entries(QStringLiteral("Documents")).size(), 3); // two copies and the list
        QStringList ids = indexed(library, QStringLiteral("persimmon"));
        // The identifiers are random and the order of the matches is not under test, so both lists
        // are sorted before they are compared.
        ids.sort();
        QStringList expected{json::uuidText(a.id), json::uuidText(b.id)};
        expected.sort();
        QCOMPARE(ids, expected);
    }

    // The rows fall into two groups. Content that is read but holds no text gives the fixed
    // message, while a file that can't be decoded or copied gives the prefix and a cause. A
    // corrupt PDF belongs to the first group.
    void refusedFilesLeaveNothingBehind_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // "pdf:image", "pdf:encrypted" make PDFs; "missing" none
        QTest::addColumn<QString>("message");  // the whole message, or its start when it ends in ": "
        QTest::newRow("blank") << "blank.txt" << QByteArray(" \n\r\n\t  \n") << kNoText;
        QTest::newRow("empty") << "empty.md" << QByteArray() << kNoText;
        // In UTF-8 the byte E9 announces two continuation bytes, but a space follows it, so the
        // content isn't valid UTF-8.
        QTest::newRow("latin-1 text") << "latin1.txt" << QByteArray("caf\xe9 cr\xe8me") << kImportFailed;
        // The length is given because the bytes contain zeros; without it QByteArray would stop at
        // the first one and keep 8 of the 12.
        QTest::newRow("binary named .txt")
            << "image.txt" << QByteArray("\x89PNG\r\n\x1a\n\x00\x00\xff\xd8", 12) << kImportFailed;
        QTest::newRow("scanned pdf") << "scan.pdf" << QByteArray("pdf:image") << kNoText;
        QTest::newRow("encrypted pdf") << "locked.pdf" << QByteArray("pdf:encrypted") << kNoText;
        QTest::newRow("corrupt pdf") << "broken.pdf" << QByteArray("%PDF-1.7\n\x01\x02garbage") << kNoText;
        QTest::newRow("vanished before the copy") << "gone.txt" << QByteArray("missing") << kImportFailed;
    }
    // Checks that a refusal changes neither the list in memory nor the list file, byte for byte,
    // and that it doesn't hinder the next import.
    void refusedFilesLeaveNothingBehind() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        TempDataFolder data;
        PickedFiles picked;
        DocumentLibrary library(data.appFolder());
        QVERIFY(importFile(library, picked.write(QStringLiteral("earlier.txt"), "an earlier document")));
        const QList<ImportedDocument> before = library.documents();
        const QByteArray listBefore = data.read(QStringLiteral("Documents/documents.json"));

        // Only a path so far. For "missing" none of the branches below creates the file, so the
        // import meets a name with nothing behind it.
        QString source = picked.path(name);
        if (bytes == "pdf:image")
            QVERIFY(pdffixtures::writePdf(source, pdffixtures::imageOnlyPage()));
        else if (bytes == "pdf:encrypted")
            QVERIFY(pdffixtures::writePdf(source, pdffixtures::textPages({"secret"}), QStringLiteral("pw")));
        else if (bytes != "missing")
            picked.write(name, bytes);

        QVERIFY(importFile(library, source));
        // For the prefix the text must go on after the colon and must name the picked file, so a
        // message without a cause fails. The wording of the cause itself is left open.
        if (message.endsWith(u": ")) {
            QVERIFY2(library.errorMessage().startsWith(message) &&
                         library.errorMessage().size() > message.size(),
                     qPrintable(library.errorMessage()));
            QVERIFY2(library.errorMessage().contains(name), qPrintable(library.errorMessage()));
        } else {
            QCOMPARE(library.errorMessage(), message);
        }
        QCOMPARE(library.documents(), before);
        QCOMPARE(data.read(QStringLiteral("Documents/documents.json")), listBefore);
        // Only the earlier copy and the list: the refused copy was deleted.
        QCOMPARE(data.entries(QStringLiteral("Documents")).size(), 2);

        // The next good import clears the message.
        QVERIFY(importFile(library, picked.write(QStringLiteral("later.txt"), "a later document")));
        QCOMPARE(library.errorMessageValue(), std::nullopt);
        QCOMPARE(library.documents().size(), 2);
    }

    // Each reason is a fragment of the cause expected in the message. The first two are SQLite's
    // own error texts.
    void refusedByTheIndex_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("corrupt database") << "corrupt"
                                          << "file is not a database";
        QTest::newRow("database path is a folder") << "folder"
                                                   << "unable to open database file";
        QTest::newRow("index folder is a file") << "file"
                                                << "could not be created";
    }
    // Breaks the index under a library that has already used it, then imports. The copy is made
    // but can't be indexed, so the import has to fail and delete it.
    void refusedByTheIndex() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        TempDataFolder data;
        PickedFiles picked;
        DocumentLibrary library(data.appFolder());
        QVERIFY(importFile(library, picked.write(QStringLiteral("earlier.txt"), "an earlier document")));
        const QList<ImportedDocument> before = library.documents();
        const QByteArray listBefore = data.read(QStringLiteral("Documents/documents.json"));

        const QString db = library.searchIndex()->databasePath();
        // The side files go with the database, so nothing of the old index remains beside what
        // replaces it. The path also has to be free before a folder can be made there.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(db + QLatin1String(suffix));
        // A SQLite database begins with a fixed header string. A file of 4096 equal bytes lacks
        // it, which SQLite reports as not being a database.
        if (damage == u"corrupt") {
            data.write(QStringLiteral("SearchIndex/index.sqlite"), QByteArray(4096, '\x42'));
        } else if (damage == u"folder") {
            QVERIFY(QDir().mkpath(db));
        } else {
            // The folder has to go first, because a plain file can't take its name while it
            // exists.
            QVERIFY(QDir(QFileInfo(db).absolutePath()).removeRecursively());
            data.write(QStringLiteral("SearchIndex"), "not a folder");
        }

        QVERIFY(importFile(library, picked.write(QStringLiteral("new.txt"), "a new document")));
        QVERIFY2(library.errorMessage().startsWith(kImportFailed) && library.errorMessage().contains(reason),
                 qPrintable(library.errorMessage()));
        QCOMPARE(library.documents(), before);
        QCOMPARE(data.read(QStringLiteral("Documents/documents.json")), listBefore);
        // The earlier copy and the list file; the copy of new.txt is gone.
        QCOMPARE(data.entries(QStringLiteral("Documents")).size(), 2);

        // Only a damaged database is followed through recovery here. For the other two rows the
        // test ends with the refusal and the unchanged list.
        if (damage == u"corrupt") {
            // The damaged index went aside, and the listed document is in the new one.
            QVERIFY2(
                library.errorMessage().contains(
                    u"file is not a database. The damaged index was set aside; a new one is being built."),
                qPrintable(library.errorMessage()));
            QCOMPARE(
                data.entries(QStringLiteral("SearchIndex")).filter(QStringLiteral(".unreadable-")).size(), 1);
            const QString earlier = json::uuidText(before.first().id);
            // The rebuild runs in the background, so the earlier document turns up in the new
            // index only after a while. The import that follows then shows that the new index
            // accepts entries too.
            QTRY_COMPARE(indexed(library, QStringLiteral("earlier")), QStringList{earlier});
            QTRY_VERIFY(!library.isRebuildingIndex());
            QVERIFY(importFile(library, picked.write(QStringLiteral("again.txt"), "a new document")));
            QCOMPARE(library.errorMessageValue(), std::nullopt);
            QCOMPARE(library.documents().size(), 2);
        }
    }

    // A list file that cannot be written fails the import with that, and takes back its copy and
    // its index entry: nothing is left that a restart would not list.
    void unwritableListUndoesTheImport() {
        TempDataFolder data;
        PickedFiles picked;
        DocumentLibrary library(data.appFolder());
        QVERIFY(importFile(library, picked.write(QStringLiteral("first.txt"), "a kumquat note")));
        const QList<ImportedDocument> before = library.documents();
        // documents.json becomes a folder: no rename can replace it, whoever runs the test.
        QVERIFY(QFile::remove(data.file(QStringLiteral("Documents/documents.json"))));
        QVERIFY(QDir().mkpath(data.file(QStringLiteral("Documents/documents.json/inside"))));

        // Created after the first import, so it counts only signals from the failing one, which
        // must send none.
        QSignalSpy changed(&library, &DocumentLibrary::documentsChanged);
        QVERIFY(importFile(library, picked.write(QStringLiteral("second.txt"), "another kumquat note")));
        QVERIFY2(library.errorMessage().startsWith(kImportFailed) &&
                     library.errorMessage().contains(u"documents.json"),
                 qPrintable(library.errorMessage()));
        QCOMPARE(library.documents(), before);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(data.entries(QStringLiteral("Documents")), QStringList{before.first().filename});
        // Both notes contain the word, so a leftover entry for second.txt would show up as a
        // second identifier.
        QCOMPARE(indexed(library, QStringLiteral("kumquat")), QStringList{json::uuidText(before.first().id)});
    }

    // Importing into a full disk names the system's cause and leaves no partial copy. Needs a
    // small tmpfs, which only a privileged run can mount.
    void importIntoFullDisk() {
        TempDataFolder data;
        PickedFiles picked;
        const QString documents = data.file(QStringLiteral("Documents"));
        // The mount needs an existing folder to cover, and it has to be in place before the
        // library writes its first copy.
        QVERIFY(QDir().mkpath(documents));
        if (::mount("tmpfs", QFile::encodeName(documents).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("cannot mount a small file system here");
        DocumentLibrary library(data.appFolder());
        // One MiB against a 64 KiB file system, sixteen times its size, so the copy runs out of
        // room partway.
        QVERIFY(importFile(library, picked.write(QStringLiteral("big.txt"), QByteArray(1 << 20, 'x'))));
        // Listed before the unmount, since the contents vanish with the file system. Hidden files
        // are included so that a temporary file with a leading dot would be noticed, and the
        // checks wait until the folder is detached.
        const QStringList left = QDir(documents).entryList(QDir::Files | QDir::Hidden);
        ::umount2(QFile::encodeName(documents).constData(), MNT_DETACH);
        QVERIFY2(library.errorMessage().startsWith(kImportFailed) &&
                     library.errorMessage().contains(u"big.txt") &&
                     library.errorMessage().endsWith(u"No space left on device"),
                 qPrintable(library.errorMessage()));
        QCOMPARE(left, QStringList());
        QVERIFY(library.documents().isEmpty());
    }

    // An index that is gone while documents are listed is built again from the stored copies,
    // leaving out what has no readable text and what was removed meanwhile.
    void missingIndexIsRebuilt() {
        TempDataFolder data;
        PickedFiles picked;
        QString kept;
        QString removed;
        {
            DocumentLibrary library(data.appFolder());
            QVERIFY(importFile(library, picked.write(QStringLiteral("kept.txt"), "a kumquat note")));
            QVERIFY(importFile(library, picked.write(QStringLiteral("removed.txt"), "another kumquat note")));
            QVERIFY(importFile(library, picked.write(QStringLiteral("emptied.txt"), "a third kumquat note")));
            kept = json::uuidText(library.documents()[0].id);
            removed = json::uuidText(library.documents()[1].id);
            // Overwrites the stored copy, not the picked file, with blanks. The record stays
            // listed, but a rebuild finds no readable text for it.
            data.write(QStringLiteral("Documents/") + library.documents()[2].filename, "   ");
        }
        // The first library was destroyed at the end of the block above, so nothing has the index
        // open when its folder is deleted.
        QVERIFY(QDir(data.file(QStringLiteral("SearchIndex"))).removeRecursively());

        DocumentLibrary library(data.appFolder());
        QSignalSpy rebuilt(&library, &DocumentLibrary::indexRebuilt);
        QVERIFY(library.isRebuildingIndex());
        // Removed while the rebuild is still under way, so the rebuild must not bring this entry
        // back. Of the three documents only kept.txt may then match.
        library.remove(removed);
        QTRY_COMPARE(rebuilt.size(), 1);
        QVERIFY(!library.isRebuildingIndex());
        QTRY_COMPARE(indexed(library, QStringLiteral("kumquat")), QStringList{kept});
        // With the index there, a new library builds nothing.
        DocumentLibrary again(data.appFolder());
        // Whether to rebuild is decided by the time the constructor returns, so this can be
        // checked without waiting.
        QVERIFY(!again.isRebuildingIndex());
    }

    // A search that finds the index damaged fails with that; the next reply's tool finds the
    // document in a new index.
    void damagedIndexFoundBySearch() {
        TempDataFolder data;
        PickedFiles picked;
        DocumentLibrary library(data.appFolder());
        QVERIFY(importFile(library, picked.write(QStringLiteral("notes.txt"), "the kumquat harvest")));
        const QString db = library.searchIndex()->databasePath();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(db + QLatin1String(suffix));
        data.write(QStringLiteral("SearchIndex/index.sqlite"), QByteArray(4096, '\x42'));

        // Encoded once and used for the failing call and the later good one, so only the state of
        // the index differs between them.
        const auto arguments = DocumentSearchTool::Arguments{QStringLiteral("kumquat")}.toContent();
        try {
            (void)library.makeSearchTool()->call(arguments);
            QFAIL("the damaged index was not reported");
        } catch (const ModelError& e) {
            // The message has to say that the damaged index was set aside, since the search can't
            // return results from the new one yet.
            QVERIFY2(e.localizedDescription().contains(u"set aside"), qPrintable(e.localizedDescription()));
        }
        QVERIFY(library.makeSearchTool()); // starts the rebuild
        QVERIFY(library.isRebuildingIndex());
        QTRY_VERIFY(!library.isRebuildingIndex());
        // The answer comes from a newly made tool after the rebuild has ended, and the excerpt
        // shows that the text was read again from the stored copy.
        QCOMPARE(library.makeSearchTool()->call(arguments),
                 QStringLiteral("Document: notes.txt\nExcerpt: the kumquat harvest"));
    }

    // The index limits count user-perceived characters, not UTF-16 code units. Combining accents
    // make the two differ, so a cut by code units would give another result.
    void indexEntryCutsByCharacters() {
        TempDataFolder data;
        PickedFiles picked;
        // 200,000 user-perceived characters, each two code units (a letter and a combining accent).
        QString content;
        for (int i = 0; i < 200'000; ++i)
            content += QChar(u'a' + i % 26) + QStringLiteral("\u0301");
        // Replaces ten code units, which are five characters, with eight characters of one unit
        // each. The total is therefore 200,000 - 5 + 8 = 200,003, and the text now starts with
        // white space.
        content.replace(0, 10, QStringLiteral(" \n lead "));
        QCOMPARE(text::graphemeCount(content), 200'000 - 5 + 8);
        DocumentLibrary library(data.appFolder());
        QVERIFY(importFile(library, picked.write(QStringLiteral("long.txt"), content.toUtf8())));
        const QStringList stored = storedEntry(library, json::uuidText(library.documents().first().id));
        // The cut keeps 120,000 characters: 8 of one unit and 119,992 of two, or 239,992 code
        // units. Counting code units instead would stop after 60,004 characters.
        QCOMPARE(stored.value(3), text::firstGraphemes(content, 120'000));
        QCOMPARE(text::graphemeCount(stored.value(3)), 120'000);
        // The description is the first 600 characters of the same text, with its leading white
        // space kept.
        QCOMPARE(stored.value(4), text::firstGraphemes(content, 600)); // not trimmed
        QVERIFY(stored.value(4).startsWith(u" \n lead "));
    }

    // Imports about 500 MiB and checks two things: the event loop keeps running meanwhile, and
    // memory doesn't grow with the size of the file.
    void largeFileInBoundedMemory() {
        TempDataFolder data;
        PickedFiles picked;
        const QString source = picked.path(QStringLiteral("huge.txt"));
        {
            std::ofstream out(QFile::encodeName(source).toStdString(), std::ios::binary);
            const std::string line = "the quick brown fox jumps over the lazy dog 0123456789\n";
            std::string block;
            // The line is 55 bytes long, so the block ends at 19,066 lines or 1,048,630 bytes.
            // Writing it 500 times makes some 524 MB while the test itself holds only one block,
            // which keeps its own peak low.
            while (block.size() < (1 << 20))
                block += line;
            for (int i = 0; i < 500; ++i)
                out.write(block.data(), std::streamsize(block.size()));
        }
        DocumentLibrary library(data.appFolder());
        // Read after the file is written, so the cost of making it is already part of the
        // baseline.
        const qint64 peakBefore = peakResidentKiB();
        int ticks = 0;
        QVERIFY(waitForTask(library.add(source), &ticks));
        const qint64 peakAfter = peakResidentKiB();
        QCOMPARE(library.errorMessageValue(), std::nullopt);
        QCOMPARE(library.documents().size(), 1);
        QVERIFY(ticks > 0); // the window's loop kept turning
        // The text is plain ASCII, so here the limit of 120,000 characters is also the number of
        // code units that size() returns.
        QCOMPARE(storedEntry(library, json::uuidText(library.documents().first().id)).value(3).size(),
                 120'000);
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("The address sanitizer keeps freed memory, so the peak says nothing here.");
#endif
        // Holding the text whole would take a gigabyte; the import keeps only what the index needs.
        QVERIFY2(peakAfter - peakBefore < 200 * 1024, qPrintable(QString::number(peakAfter - peakBefore)));
    }

    // Without a data folder an import still completes its task, but it stores nothing and reports
    // a fixed message. There is no search tool either.
    void noDataFolder() {
        PickedFiles picked;
        DocumentLibrary library(QString{});
        QVERIFY(importFile(library, picked.write(QStringLiteral("a.txt"), "text")));
        QCOMPARE(library.errorMessage(), QStringLiteral("Document storage is unavailable."));
        QCOMPARE(library.documents().size(), 0);
        QVERIFY(!library.makeSearchTool());
    }
};

class TestDocumentRemoval : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Removes the middle one of three documents, so that both neighbours must survive in their
    // order.
    void removeUndoesTheImport() {
        TempDataFolder data;
        PickedFiles picked;
        DocumentLibrary library(data.appFolder());
        QVERIFY(importFile(library, picked.write(QStringLiteral("a.txt"), "alpha words")));
        QVERIFY(importFile(library, picked.write(QStringLiteral("b.txt"), "beta words")));
        QVERIFY(importFile(library, picked.write(QStringLiteral("c.txt"), "gamma words")));
        // A lone FF byte is not valid UTF-8, so this import is refused. Its message gives the
        // later check something to find unchanged, as a removal must not clear it.
        QVERIFY(importFile(library, picked.write(QStringLiteral("bad.txt"), "\xff")));
        const QString message = library.errorMessage();
        const ImportedDocument b = library.documents()[1];

        library.remove(b);
        QCOMPARE(library.documents().size(), 2);
        QCOMPARE(library.documents()[0].name, QStringLiteral("a.txt"));
        QCOMPARE(library.documents()[1].name, QStringLiteral("c.txt"));
        QVERIFY(!QFile::exists(data.file(QStringLiteral("Documents/") + b.filename)));
        QCOMPARE(decodeDocumentList(data.read(QStringLiteral("Documents/documents.json")).toStdString()),
                 std::optional(library.documents()));
        QCOMPARE(library.errorMessage(), message); // left as it was
        // The index entry goes without the removal waiting for it.
        QTRY_COMPARE(indexed(library, QStringLiteral("beta")), QStringList());
        // The word occurs in all three documents, so two matches mean that only the entry of b.txt
        // went.
        QCOMPARE(indexed(library, QStringLiteral("words")).size(), 2);
    }

    // The list is read in the background as the library is made; a removal asked for at once
    // (before the event loop has run) acts on the list as it is in the file.
    void removeAtOnceAfterStart() {
        TempDataFolder data;
        PickedFiles picked;
        QString id;
        {
            DocumentLibrary first(data.appFolder());
            QVERIFY(importFile(first, picked.write(QStringLiteral("a.txt"), "alpha words")));
            QVERIFY(importFile(first, picked.write(QStringLiteral("b.txt"), "beta words")));
            id = json::uuidText(first.documents()[0].id);
        }
        DocumentLibrary library(data.appFolder());
        library.remove(id);
        QCOMPARE(library.documents().size(), 1);
        QCOMPARE(library.documents()[0].name, QStringLiteral("b.txt"));
        QCOMPARE(decodeDocumentList(data.read(QStringLiteral("Documents/documents.json")).toStdString()),
                 std::optional(library.documents()));
    }

    void removeOfAnUnlistedRecord() {
        TempDataFolder data;
        PickedFiles picked;
        DocumentLibrary library(data.appFolder());
        QVERIFY(importFile(library, picked.write(QStringLiteral("a.txt"), "alpha")));
        QVERIFY(importFile(library, picked.write(QStringLiteral("b.txt"), "beta")));
        // A copy, because the record is needed again after the library has dropped its own.
        ImportedDocument b = library.documents()[1];
        library.remove(b);
        QTRY_COMPARE(indexed(library, QStringLiteral("beta")), QStringList());

        // An entry and a file of the same names, with no record in the list.
        QVERIFY(!library.searchIndex()->submit({json::uuidText(b.id),
                                                DocumentLibrary::domain,
                                                DocumentLibrary::contentType,
                                                b.name,
                                                QStringLiteral("beta"),
                                                {}}));
        data.write(QStringLiteral("Documents/") + b.filename, "beta");
        // With the list file deleted, finding it again below proves that the removal saved the
        // list, although no record in it changed.
        QFile::remove(data.file(QStringLiteral("Documents/documents.json")));
        const QList<ImportedDocument> before = library.documents();
        library.remove(b);
        QCOMPARE(library.documents(), before);
        QVERIFY(!QFile::exists(data.file(QStringLiteral("Documents/") + b.filename)));
        QVERIFY(QFile::exists(data.file(QStringLiteral("Documents/documents.json")))); // saved
        QTRY_COMPARE(indexed(library, QStringLiteral("beta")), QStringList());
    }

    // File names that don't denote a file directly inside Documents. Removing a record that
    // carries one must leave the files and folders they lead to alone.
    void filenameThatIsNotABareName_data() {
        QTest::addColumn<QString>("filename");
        QTest::newRow("parent folder") << "../victim.txt";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("dot") << ".";
        // The data folder's location isn't known until the test runs, so the test turns this word
        // into the full path of victim.txt.
        QTest::newRow("absolute path") << "ABSOLUTE";
        QTest::newRow("subfolder") << "sub/victim.txt";
        // An empty name added to the Documents path leads to the folder itself, as "." does.
        QTest::newRow("empty") << "";
    }
    void filenameThatIsNotABareName() {
        QFETCH(QString, filename);
        TempDataFolder data;
        data.write(QStringLiteral("victim.txt"), "keep me");
        data.write(QStringLiteral("Documents/sub/victim.txt"), "keep me");
        // An empty list, so the record passed to remove() below is not listed. The previous test
        // shows that the file of such a record is still deleted, which makes its name matter.
        data.write(QStringLiteral("Documents/documents.json"), "[]");
        if (filename == u"ABSOLUTE") filename = data.file(QStringLiteral("victim.txt"));
        DocumentLibrary library(data.appFolder());
        library.remove({QUuid::createUuid(), QStringLiteral("x.txt"), filename, Timestamp::now()});
        QCOMPARE(data.read(QStringLiteral("victim.txt")), QByteArray("keep me"));
        QCOMPARE(data.read(QStringLiteral("Documents/sub/victim.txt")), QByteArray("keep me"));
        QVERIFY(QDir(data.file(QStringLiteral("Documents"))).exists());
        QVERIFY(QDir(data.appFolder()).exists());
    }

    // Each import or removal must reach the views as a change of one row. A model reset would also
    // end with the right contents, but views would lose their selection and scroll position.
    void listModelFollowsRowByRow() {
        TempDataFolder data;
        PickedFiles picked;
        DocumentLibrary library(data.appFolder());
        DocumentListModel model(&library);
        // Checks the model's consistency on each change it signals and reports a violation as a
        // failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QVERIFY(importFile(library, picked.write(QStringLiteral("a.txt"), "alpha")));
        QVERIFY(importFile(library, picked.write(QStringLiteral("b.txt"), "beta")));
        QCOMPARE(inserted.size(), 2);
        // Argument 1 of rowsInserted is the first new row, after the parent index. The second
        // import must therefore be announced at row 1, the end of the list.
        QCOMPARE(inserted[1][1].toInt(), 1);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(1), DocumentListModel::NameRole).toString(), QStringLiteral("b.txt"));
        QCOMPARE(model.data(model.index(0), DocumentListModel::IdRole).toString(),
                 json::uuidText(library.documents()[0].id));
        library.remove(library.documents()[0]);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed[0][1].toInt(), 0);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(reset.size(), 0);
    }
};

class TestSearchToolFromLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A tool describes the library at the moment it was made: later imports don't change its
    // documents, and a library without documents gives none.
    void makeSearchTool() {
        TempDataFolder data;
        PickedFiles picked;
        DocumentLibrary library(data.appFolder());
        QVERIFY(!library.makeSearchTool()); // no documents: no tool for the model
        QVERIFY(importFile(library, picked.write(QStringLiteral("budget.txt"), "The Q3 budget is tight.")));
        const std::shared_ptr<const DocumentSearchTool> tool = library.makeSearchTool();
        QVERIFY(tool);
        QCOMPARE(tool->name(), QStringLiteral("searchDocuments"));
        QCOMPARE(tool->documents(), library.documents());
        QCOMPARE(tool->directory(), library.documentsDirectory().value());

        QVERIFY(importFile(library, picked.write(QStringLiteral("other.txt"), "Another budget.")));
        QCOMPARE(tool->documents().size(), 1); // built from a copy

        // By now other.txt is imported too and also contains "budget", but the answer quotes only
        // budget.txt.
        const QString answer = tool->call(DocumentSearchTool::Arguments{QStringLiteral("Q3 budget")});
        QCOMPARE(answer, QStringLiteral("Document: budget.txt\nExcerpt: The Q3 budget is tight."));
    }
};

// Written out because one program runs three test classes. The application object comes first,
// since the tasks and the polling need its event loop. The moc include at the end supplies the
// meta-object code for the Q_OBJECT classes defined in this source file.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return runTests<TestDocumentImport, TestDocumentRemoval, TestSearchToolFromLibrary>(argc, argv);
}

#include "tst_documentimport.moc"
