/*
 * Exercises a full-text index kept in an SQLite file: adding, replacing, removing and ranking
 * entries, and what happens when the database file is damaged, locked, deleted or cannot be
 * created. Tests that need a database use a path of their own under one temporary directory, so
 * entries of one test cannot turn up in another. Most go through two helpers, one that builds an
 * entry and one that turns a query into a list of identifiers in the order the index delivers
 * them. Failures come back as an optional string, with nullopt for success.
 */
#include "platform/index/searchindex.h"

#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace vellicor;
using namespace std::chrono_literals;

namespace {

// Fills the entry by position, so the values must stay in the order Entry takes them. The last one
// is at most the first 600 characters of the text; a shorter text is used whole. A nullopt title
// stands for an entry without one.
index::Entry entry(const QString& id, const std::optional<QString>& title, const QString& text) {
    return {id,
            QStringLiteral("app.vellicor.Vellicor.documents"),
            QStringLiteral("text/plain"),
            title,
            text,
            text.left(600)};
}

// Keeps the identifiers in the order the callback receives them, which the ranking test relies on
// when it looks at the first hit.
QStringList found(const index::SearchIndex& idx, const QString& query, int max = 8,
                  std::optional<QString>* error = nullptr) {
    QStringList ids;
    const std::optional<QString> e = idx.query(query, max, [&](const index::Item& item) {
        ids << item.uniqueIdentifier;
        return true;
    });
    // The pointer is written on success too, with nullopt, so a caller can check it straight after
    // the call. Without a pointer, a failure shows only as a warning in the log.
    if (error)
        *error = e;
    else if (e)
        qWarning() << "query failed:" << *e;
    return ids;
}

} // namespace

// Qt Test runs the private slots one after another on a single object, and a slot ending in _data
// supplies the rows for the slot of the same name. A failing QVERIFY or QCOMPARE returns from its
// slot, so the later steps of a test may count on the earlier ones.
class TestSearchIndex : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Gives "basic" the path basic/index.sqlite below the temporary directory. The folder is not
    // created here, so a test that writes the file itself has to call mkpath first.
    QString dbPath(const char* name) const {
        return m_dir.path() + QStringLiteral("/%1/index.sqlite").arg(name);
    }

