/*
 * Checks the way from a stored document to searchable text: reading text and PDF files, splitting
 * text into words, finding words in it and cutting it by user-perceived characters. The first
 * class feeds strings straight to the search and cutting functions, while the second writes files
 * to a temporary folder and reads them back, whole or as a prefix. Many expected values are
 * offsets in UTF-16 code units, so one letter may count as two. Failures to read come back as an
 * optional error beside the text, and for PDFs an unreadable file counts as one without text
 * rather than as an error.
 */
#include "platform/pdf/documenttext.h"
#include "platform/text/graphemes.h"
#include "platform/text/textsearch.h"

#include "pdffixtures.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace vellicor;

// Word runs, case-insensitive matching and cuts by user-perceived characters.
class TestTextSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void letterNumberRuns_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("runs");
        QTest::newRow("ascii") << QStringLiteral("Q3 budget, 2024!") << QStringList{"Q3", "budget", "2024"};
        QTest::newRow("punctuation only") << QStringLiteral("?!… — (*)") << QStringList();
        QTest::newRow("apostrophe splits") << QStringLiteral("l'été") << QStringList{"l", "été"};
        // The accent U+0301 is a mark, neither letter nor number, so a split by those two classes
        // alone would cut it off its "e".
        QTest::newRow("combining mark stays in its letter")
            << QStringLiteral("cafe\u0301 au lait") << QStringList{"cafe\u0301", "au", "lait"};
        // The Arabic comma separates, while the Arabic-Indic digits and the single-character Roman
        // numeral count as numbers.
        QTest::newRow("other scripts and numbers")
            << QStringLiteral("日本語テキスト،٣٤ Ⅻ") << QStringList{"日本語テキスト", "٣٤", "Ⅻ"};
        // The thumb and its skin tone are two code points in four code units; together they are
        // one gap and leave no empty run between the words.
        QTest::newRow("emoji is a separator") << QStringLiteral("go👍🏽now") << QStringList{"go", "now"};
        QTest::newRow("underscore and hyphen")
            << QStringLiteral("snake_case-word") << QStringList{"snake", "case", "word"};
    }
    void letterNumberRuns() {
        QFETCH(QString, text);
        QFETCH(QStringList, runs);
        QCOMPARE(text::letterNumberRuns(text), runs);
    }

    void findCaseInsensitive_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("word");
        QTest::addColumn<qsizetype>("at");
        QTest::newRow("ascii") << QStringLiteral("The Budget") << QStringLiteral("budget") << qsizetype(4);
        QTest::newRow("missing") << QStringLiteral("The Budget") << QStringLiteral("plan") << qsizetype(-1);
        // Folding makes ß two letters: offsets after it still point into the original text.
        QTest::newRow("after a folded expansion")
            << QStringLiteral("Straße PLAN") << QStringLiteral("plan") << qsizetype(7);
        // Both sides fold to "strasse", so a word of six letters matches seven in the text. The
        // length of a match can therefore not be taken from the word.
        QTest::newRow("expansion matches")
            << QStringLiteral("die STRASSE") << QStringLiteral("straße") << qsizetype(4);
        // The two mathematical letters lie outside the BMP and take two units each: 2 + 2 + 1 for
        // the space gives 5. Counting code points would give 3.
        QTest::newRow("astral letters before")
            << QStringLiteral("𝐀𝐁 Ωmega") << QStringLiteral("ωMEGA") << qsizetype(5);
    }
    void findCaseInsensitive() {
        QFETCH(QString, text);
        QFETCH(QString, word);
        QFETCH(qsizetype, at);
        // No match is an empty optional, turned into -1 here so that one column can hold both
        // outcomes.
        QCOMPARE(text::findCaseInsensitive(text, word).value_or(-1), at);
    }

    void localizedContainment_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("term");
        QTest::addColumn<bool>("contained");
        QTest::newRow("case") << QStringLiteral("Annual REPORT") << QStringLiteral("report") << true;
        QTest::newRow("sharp s") << QStringLiteral("Hauptstraße 5") << QStringLiteral("strasse") << true;
        QTest::newRow("accents count") << QStringLiteral("résumé") << QStringLiteral("resume") << false;
        // The two spellings are canonically equivalent, so they have to match although their code
        // units differ.
        QTest::newRow("composed and decomposed")
            << QStringLiteral("re\u0301sume\u0301") << QStringLiteral("résumé") << true;
        QTest::newRow("inside a word")
            << QStringLiteral("superbudgetary") << QStringLiteral("budget") << true;
        // The letters c-a-f-e are all there, but the match would end between the "e" and its
        // accent and so split a user-perceived character.
        QTest::newRow("not across a combining mark")
            << QStringLiteral("cafe\u0301") << QStringLiteral("cafe") << false;
        QTest::newRow("absent") << QStringLiteral("nothing here") << QStringLiteral("budget") << false;
        // U+0001 carries no weight in collation, so it does not interrupt the word.
        QTest::newRow("ignorable control inside")
            << QStringLiteral("bud\u0001get") << QStringLiteral("budget") << true;
    }
    void localizedContainment() {
        QFETCH(QString, text);
        QFETCH(QString, term);
        QFETCH(bool, contained);
        const text::LocalizedMatcher m(term, "en_US");
        QCOMPARE(m.isContainedIn(text), contained);
    }

    void localeContractions() {
        // In Czech "ch" is one letter, so "c" does not occur in "chata"; in English it does.
        QVERIFY(!text::LocalizedMatcher(u"c", "cs_CZ").isContainedIn(u"chata"));
        QVERIFY(text::LocalizedMatcher(u"c", "en_US").isContainedIn(u"chata"));
        // The contraction works as a search term too, and the capital "CH" still counts as the
        // same letter.
        QVERIFY(text::LocalizedMatcher(u"ch", "cs_CZ").isContainedIn(u"CHATA"));
    }

    // The byte search behind the scan of plain ASCII text: every offset the sixteen-byte steps can
    // put a match at, the tail after them, and the bytes it must refuse or tell apart.
    void asciiWordFinder_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<int>("at");
        // Forty bytes are more than two steps of sixteen, so text that follows a match, or comes
        // before one, fills whole steps. The words in all rows are in lower case; the text varies.
        const QByteArray filler(40, '.');
        // 0 and 16 begin a step, 15 and 31 are the last byte of one, 17 and 33 lie just past a
        // start. At 15 the six letters of the word run across the border between two steps.
        for (int at : {0, 1, 15, 16, 17, 31, 33})
            QTest::addRow("at %d", at) << filler.left(at) + "BudGet" + filler << QByteArray("budget") << at;
        // 40 + 7 = 47 bytes, not a multiple of sixteen, so the last letters lie past the final
        // whole step.
        QTest::newRow("ends the text") << filler + "kumQUAT" << QByteArray("kumquat") << 40;
        QTest::newRow("first of two") << filler + "plan" + filler + "PLAN" << QByteArray("plan") << 40;
        QTest::newRow("digits") << QByteArray("Q3 2024 report") << QByteArray("2024") << 3;
        QTest::newRow("one letter") << filler + "x" << QByteArray("x") << 40;
        // 0x15 with the 0x20 bit set is "5": a candidate that the check of every byte rules out.
        QTest::newRow("bytes that only look alike") << filler + "\x15x\x15 5x5" << QByteArray("5x5") << 44;
        // The sizes are unsigned: 4 - 8 would wrap around to a huge number of places to try, so a
        // word longer than the text has to be turned away before any such subtraction.
        QTest::newRow("longer than the text") << QByteArray("plan") << QByteArray("planning") << -1;
        QTest::newRow("absent") << filler + filler << QByteArray("budget") << -1;
    }
    void asciiWordFinder() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, word);
        QFETCH(int, at);
        const std::optional<std::size_t> found =
            text::AsciiWordFinder(word).find(text.constData(), std::size_t(text.size()));
        QCOMPARE(found ? int(*found) : -1, at);
    }

    void plainAscii() {
        // The piece has 35 bytes, so five of them make 175: two steps of 64 and a tail of 47. Of
        // the two places tried below, 3 is in the first step and 173 in the tail.
        const QByteArray plain = QByteArray("Tabs\t, lines\r\n and ~ all printable.").repeated(5);
        QVERIFY(text::isPlainAscii(plain.constData(), std::size_t(plain.size())));
        // Each refused byte, at a place the 64-byte steps reach and one only the tail does.
        for (const char bad : {'\0', '\x01', '\x7f', '\x80', '\xc3', '\xff', '\x1b'}) {
            for (qsizetype at : {qsizetype(3), plain.size() - 2}) {
                // A new copy for each case keeps a single bad byte in the text; an earlier one
                // left in place would hide a miss of the later.
                QByteArray s = plain;
                s[at] = bad;
                QVERIFY2(!text::isPlainAscii(s.constData(), std::size_t(s.size())),
                         qPrintable(QStringLiteral("byte %1 at %2").arg(int(uchar(bad))).arg(at)));
            }
        }
    }

    void graphemeOffsetBefore() {
        // "ab" takes units 0 and 1, the three accented letters 2 to 7 with two units each, and "c"
        // is at 8. Going two clusters back from 8 therefore gives 8 - 4 = 4.
        const QString s = QStringLiteral("ab") + QStringLiteral("e\u0301").repeated(3) + QStringLiteral("cd");
        QCOMPARE(text::graphemeOffsetBefore(s, 8, 2), 4);  // "c" -> two clusters back
        QCOMPARE(text::graphemeOffsetBefore(s, 8, 10), 0); // fewer precede: the start
        QCOMPARE(text::graphemeOffsetBefore(s, 3, 0), 2);  // inside a cluster: its start
        QCOMPARE(text::graphemeOffsetBefore(u"plain text", 6, 3), 3);
    }
};

