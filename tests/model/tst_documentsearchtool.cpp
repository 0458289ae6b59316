/*
 * Checks how a search phrase becomes a text of at most three document excerpts. Library keeps
 * stored files, a list of documents and a search index in one temporary folder, and its call()
 * sends a query through a newly built DocumentSearchTool. The index answers first; the stored
 * files are scanned when it gives no hit, so a test reaches the scan by adding documents without
 * an index entry. The later tests go below the tool, to the code that picks the anchor, cuts the
 * excerpt and reads files in pieces. There the answer worked out from the whole text is the
 * measure for each faster or piecewise way.
 */
#include "model/documentscan.h"
#include "model/documentscanfile.h"
#include "model/documentsearchtool.h"
#include "model/modelerror.h"
#include "platform/index/searchindex.h"
#include "platform/json/jsonwriter.h"
#include "platform/text/graphemes.h"
#include "platform/text/textsearch.h"

#include "pdffixtures.h"
#include "testsupport.h"
#include "textpieces.h"

#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace vellicor;

namespace {

// Documents stored in a folder, each with or without an index entry.
class Library {
public:
    // The index file lies in the same temporary folder as the documents, so each Library starts
    // with an empty index of its own.
    Library()
        : m_index(std::make_shared<index::SearchIndex>(m_dir.filePath(QStringLiteral("index.sqlite")))) {}

    // Stores the bytes under a new UUID plus the extension, so the display name never becomes a
    // path and two documents may share one. An omitted title is indexed as the name, so this
    // method cannot make an entry without a title; a test that needs one passes indexed = false
    // and calls submit() itself.
    ImportedDocument add(const QString& name, const QByteArray& bytes, bool indexed = true,
                         std::optional<QString> title = {},
                         const QString& extension = QStringLiteral("txt")) {
        ImportedDocument d{QUuid::createUuid(), name, json::uuidText(QUuid::createUuid()) + u'.' + extension,
                           Timestamp::now()};
        writeFile(d.filename, bytes);
        if (indexed)
            submit(json::uuidText(d.id), title ? title : std::optional(name), QString::fromUtf8(bytes));
        m_documents << d;
        return d;
    }
    // Puts an entry in the index without touching the files or the document list, so a test can
    // index an id the tool has never heard of. A value that tests true from the index means
    // failure. QVERIFY in a helper only leaves the helper: the test is marked as failed but its
    // next lines still run.
    void submit(const QString& id, std::optional<QString> title, const QString& text) const {
        QVERIFY(!m_index->submit({id, QStringLiteral("app.vellicor.Vellicor.documents"),
                                  QStringLiteral("text/plain"), std::move(title), text, text.left(600)}));
    }
    // Writes directly under the given name and adds nothing to the document list. The file is
    // flushed and closed when f goes out of scope, so a reader that opens it after the return sees
    // all the bytes.
    void writeFile(const QString& name, const QByteArray& bytes) const {
        QFile f(m_dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    [[nodiscard]] QString path(const QString& name) const { return m_dir.filePath(name); }
    // Mutable, so that a test can change a stored entry; the ImportedDocument that add() returns
    // is a copy, and changing it alone has no effect on the tool.
    QList<ImportedDocument>& documents() { return m_documents; }
    [[nodiscard]] const std::shared_ptr<index::SearchIndex>& searchIndex() const { return m_index; }

    // Built anew on each use from the list as it stands, so changes made through documents()
    // before a call are seen by that call.
    [[nodiscard]] DocumentSearchTool tool() const { return {m_documents, m_dir.path(), m_index}; }
    [[nodiscard]] QString call(const QString& query) const {
        return tool().call(DocumentSearchTool::Arguments{query});
    }

private:
    // Must stay declared before m_index: the constructor builds the index path from this folder,
    // and members are initialised in the order of declaration. Destruction runs the other way, so
    // the Library lets go of the index before the folder is removed.
    QTemporaryDir m_dir;
    std::shared_ptr<index::SearchIndex> m_index;
    QList<ImportedDocument> m_documents;
};

// The expected text of one hit, written out here and not taken from formatHits, so a change of the
// format makes the tests fail. Several hits are joined by an empty line.
QString block(const QString& title, const QString& excerpt) {
    return QStringLiteral("Document: ") + title + QStringLiteral("\nExcerpt: ") + excerpt;
}

} // namespace

// Runs the tool as a whole: its schema and arguments, the index stage, the scan stage that follows
// when the index has no hit, and the failure of the index.
class TestDocumentSearchTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void identityAndArguments() {
        Library lib;
        const DocumentSearchTool tool = lib.tool();
        QCOMPARE(tool.name(), QStringLiteral("searchDocuments"));
        QCOMPARE(tool.description(),
                 QStringLiteral("Search the user's imported local documents for relevant "
                                "information. Use this to answer questions about a document."));
        const GenerationSchema schema = tool.parameters();
        QCOMPARE(schema.description, std::nullopt);
        QCOMPARE(schema.properties.size(), 1);
        QCOMPARE(schema.properties[0].name, QStringLiteral("query"));
        QCOMPARE(schema.properties[0].description,
                 QStringLiteral("A short search phrase with the important names and concepts"));
        QVERIFY(schema.properties[0].guides.isEmpty());