private Q_SLOTS:
    void submitQueryRemove() {
        const index::SearchIndex idx(dbPath("basic"));
        QCOMPARE(found(idx, QStringLiteral("anything")), QStringList()); // no database yet: nothing, no error
        QCOMPARE(idx.submit(entry("A", QStringLiteral("Quarterly report"),
                                  QStringLiteral("The café served runners."))),
                 std::nullopt);
        QCOMPARE(idx.submit(entry("B", std::nullopt, QStringLiteral("Nothing about coffee here."))),
                 std::nullopt);

        // Stemming and diacritic folding: "running" meets "runners"? no, but "run" stems meet.
        QCOMPARE(found(idx, QStringLiteral("cafe")), QStringList{"A"});
        QCOMPARE(found(idx, QStringLiteral("QUARTERLY")), QStringList{"A"});
        QCOMPARE(found(idx, QStringLiteral("served")), QStringList{"A"});
        // "served" and "serving" share a stem, so the entry is found by a word that never occurs
        // in it.
        QCOMPARE(found(idx, QStringLiteral("serving")), QStringList{"A"});

        // The item carries title and text; an entry without a title has none.
        std::optional<QString> title = QStringLiteral("x"), text;
        // title starts as "x", so the nullopt expected below can only come from the callback
        // having run and copied the missing title.
        QVERIFY(!idx.query(QStringLiteral("coffee"), 8, [&](const index::Item& item) {
            title = item.title;
            text = item.textContent;
            return true;
        }));
        QCOMPARE(title, std::nullopt);
        QCOMPARE(text, QStringLiteral("Nothing about coffee here."));

        // Submitting the same identifier again replaces the entry.
        QCOMPARE(idx.submit(entry("A", QStringLiteral("Minutes"), QStringLiteral("Other words entirely."))),
                 std::nullopt);
        QCOMPARE(found(idx, QStringLiteral("cafe")), QStringList());
        QCOMPARE(found(idx, QStringLiteral("minutes")), QStringList{"A"});

        // An unknown identifier in the list is no error and does not keep the known one beside it
        // from being removed.
        QCOMPARE(idx.remove({QStringLiteral("A"), QStringLiteral("missing")}), std::nullopt);
        // "minutes" and "other" were in A and "coffee" is in B, so getting B alone shows that A is
        // gone while one matching word is still enough.
        QCOMPARE(found(idx, QStringLiteral("minutes other coffee")), QStringList{"B"});
    }

    void ranking() {
        const index::SearchIndex idx(dbPath("rank"));
        // Adds 100 words to each text, so the entries are about equally long and length does not
        // decide the order. "lorem" thereby occurs in all four entries, at least 20 times each,
        // while "forecast" occurs once in a single entry.
        const QString filler = QStringLiteral(" lorem ipsum dolor sit amet").repeated(20);
        QVERIFY(!idx.submit(entry("text", QStringLiteral("Notes"), QStringLiteral("budget") + filler)));
        QVERIFY(!idx.submit(entry("title", QStringLiteral("Budget"), QStringLiteral("plans") + filler)));
        QVERIFY(
            !idx.submit(entry("both", QStringLiteral("Notes"), QStringLiteral("budget forecast") + filler)));
        QVERIFY(!idx.submit(entry("common", QStringLiteral("Notes"), QStringLiteral("lorem") + filler)));
        // The title weighs more than the text.
        QCOMPARE(found(idx, QStringLiteral("budget")).first(), QStringLiteral("title"));
        // Any term finds an entry; more of the terms rank first.
        QCOMPARE(found(idx, QStringLiteral("forecast budget")).first(), QStringLiteral("both"));
        // A rare term counts more than a common one.
        QCOMPARE(found(idx, QStringLiteral("lorem forecast")).first(), QStringLiteral("both"));
        // At most as many as asked.
        QCOMPARE(found(idx, QStringLiteral("lorem"), 2).size(), 2);
    }

    // Each row holds a query with characters or words that a full-text query language could take
    // as operators. The expected lists are in sorted order, because the test sorts the hits before
    // comparing.
    void queryTextIsNeverSyntax_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("quotes") << QStringLiteral("\"alpha") << QStringList{"A"};
        // AND counts as an ordinary word here and finds B through "and so on".
        QTest::newRow("AND operator") << QStringLiteral("alpha AND") << QStringList{"A", "B"};
        // NOT excludes nothing: A matches "alpha" and C matches the word "not" in its text.
        QTest::newRow("NOT operator") << QStringLiteral("NOT alpha") << QStringList{"A", "C"};
        QTest::newRow("NEAR group") << QStringLiteral("NEAR(alpha gamma, 2)") << QStringList{"A"};
        QTest::newRow("column filter") << QStringLiteral("title: gamma") << QStringList{"A"};
        // The star does not turn the word into a prefix. "alph" is looked up as a whole word,
        // which no entry contains.
        QTest::newRow("prefix star") << QStringLiteral("alph*") << QStringList();
        QTest::newRow("unbalanced parentheses") << QStringLiteral("((alpha") << QStringList{"A"};
        // The minus does not exclude either: A has "Gamma" as its title and is still found.
        QTest::newRow("caret and minus") << QStringLiteral("^alpha -gamma") << QStringList{"A"};
        QTest::newRow("punctuation only") << QStringLiteral("?!… — (\"*\")") << QStringList();
        QTest::newRow("empty") << QString() << QStringList();
    }
    void queryTextIsNeverSyntax() {
        const index::SearchIndex idx(dbPath("syntax"));
        // The function runs once for each row with a new index object, but the database file
        // stays. The flag is set only after all three submits succeeded, since a failing QVERIFY
        // returns before reaching it.
        static bool filled = false;
        if (!filled) {
            QVERIFY(!idx.submit(entry("A", QStringLiteral("Gamma"), QStringLiteral("alpha"))));
            QVERIFY(!idx.submit(entry("B", QStringLiteral("Notes"), QStringLiteral("and so on"))));
            QVERIFY(!idx.submit(entry("C", QStringLiteral("Notes"), QStringLiteral("not this one"))));
            filled = true;
        }
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        std::optional<QString> error;
        QStringList ids = found(idx, query, 8, &error);
        // Tells a query without hits from one that failed, which matters for the rows that expect
        // an empty list.
        QCOMPARE(error, std::nullopt);
        ids.sort();
        QCOMPARE(ids, expected);
    }

    void longQuery() {
        const index::SearchIndex idx(dbPath("long"));
        QVERIFY(!idx.submit(entry("A", QStringLiteral("Notes"), QStringLiteral("needle in a haystack"))));
        // 10,000 characters of distinct words and operators, the needle last.
        QString query;
        // Each round adds 15 to 17 characters, so the loop stops after 604 rounds at 9,988
        // characters, and the needle brings the query to 9,995. Being last and the only word that
        // matches, it would be lost if the query were cut short.
        for (int i = 0; query.size() < 10'000 - 20; ++i)
            query += QStringLiteral("w%1 AND ( \"NEAR ").arg(i);
        query += QStringLiteral(" needle");
        std::optional<QString> error;
        QCOMPARE(found(idx, query, 8, &error), QStringList{"A"});
        QCOMPARE(error, std::nullopt);
    }

    void matchExpressionQuotesEveryWord() {
        // Punctuation only separates words, so title:x becomes two of them. Repeats are dropped
        // regardless of case and the first spelling stays: Q3 and "q3" give one "Q3".
        QCOMPARE(index::SearchIndex::matchExpression(u"Q3 budget, \"q3\" title:x"),
                 QStringLiteral("\"Q3\" OR \"budget\" OR \"title\" OR \"x\""));
        QCOMPARE(index::SearchIndex::matchExpression(u"*** ((("), QString());
    }

    void corruptDatabase() {
        const QString path = dbPath("corrupt");
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 8192 equal bytes lack the header of an SQLite file. The size is compared again below to
        // show that the whole file was kept.
        f.write(QByteArray(8192, 'x'));
        f.close();
        const index::SearchIndex idx(path);
        // The operation that meets the damage fails and says so; the file is kept aside whole.
        const std::optional<QString> error =
            idx.submit(entry("A", QStringLiteral("t"), QStringLiteral("text")));
        QVERIFY(error);
        QVERIFY2(error->contains(u"not a database") && error->contains(u"set aside"), qPrintable(*error));
        QCOMPARE(idx.setAsideCount(), 1);
        const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                      .entryList({QStringLiteral("index.unreadable-*.sqlite")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(QFileInfo(QFileInfo(path).absolutePath() + u'/' + aside.first()).size(), 8192);
        // The next one starts a new database.
        QCOMPARE(idx.submit(entry("A", QStringLiteral("t"), QStringLiteral("text"))), std::nullopt);
        QCOMPARE(found(idx, QStringLiteral("text")), QStringList{QStringLiteral("A")});

        // A query meeting a damaged file fails the same way.
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(suffix));
        // The database and its two side files were just removed, so this creates a new damaged
        // file at the same path. idx is still the object that worked with the good database, and
        // it has to notice the change.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'y'));
        f.close();
        std::optional<QString> queryError;
        found(idx, QStringLiteral("text"), 8, &queryError);
        QVERIFY(queryError && queryError->contains(u"set aside"));
        // The count runs on over the life of the index object: one file from the submit, one from
        // this query.
        QCOMPARE(idx.setAsideCount(), 2);
        // The failing query leaves the path empty and does not start a new database itself.
        QVERIFY(!QFileInfo::exists(path));
    }

    void unwritableLocation() {
        // The database path is taken by a folder, and the index folder by a file.
        QDir().mkpath(dbPath("folder-in-the-way"));
        std::optional<QString> error =
            index::SearchIndex(dbPath("folder-in-the-way")).submit(entry("A", {}, QStringLiteral("x")));
        QVERIFY(error);
        // A plain file cannot contain anything, so no folder can be made at this path for the
        // database.
        const QString fileInTheWay = m_dir.path() + QStringLiteral("/file-in-the-way");
        QFile f(fileInTheWay);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        error = index::SearchIndex(fileInTheWay + QStringLiteral("/index.sqlite"))
                    .submit(entry("A", {}, QStringLiteral("x")));
        QVERIFY(error);
        QVERIFY2(error->contains(u"could not be created"), qPrintable(*error));
    }

    void lockedDatabase() {
        const index::SearchIndex idx(dbPath("locked"), 200ms);
        QVERIFY(!idx.submit(entry("A", QStringLiteral("t"), QStringLiteral("text"))));
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(idx.databasePath()).constData(), &other), SQLITE_OK);
        // Takes the write lock at once and holds it until the ROLLBACK below, as another program
        // writing to the same file would.
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        const std::optional<QString> error =
            idx.submit(entry("B", QStringLiteral("t"), QStringLiteral("text")));
        QVERIFY(error);
        QVERIFY2(error->contains(u"locked"), qPrintable(*error));
        // Readers go on while the writer holds the lock (WAL).
        QCOMPARE(found(idx, QStringLiteral("text")), QStringList{"A"});
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QCOMPARE(idx.submit(entry("B", QStringLiteral("t"), QStringLiteral("text"))), std::nullopt);
    }

    void replacedDatabaseFileIsReopened() {
        const index::SearchIndex idx(dbPath("replaced"));
        QVERIFY(!idx.submit(entry("A", QStringLiteral("t"), QStringLiteral("first"))));
        QCOMPARE(found(idx, QStringLiteral("first")), QStringList{"A"});
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(idx.databasePath() + QLatin1String(suffix));
        // On systems where an open file can be deleted, an old connection could go on reading the
        // removed data. The empty result shows that the index does not answer from it.
        QCOMPARE(found(idx, QStringLiteral("first")), QStringList());
        QVERIFY(!idx.submit(entry("B", QStringLiteral("t"), QStringLiteral("second"))));
        QCOMPARE(found(idx, QStringLiteral("first second")), QStringList{"B"});
    }
};

// The test class is defined in this source file, so main() reaches it through this function and
// combines the result with that of the document text tests.
int runSearchIndexTests(int argc, char** argv) {
    return runTests<TestSearchIndex>(argc, argv);
}

#include "tst_searchindex.moc"