// Reading stored documents as text.
class TestDocumentText : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Writing a name again replaces the old content, which the tests with big.txt and cut.pdf use.
    // The path is empty when the file cannot be opened.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString p = m_dir.filePath(name);
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(bytes);
        return p;
    }

private Q_SLOTS:
    void utf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QByteArray("hello\nworld") << true;
        QTest::newRow("multibyte") << QByteArray("gr\xc3\xbc\xc3\x9f \xf0\x9f\x91\x8d") << true;
        // The invalid rows each break another rule: a lead byte with nothing after it, a two-byte
        // form of "/" that needs one byte, an encoded surrogate (U+D800), and a three-byte
        // character that stops after two.
        QTest::newRow("latin-1") << QByteArray("caf\xe9") << false;
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("cut off at the end") << QByteArray("ok \xe2\x82") << false;
        // The length is given because the data holds zero bytes, at which an array built from the
        // pointer alone would end.
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe", 18) << false;
    }
    void utf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const QString path = write(QStringLiteral("t.txt"), bytes);
        const doctext::TextResult whole = doctext::readText(path);
        // 100 is more than any row holds, so the prefix has to equal the whole text and both
        // readers must agree on what is valid.
        const doctext::TextPrefix prefix = doctext::readTextPrefix(path, 100);
        QCOMPARE(!whole.error, valid);
        QCOMPARE(!prefix.error, valid);
        if (valid) {
            QCOMPARE(whole.text, QString::fromUtf8(bytes));
            QCOMPARE(prefix.text, whole.text);
        } else {
            QVERIFY2(whole.error->contains(u"not UTF-8"), qPrintable(*whole.error));
        }
    }

    void prefixOfLargeText() {
        // A two-unit cluster sits across the 1 MiB read boundary; invalid bytes come much later.
        QByteArray bytes(1 << 20, ' ');
        // The last byte of the first MiB opens an "é" and its second byte opens the next MiB. A
        // reader that judged each block by itself would call this valid text broken, so the
        // unfinished character has to be carried over.
        bytes[(1 << 20) - 1] = '\xc3';
        bytes += "\xa9" + QByteArray(3 << 20, 'x');
        const QString path = write(QStringLiteral("big.txt"), bytes);
        doctext::TextPrefix p = doctext::readTextPrefix(path, 1000);
        QCOMPARE(p.error, std::nullopt);
        QCOMPARE(p.text, QString(1000, u' '));
        QVERIFY(!p.blank); // the visible text lies past the kept prefix
        // The same file again with one invalid byte at its very end, about 3 MiB after the
        // thousand characters that are kept. A reader that stopped once it had its prefix would
        // miss it.
        write(QStringLiteral("big.txt"), bytes + "\xff");
        p = doctext::readTextPrefix(path, 1000);
        QVERIFY(p.error); // checked to the end
    }

    void prefixCountsClusters() {
        // 700 clusters are 1400 code units and 2100 bytes. The limit of 600 must keep 1200 units;
        // counted in units it would keep 300 letters.
        const QString s = QStringLiteral("e\u0301").repeated(700);
        const doctext::TextPrefix p = doctext::readTextPrefix(write(QStringLiteral("c.md"), s.toUtf8()), 600);
        QCOMPARE(p.text, QStringLiteral("e\u0301").repeated(600));
    }

    void blank() {
        // The no-break space and the ideographic space lie outside ASCII, so blankness has to be
        // judged on decoded characters, not on bytes.
        QVERIFY(doctext::readTextPrefix(write(QStringLiteral("b.txt"), " \n\t\r\n\u00a0\u3000"), 100).blank);
        QVERIFY(doctext::readTextPrefix(write(QStringLiteral("e.txt"), ""), 100).blank);
        QVERIFY(!doctext::readTextPrefix(write(QStringLiteral("v.txt"), "  .  "), 100).blank);
    }

    void missingFile() {
        const doctext::TextResult r = doctext::readText(m_dir.filePath(QStringLiteral("gone.txt")));
        QVERIFY(r.error);
        QVERIFY2(r.error->contains(u"gone.txt"), qPrintable(*r.error));
    }

    void pdf() {
        // The capital ending checks that a PDF is known by its ending in either case; read as
        // plain text, the file would not give these words.
        const QString path = m_dir.filePath(QStringLiteral("two.PDF"));
        QVERIFY(
            pdffixtures::writePdf(path, pdffixtures::textPages({"First page words", "Second page words"})));
        const QString text = doctext::readText(path).text;
        QVERIFY2(text.contains(u"First page words") && text.contains(u"Second page words"), qPrintable(text));
        QVERIFY(text.indexOf(u"First") < text.indexOf(u"Second"));
        // Five characters give exactly the first word, so no space or line break may come before
        // the text of the first page.
        QCOMPARE(doctext::readTextPrefix(path, 5).text, QStringLiteral("First"));
    }

    void pdfWithoutText_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("image only") << "image";
        QTest::newRow("encrypted") << "encrypted";
        QTest::newRow("not a pdf") << "garbage";
        QTest::newRow("empty") << "empty";
        // Nothing is written for this kind. A missing .pdf gives empty text without an error,
        // while missingFile expects an error for a .txt; callers cannot tell a lost PDF from one
        // without text.
        QTest::newRow("missing") << "missing";
    }
    void pdfWithoutText() {
        QFETCH(QString, kind);
        const QString path = m_dir.filePath(kind + QStringLiteral(".pdf"));
        if (kind == u"image")
            QVERIFY(pdffixtures::writePdf(path, pdffixtures::imageOnlyPage()));
        else if (kind == u"encrypted")
            QVERIFY(
                pdffixtures::writePdf(path, pdffixtures::textPages({"Secret words"}), QStringLiteral("pw")));
        else if (kind == u"garbage")
            write(kind + QStringLiteral(".pdf"), QByteArray("%PDF-1.4\n") + QByteArray(4096, '\x9c'));
        else if (kind == u"empty")
            write(kind + QStringLiteral(".pdf"), QByteArray());
        const doctext::TextResult r = doctext::readText(path);
        QCOMPARE(r.error, std::nullopt);
        // Asks for no visible text rather than an empty string, as a page without words may still
        // yield spaces or line breaks.
        QVERIFY2(!doctext::hasVisibleText(r.text), qPrintable(r.text));
        QVERIFY(doctext::readTextPrefix(path, 100).blank);
    }

    void truncatedPdfDoesNotCrash() {
        const QString path = m_dir.filePath(QStringLiteral("whole.pdf"));
        QStringList pages;
        for (int i = 0; i < 20; ++i)
            pages << QStringLiteral("Page %1 text").arg(i);
        QVERIFY(pdffixtures::writePdf(path, pdffixtures::textPages(pages)));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // 16 bytes keep little more than the header, a third and a half stop among the objects,
        // and 40 bytes short of the end loses the closing part that points to the cross-reference
        // table.
        for (int cut : {16, int(bytes.size() / 3), int(bytes.size() / 2), int(bytes.size()) - 40}) {
            const QString cutPath = write(QStringLiteral("cut.pdf"), bytes.left(cut));
            const doctext::TextResult r = doctext::readText(cutPath);
            QCOMPARE(r.error, std::nullopt); // some text or none, never a failure
        }
    }
};

// A plain function rather than a main, so another test program can run these suites and combine
// the result with its own.
int runDocumentTextTests(int argc, char** argv) {
    return runTests<TestTextSearch, TestDocumentText>(argc, argv);
}

#include "tst_documenttext.moc"