        const DocumentSearchTool::Arguments args{QStringLiteral("Q3 budget")};
        const GeneratedContent content = args.toContent();
        QCOMPARE(content.generationID, std::nullopt);
        QCOMPARE(DocumentSearchTool::Arguments::fromContent(content), args);
        // The query is the number 3 where a string is needed. QFAIL is reached only if nothing was
        // thrown, and an exception of another type is not caught here, so it fails the test too.
        try {
            (void)DocumentSearchTool::Arguments::fromContent(GeneratedContent::record({{"query", 3}}));
            QFAIL("a mistyped query was read");
        } catch (const ModelError& e) {
            QCOMPARE(e.kind(), ModelError::Kind::Conversion);
        }
        // While the arguments are still incomplete, a missing query is no error: the empty object
        // gives a partial value with no query, and the id passed in is kept.
        const GenerationID id = QUuid::createUuid();
        const auto partial =
            DocumentSearchTool::Arguments::PartiallyGenerated::fromContent({boost::json::object{}, id});
        QCOMPARE(partial.id, id);
        QCOMPARE(partial.query, std::nullopt);
        // This content has no generation id, as checked above, so the partial value has to come
        // with a non-null id of its own.
        QVERIFY(!DocumentSearchTool::Arguments::PartiallyGenerated::fromContent(content).id.isNull());
    }

    // All five documents match, but the tool gives three. How the index ranks them is not assumed:
    // the expected order is read from the index itself.
    void indexStageKeepsTheIndexOrderAndStopsAtThree() {
        Library lib;
        for (int i = 0; i < 5; ++i)
            lib.add(QStringLiteral("doc%1.txt").arg(i),
                    QStringLiteral("zebra ").repeated(i + 1).toUtf8() + "stripes");
        // An entry of a document the tool does not know, ranked first: skipped, not counted.
        lib.submit(QStringLiteral("00000000-0000-0000-0000-000000000001"), QStringLiteral("zebra zebra"),
                   QStringLiteral("zebra"));
        // The limit of 8 leaves room for all six entries, the five documents and the unknown one.
        QStringList order;
        QVERIFY(!lib.searchIndex()->query(QStringLiteral("zebra"), 8, [&](const index::Item& item) {
            order << item.title.value_or(QString());
            return true;
        }));
        // The loop below relies on this. If the unknown entry were not first, the offset of one
        // would compare the wrong titles.
        QCOMPARE(order.first(), QStringLiteral("zebra zebra"));
        const QString result = lib.call(QStringLiteral("zebra"));
        const QStringList blocks = result.split(QStringLiteral("\n\n"));
        QCOMPARE(blocks.size(), 3);
        // Block i belongs to order[i + 1]: blocks 0, 1 and 2 are the entries 1, 2 and 3, as entry
        // 0 is the unknown one. Had that entry counted towards the limit, only two blocks would
        // have come back.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(blocks[i].startsWith(QStringLiteral("Document: ") + order[i + 1] + u'\n'),
                     qPrintable(result));
    }

    void indexEntryWithoutTitle() {
        Library lib;
        // Not indexed by add(), which would have filled in the name as the title. The title of a
        // hit comes from the index entry, so the result says "Document" although the list knows
        // the name n.txt.
        const ImportedDocument d = lib.add(QStringLiteral("n.txt"), "untitled kiwi notes", false);
        lib.submit(json::uuidText(d.id), std::nullopt, QStringLiteral("untitled kiwi notes"));
        QCOMPARE(lib.call(QStringLiteral("kiwi")),
                 block(QStringLiteral("Document"), QStringLiteral("untitled kiwi notes")));
    }

    void indexStageReadsNoFile() {
        Library lib;
        const ImportedDocument d = lib.add(QStringLiteral("a.txt"), "mango in the file");
        // With the file gone, the excerpt can only come from the text held in the index.
        QFile::remove(lib.path(d.filename));
        QCOMPARE(lib.call(QStringLiteral("mango")),
                 block(QStringLiteral("a.txt"), QStringLiteral("mango in the file")));
    }

    void scanStageWhenTheIndexFindsNothing() {
        Library lib;
        // No index entries: a term in the name is enough, and with no longer word in the text the
        // excerpt starts at the text's start.
        const QByteArray longText = QByteArray("x").repeated(1500);
        lib.add(QStringLiteral("Budget-2024.txt"), longText, false);
        lib.add(QStringLiteral("other.txt"), "nothing relevant", false);
        // A term need not be a whole word: "budget" is found inside "budgetary". The name
        // plans.txt does not hold it, so this hit comes from the text alone.
        lib.add(QStringLiteral("plans.txt"), "The STRASSE budgetary plan", false);
        QCOMPARE(lib.call(QStringLiteral("budget")),
                 block(QStringLiteral("Budget-2024.txt"), QString(1000, u'x')) + QStringLiteral("\n\n") +
                     block(QStringLiteral("plans.txt"), QStringLiteral("The STRASSE budgetary plan")));
        // Containment under the user's collation, after case folding: ß meets SS.
        QCOMPARE(lib.call(QStringLiteral("Straße")),
                 block(QStringLiteral("plans.txt"), QStringLiteral("The STRASSE budgetary plan")));
    }

    void scanStageStopsAtThree() {
        Library lib;
        for (int i = 0; i < 5; ++i)
            lib.add(QStringLiteral("d%1.txt").arg(i), "a mention of quince", false);
        QCOMPARE(lib.call(QStringLiteral("quince")).split(QStringLiteral("\n\n")).size(), 3);
    }

    void scanStageReadsOnlyBareNamesAndSurvivesBadFiles() {
        Library lib;
        lib.writeFile(QStringLiteral("secret.txt"), "papaya secret");
        ImportedDocument escaping = lib.add(QStringLiteral("a.txt"), "", false);
        // path() of an empty name is the folder itself, so this becomes "../<folder>/secret.txt",
        // which leads back to the file written above. The file exists and contains the word, so
        // only the refusal of names with a path in them keeps it out of the result.
        escaping.filename =
            QStringLiteral("../") + QFileInfo(lib.path(QString())).fileName() + QStringLiteral("/secret.txt");
        lib.documents()[0] = escaping;
        // The word stands before the invalid byte, yet the file gives no hit: a text that is not
        // valid UTF-8 counts as unreadable as a whole, not up to the error.
        lib.add(QStringLiteral("b.txt"), "papaya \xff invalid", false);
        lib.add(QStringLiteral("c.pdf"), "%PDF garbage papaya", false, {}, QStringLiteral("pdf"));
        ImportedDocument gone = lib.add(QStringLiteral("d.txt"), "papaya", false);
        QFile::remove(lib.path(gone.filename));
        // None of the names contains the word, so a hit could only come from a file's content. One
        // bad file must not make the call throw either.
        QCOMPARE(lib.call(QStringLiteral("papaya")),
                 QStringLiteral("No matching imported documents were found."));
        // The names still count: the unreadable files give the empty text.
        QCOMPARE(lib.call(QStringLiteral("b")), block(QStringLiteral("b.txt"), QString()));
    }

    void scanStageReadsPdf() {
        Library lib;
        // add() is called first to get a stored name ending in .pdf; the empty file it writes is
        // then replaced by a real PDF.
        ImportedDocument d = lib.add(QStringLiteral("r.pdf"), "", false, {}, QStringLiteral("pdf"));
        QVERIFY(pdffixtures::writePdf(lib.path(d.filename), pdffixtures::textPages({"Guava yields rose"})));
        QVERIFY(lib.call(QStringLiteral("guava"))
                    .startsWith(QStringLiteral("Document: r.pdf\nExcerpt: Guava yields rose")));
    }

    // None of these may fail the call. Words such as AND or NEAR could be taken for operators of a
    // query language, but here they are ordinary words that the document lacks.
    void noHits_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("punctuation only") << QStringLiteral("?!… — (\"*\")");
        QTest::newRow("empty") << QString();
        QTest::newRow("operators only") << QStringLiteral("AND OR NOT NEAR");
        QTest::newRow("unknown word") << QStringLiteral("xylophone");
    }
    void noHits() {
        QFETCH(QString, query);
        Library lib;
        lib.add(QStringLiteral("a.txt"), "some plain text");
        QCOMPARE(lib.call(query), QStringLiteral("No matching imported documents were found."));
    }

    // Documents are read in parallel, but the hits are the first three in list order.
    void scanStageKeepsTheListOrder() {
        Library lib;
        // The documents 7, 23, 41 and 55 match. The last is a hit too many: it must be left out
        // even if its file happens to be read before the others.
        for (int i = 0; i < 60; ++i)
            lib.add(QStringLiteral("d%1.txt").arg(i),
                    (i == 7 || i == 23 || i == 41 || i == 55) ? "a quince here" : "nothing", false);
        QStringList titles;
        for (const DocumentSearchTool::Hit& hit : lib.tool().scanHits(QStringLiteral("quince")))
            titles << hit.title;
        QCOMPARE(titles, (QStringList{"d7.txt", "d23.txt", "d41.txt"}));
    }

    void longQuery() {
        Library lib;
        lib.add(QStringLiteral("a.txt"), "the needle is here");
        // The repeated part is 15 characters long, so 9,990 characters are 666 whole repeats, and
        // with " needle" the query has 9,997. Neither "NEAR" nor "title" occurs in the document,
        // so only the very last word can match: cutting the query short, or reading its quotes,
        // stars and colons as syntax, would lose the hit.
        QString query =
            QStringLiteral("(\"NEAR* title: ").repeated(700).left(9'990) + QStringLiteral(" needle");
        QVERIFY(lib.call(query).startsWith(QStringLiteral("Document: a.txt")));
    }

    void failingIndexFailsTheCall() {
        Library lib;
        // Left out of the index but holding the searched word, so a scan would find it. The call
        // must throw all the same: an index that fails is not an index without hits.
        lib.add(QStringLiteral("a.txt"), "text", false);
        QFile f(lib.searchIndex()->databasePath());
        // WriteOnly truncates the file, so what was the database is now 4,096 bytes of x, which
        // SQLite reports as not being a database.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        try {
            (void)lib.call(QStringLiteral("text"));
            QFAIL("the call did not fail");
        } catch (const ModelError& e) {
            QCOMPARE(e.kind(), ModelError::Kind::Tool);
            QVERIFY2(e.localizedDescription().contains(u"not a database"),
                     qPrintable(e.localizedDescription()));
        }
    }
};

// Tests the functions that split a query into terms, cut an excerpt and format hits, on plain
// strings without files or an index.
class TestExcerpt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void searchTerms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("terms");
        QTest::newRow("words and digits")
            << QStringLiteral("Q3 budget: 2024/25") << QStringList{"Q3", "budget", "2024", "25"};
        QTest::newRow("repeats kept") << QStringLiteral("a a") << QStringList{"a", "a"};
        QTest::newRow("punctuation only") << QStringLiteral("...!?") << QStringList();
    }
    void searchTerms() {
        QFETCH(QString, text);
        QFETCH(QStringList, terms);
        QCOMPARE(vellicor::searchTerms(text), terms);
    }

    void anchors_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("start"); // code units; the excerpt is the 1000 characters from there
        // Dots are never part of a word, so only the words put between the fillers can become the
        // anchor. In the first row "BUDGET" starts at 600 + 3 + 600 = 1203, which gives the start
        // 1003.
        const QString filler = QString(600, u'.');
        // The two-character word never anchors; the longer one does, 200 characters before it.
        QTest::newRow("Q3 budget") << filler + QStringLiteral("Q3 ") + filler + QStringLiteral("BUDGET") +
                                          filler
                                   << QStringLiteral("Q3 budget") << 600 + 3 + 600 - 200;
        QTest::newRow("short words only")
            << filler + QStringLiteral("Q3 is up") << QStringLiteral("Q3 is up") << 0;
        // A later word occurring earlier does not move the anchor.
        QTest::newRow("query order wins")
            << filler + QStringLiteral("tax") + filler + QStringLiteral("plan") + filler
            << QStringLiteral("plan tax") << 600 + 3 + 600 - 200;
        // A word that does not occur is passed over for the next one: "tax" is at 600, so the
        // excerpt starts at 400.
        QTest::newRow("first word absent")
            << filler + QStringLiteral("tax") + filler << QStringLiteral("zzz tax") << 400;
        QTest::newRow("no word occurs") << filler + filler << QStringLiteral("nothing") << 0;
        // The anchor is at 150, and 200 characters before it would be -50, so the start is held at
        // 0.
        QTest::newRow("fewer than 200 before")
            << QString(150, u'.') + QStringLiteral("plan") + QString(346, u'.') << QStringLiteral("plan")
            << 0;
    }
    void anchors() {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(int, start);
        // Slicing by code units is right only because these texts are plain ASCII, one unit to a
        // character. Where less than 1000 is left, the excerpt ends with the text: the first row
        // has 1809 characters, so 806 remain from 1003.
        QCOMPARE(excerpt(text, query), text.sliced(start).left(1000));
    }

    void countsUserPerceivedCharacters() {
        // Each "é" is two code units and one character; the flag is four units and one character.
        const QString e = QStringLiteral("e\u0301");
        const QString text = e.repeated(300) + QStringLiteral("🇩🇪word") + e.repeated(1200);
        const QString got = excerpt(text, QStringLiteral("WORD"));
        // The 200 characters before the anchor are the flag and 199 accented letters.
        QCOMPARE(got, e.repeated(199) + QStringLiteral("🇩🇪word") + e.repeated(1000 - 200 - 4));
        // 199 letters, the flag, the 4 letters of "word" and 796 more letters make 1000 characters
        // but 1998 code units, so a cut that counted units would end about halfway.
        QCOMPARE(text::graphemeCount(got), 1000);
        QCOMPARE(excerpt(u"short", u"nothing"), QStringLiteral("short"));
        QCOMPARE(excerpt(u"", u"word"), QString());
    }

    void formatting() {
        // The newline at the end of an excerpt is kept, not trimmed.
        QCOMPARE(DocumentSearchTool::formatHits({{QStringLiteral("T"), QStringLiteral("line\n")}}),
                 QStringLiteral("Document: T\nExcerpt: line\n"));
        QCOMPARE(DocumentSearchTool::formatHits({{QStringLiteral("A"), QStringLiteral("a")},
                                                 {QStringLiteral("B"), QStringLiteral("b")}}),
                 QStringLiteral("Document: A\nExcerpt: a\n\nDocument: B\nExcerpt: b"));
        QCOMPARE(DocumentSearchTool::formatHits({}),
                 QStringLiteral("No matching imported documents were found."));
    }
};

// The scan stage reads text files in pieces: whatever the cuts, it must answer as the whole text.
class TestPiecewiseScan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersAsTheWholeText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        const QString e = QStringLiteral("e\u0301");
        // Filler on both sides puts the anchor past the first 700 units, so an excerpt wrongly
        // taken from the start of the text would differ.
        const QString filler = QString(700, u'.');
        QTest::newRow("anchor far in") << filler + filler + QStringLiteral("Budget ") + filler << "Q3 budget";
        QTest::newRow("query order wins")
            << filler + QStringLiteral("tax") + filler + QStringLiteral("plan") + filler << "plan tax";
        QTest::newRow("first occurrence of two")
            << filler + QStringLiteral("plan ") + filler + QStringLiteral("PLAN") << "plan";
        QTest::newRow("short words only") << filler + filler + QStringLiteral("Q3 is up") << "Q3 is up";
        QTest::newRow("nothing occurs") << filler << "zebra";
        // Accents count: "café" does not contain "cafe", even when a cut falls before the accent.
        QTest::newRow("accent after the term")
            << QStringLiteral("the caf") + e + QStringLiteral(" menu") << "cafe";
        QTest::newRow("accent matches accent")
            << QStringLiteral("the caf") + e + QStringLiteral(" menu") << QStringLiteral("caf\u00e9");
        // Collation passes over controls and format characters, however many sit inside a match.
        QTest::newRow("ignorables inside a match")
            << QStringLiteral("....t") + QString(300, QChar(0)) + QStringLiteral("a\u00adx.") << "plan tax";
        QTest::newRow("sharp s folds") << QStringLiteral("Hauptstraße 5") << "STRASSE";
        QTest::newRow("clusters around the anchor")
            << e.repeated(300) + QStringLiteral("🇩🇪👩‍👩‍👧word") +
                   QStringLiteral("😀").repeated(1200)
            << "word";
        QTest::newRow("empty text") << QString() << "word";
    }
    void answersAsTheWholeText() {
        QFETCH(QString, text);
        QFETCH(QString, query);
        // The matchers decide whether the text is a hit, the anchor words where its excerpt
        // starts. A text can therefore be a hit and still have no anchor, as with "Q3 is up",
        // whose words are all too short.
        const auto matchers = scanMatchers(query);
        const QStringList anchors = anchorWords(query);
        const bool contains = std::any_of(matchers.begin(), matchers.end(),
                                          [&](const auto& m) { return m->isContainedIn(text); });
        const QString expected = excerpt(text, query);

        // Small sizes cut words, accents and surrogate pairs apart; the largest passes each text
        // whole. In the row with ignorables the match for "tax" spans 304 units, so keeping back
        // just a term's length between pieces would not be enough.
        for (qsizetype n : {1, 2, 3, 5, 8, 13, 64, 997, 100'000}) {
            auto pieces = [&](const std::function<bool(QStringView)>& take) {
                testing::forEachPiece(text, n, take);
            };
            // The first pass takes every piece, and its answers are read only after finish(): an
            // accent at the start of the next piece can still undo a match that looked complete.
            scan::TextScan scanned(matchers, anchors);
            pieces([&](QStringView p) {
                scanned.feed(p);
                return true;
            });
            scanned.finish();
            const QString cut = QStringLiteral("pieces of %1").arg(n);
            QVERIFY2(scanned.containsTerm() == contains, qPrintable(cut));
            // The second pass starts again from the beginning of the text, now that the anchor is
            // known. The value returned by feed() goes back to the piece loop, so it can end the
            // pass early.
            scan::ExcerptCut excerptCut(scanned.anchor());
            pieces([&](QStringView p) { return excerptCut.feed(p); });
            QVERIFY2(excerptCut.excerpt() == expected, qPrintable(cut));
        }
    }

    // A stored text file searched as bytes when it is plain ASCII answers as the Unicode path
    // does, and anything else falls back to that path.
    void byteSearchAnswersAsTheUnicodePath_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("query");
        const QByteArray dots(2000, '.');
        // CR LF is two bytes but one character. The 200 characters before "Budget" are therefore
        // 400 bytes, and the excerpt starts at byte 200 of the 600 before the word.
        QTest::newRow("anchor among CR LF")
            << QByteArray("\r\n").repeated(300) + "Budget" + QByteArray("\r\n").repeated(800) << "budget";
        QTest::newRow("anchor near the start") << "ab Budget " + dots << "budget";
        QTest::newRow("later word occurs first") << dots + "tax " + dots + "plan" + dots << "plan tax";
        QTest::newRow("a short term, no anchor") << dots + " Q3 up"
                                                 << "Q3";
        // The query is not ASCII, but its folded form is: the ligature becomes "ffl", so the term
        // is "baffle". The Kelvin sign in the next row folds to "k" in the same way.
        QTest::newRow("ligature folds to ASCII") << "the BAFFLE here " + dots << QStringLiteral("ba\uFB04e");
        QTest::newRow("Kelvin sign") << QByteArray("KELVIN scale") << QStringLiteral("\u212Aelvin");
        QTest::newRow("soft hyphen inside the term") << QByteArray("a kum\xc2\xadquat") << "kumquat";
        QTest::newRow("accented text") << QByteArray("caf\xc3\xa9 and cafe") << "cafe";
        // All bytes are below 128, yet comparing them one by one would miss the word: collation
        // ignores the control character, so "budget" does occur here.
        QTest::newRow("control byte") << QByteArray("bud\x01get") << "budget";
        QTest::newRow("not UTF-8") << QByteArray("kumquat \xff") << "kumquat";
        QTest::newRow("no hit") << dots << "kumquat";
        QTest::newRow("empty file") << QByteArray() << "kumquat";
        // An occurrence that straddles the read pieces of a large file.
        QTest::newRow("across read pieces") << QByteArray((8 << 20) - 3, 'x') + " kumquat tail"
                                            << "kumquat";
    }
    // Works out the expected answer from the whole decoded text, then asks for it with and without
    // the byte search. In the last row "kumquat" starts at byte 8,388,606, two before the 8 MiB
    // mark, so a piece that ends there splits it after "ku".
    void byteSearchAnswersAsTheUnicodePath() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, query);
        Library lib;
        lib.writeFile(QStringLiteral("f.txt"), bytes);
        const QString path = lib.path(QStringLiteral("f.txt"));
        const auto matchers = scanMatchers(query);
        const QStringList anchors = anchorWords(query);
        const std::optional<scan::AsciiQuery> ascii = scan::AsciiQuery::make(matchers, anchors);
        // Each query in the table has to yield a byte form; without one, taking the address of
        // *ascii below would be invalid.
        QVERIFY(ascii);

        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(bytes);
        // Asked only after the assignment to text, since decode() does its work when its result is
        // converted to a QString.
        const bool readable = !decoder.hasError();
        const bool contains = readable && std::any_of(matchers.begin(), matchers.end(),
                                                      [&](const auto& m) { return m->isContainedIn(text); });
        // No value means no hit, which is different from a hit with an empty excerpt, as an
        // unreadable file with a matching name gives.
        const std::optional<QString> expected = contains ? std::optional(excerpt(text, query)) : std::nullopt;
        // The second argument says whether the document's name already matched. It is false here,
        // so the content alone decides.
        QCOMPARE(scan::scanTextFile(path, false, matchers, anchors, &*ascii), expected);
        QCOMPARE(scan::scanTextFile(path, false, matchers, anchors, nullptr), expected);
        // A matching name makes a hit of any file.
        QCOMPARE(scan::scanTextFile(path, true, matchers, anchors, &*ascii).has_value(), true);
    }

    // Through the tool: a file of several read pieces, with the only occurrence near the end.
    void largeFileThroughTheTool() {
        Library library;
        QByteArray bytes;
        // Numbered lines make each stretch of the text different, so an excerpt taken from the
        // wrong place cannot pass by chance.
        for (int i = 0; bytes.size() < 3 * (1 << 20); ++i)
            bytes += "line " + QByteArray::number(i) + " of filler text\n";
        bytes += "the kumquat clause ends here\n";
        library.add(QStringLiteral("big.txt"), bytes, false);
        // The word occurs twice before the end of this file and once ahead of the invalid byte,
        // but that byte comes in the last piece. A hit found early must wait until the whole file
        // has proved readable.
        library.add(QStringLiteral("broken.txt"), bytes + "\xff kumquat", false);
        const QString whole = QString::fromUtf8(bytes);
        // The excerpt is 225 characters long: the 200 before the word and the 25 from it to the
        // end of the file.
        QCOMPARE(library.call(QStringLiteral("kumquat")),
                 block(QStringLiteral("big.txt"), excerpt(whole, QStringLiteral("kumquat"))));
    }
};

VELLICOR_TEST_MAIN(QCoreApplication, TestDocumentSearchTool, TestExcerpt, TestPiecewiseScan)
#include "tst_documentsearchtool.moc"
