/*
 * Checks the small platform helpers that other code builds on: counting and cutting text by
 * user-perceived characters, deriving a locale name from the environment, replacing and setting
 * aside files, parsing UUIDs and writing JSON strings. Each class calls its helpers directly and
 * compares the result with fixed values; the file tests use a temporary folder of their own and
 * also look for stray files. The file functions return an optional error, so a negated call in a
 * check means success. The locale test changes environment variables of the whole process, so it
 * has to run without others reading them at the same time.
 */
#include "platform/json/jsonwriter.h"
#include "platform/paths.h"
#include "platform/storage/filestore.h"
#include "platform/text/graphemes.h"
#include "platform/text/userlocale.h"

#include "testsupport.h"

using namespace vellicor;

class GraphemeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countsAndCutsUserPerceivedCharacters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        const QString family = QStringLiteral("👨‍👩‍👧"); // one cluster, 8 code units
        // A flag is a pair of regional indicators, four code units in all. Three flags in a row
        // are six indicators with nothing between them, so a cut from the end also has to know
        // where the pairs begin.
        const QString flag = QStringLiteral("🇩🇪");
        const QString eAcute = QStringLiteral("e\u0301"); // e + combining acute
        QTest::newRow("ascii") << QStringLiteral("hello") << 5 << 2 << QStringLiteral("he")
                               << QStringLiteral("lo");
        // Asking for more than there is gives the whole text, from either side.
        QTest::newRow("shorter than n")
            << QStringLiteral("hi") << 2 << 10 << QStringLiteral("hi") << QStringLiteral("hi");
        QTest::newRow("empty") << QString() << 0 << 3 << QString() << QString();
        QTest::newRow("zero") << QStringLiteral("abc") << 3 << 0 << QString() << QString();
        QTest::newRow("emoji family") << family + QStringLiteral("ab") + family << 4 << 1 << family << family;
        QTest::newRow("flags") << flag + flag + flag << 3 << 2 << flag + flag << flag + flag;
        QTest::newRow("combining") << eAcute + QStringLiteral("x") + eAcute << 3 << 1 << eAcute << eAcute;
        // The line break is two code units but one cluster. "a\r\nb" thus counts 3, and a cut of
        // two from either side keeps the break whole.
        QTest::newRow("CRLF is one") << QStringLiteral("a\r\nb") << 3 << 2 << QStringLiteral("a\r\n")
                                     << QStringLiteral("\r\nb");
    }

    void countsAndCutsUserPerceivedCharacters() {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(int, n);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QCOMPARE(text::graphemeCount(text), count);
        QCOMPARE(text::firstGraphemes(text, n), first);
        QCOMPARE(text::lastGraphemes(text, n), last);
    }

    void localeIDFromEnvironment_data() {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("LANG") << QByteArray() << QByteArray("de_DE.UTF-8") << QByteArray("de_DE");
        QTest::newRow("LC_ALL wins") << QByteArray("fr_FR.UTF-8") << QByteArray("de_DE.UTF-8")
                                     << QByteArray("fr_FR");
        QTest::newRow("currency modifier dropped")
            << QByteArray() << QByteArray("de_DE.UTF-8@euro") << QByteArray("de_DE");
        // The script goes between language and territory, not to the end where the modifier stood:
        // sr_RS with @latin becomes sr_Latn_RS.
        QTest::newRow("script modifier")
            << QByteArray() << QByteArray("sr_RS.UTF-8@latin") << QByteArray("sr_Latn_RS");
        QTest::newRow("script without territory")
            << QByteArray("uz@cyrillic") << QByteArray() << QByteArray("uz_Cyrl");
        // Unlike a script, a variant comes last and in capitals.
        QTest::newRow("variant modifier")
            << QByteArray() << QByteArray("ca_ES.UTF-8@valencia") << QByteArray("ca_ES_VALENCIA");
        QTest::newRow("C") << QByteArray() << QByteArray("C") << QByteArray("en_US_POSIX");
    }

    void localeIDFromEnvironment() {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lang);
        QFETCH(QByteArray, expected);
        const QByteArray savedLang = qgetenv("LANG");
        // An empty value in a row stands for a variable that is not set.
        lcAll.isEmpty() ? qunsetenv("LC_ALL") : qputenv("LC_ALL", lcAll);
        // In the POSIX order LC_TIME comes after LC_ALL and before LANG. A value from the tester's
        // own session would win over the LANG set below.
        qunsetenv("LC_TIME");
        qputenv("LANG", lang);
        QCOMPARE(text::userLocaleID("LC_TIME"), expected);
        qunsetenv("LC_ALL");
        qputenv("LANG", savedLang);
    }
};

class FileStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void atomicWriteReplacesWholeAndLeavesNoTemporaries() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.json"));
        QVERIFY(!filestore::writeAtomically(path, "old"));
        QVERIFY(!filestore::writeAtomically(path, "new content"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new content"));
        // Hidden files are listed too, since a temporary file with a leading dot would otherwise
        // stay unseen.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("f.json")});
    }

    void failedWriteKeepsWhatWasThere() {
        QTemporaryDir dir;
        // The target is a folder: the write cannot replace it, whoever runs the test.
        const QString path = dir.filePath(QStringLiteral("taken"));
        // The folder is not empty, so a rename over it fails even with full rights; a test based
        // on file permissions would not fail for root.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        const std::optional<QString> error = filestore::writeAtomically(path, "x");
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("taken")), qPrintable(*error));
        QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
        // The list holds files alone, so the folder itself does not count; what must be gone is
        // the temporary file of the failed write.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void setAsideNeverOverwrites() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("conversations.json"));
        // Each turn writes to the same path again, which works as a test because setAside has
        // moved the earlier file away.
        for (const QByteArray& content : {QByteArray("one"), QByteArray("two")}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
            // Closed before the move, so the content has been written out and no open handle holds
            // the file.
            f.close();
            QVERIFY(!filestore::setAside(path));
        }
        const QStringList aside = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(aside.size(), 2); // same second: the second one gets a counter
        // The counter is optional in the pattern because the clock may reach the next second
        // between the two calls, and then neither name needs one.
        for (const QString& name : aside)
            QVERIFY2(QRegularExpression(
                         QStringLiteral("^conversations\\.unreadable-\\d{8}T\\d{6}(-\\d+)?\\.json$"))
                         .match(name)
                         .hasMatch(),
                     qPrintable(name));
        QVERIFY(!filestore::setAside(path)); // nothing there: nothing to do
    }

    void uuidText() {
        QUuid id;
        QVERIFY(json::parseUuid("0f8fad5b-d9cb-469f-a165-70867728950e", &id));
        QCOMPARE(json::uuidText(id), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        // The null UUID is valid input. Callers have to go by the returned bool, as isNull()
        // cannot tell this value from a failure.
        QVERIFY(json::parseUuid("00000000-0000-0000-0000-000000000000", &id));
        QVERIFY(id.isNull());
        // In order: nothing, one digit short, an x where the first hyphen belongs, braces around a
        // valid UUID, and a g among the hex digits. QUuid's own parser takes the braces, so the
        // stricter rule is the helper's.
        for (const char* bad :
             {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bxd9cb-469f-a165-70867728950e",
              "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0g8fad5b-d9cb-469f-a165-70867728950e"})
            QVERIFY2(!json::parseUuid(bad, &id), bad);
    }
};

class JsonWriterTest : public QObject {
    Q_OBJECT

    static QByteArray written(const QString& s) {
        // The writer appends to this string through a reference, so the string has to outlive it;
        // the temporary writer is gone before the result is copied.
        std::string out;
        json::Writer(out).string(QStringView(s));
        return QByteArray::fromStdString(out);
    }

    // Pieces of text and how each is written inside a JSON string.
    static QList<std::pair<QString, QByteArray>> pieces() {
        // Builds text from raw code units, so a zero unit and lone surrogates get in unchanged.
        // QString copies the units during the call, while the list's storage still exists.
        const auto units = [](std::initializer_list<char16_t> u) {
            return QString(reinterpret_cast<const QChar*>(u.begin()), qsizetype(u.size()));
        };
        // A surrogate without its partner becomes U+FFFD, written EF BF BD. In D800 D800 DC00 the
        // first half is alone and the other two form U+10000, so a writer must not drop the second
        // when it gives up on the first. DC00 D800 is the wrong order and gives two replacements.
        // Control characters without a short form use four capital hex digits, while 0x7F stays as
        // it is.
        return {
            {QStringLiteral("\""), "\\\""},
            {QStringLiteral("\\"), "\\\\"},
            {QStringLiteral("\b\f\n\r\t"), "\\b\\f\\n\\r\\t"},
            {units({0x00, 0x01, 0x1F}), "\\u0000\\u0001\\u001F"},
            {units({0x7F, 0x20, u'~'}), "\x7F ~"},
            {units({0xE9}), "\xC3\xA9"},                           // é
            {units({0x7FF, 0x800}), "\xDF\xBF\xE0\xA0\x80"},       // either side of 2 bytes
            {units({0x2014, 0xFFFF}), "\xE2\x80\x94\xEF\xBF\xBF"}, // —, the last BMP unit
            {units({0xD83D, 0xDC4D}), "\xF0\x9F\x91\x8D"},         // 👍, a surrogate pair
            {units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},         // U+10FFFF
            {units({0xD800}), "\xEF\xBF\xBD"},                     // a lone high surrogate
            {units({0xDC00}), "\xEF\xBF\xBD"},                     // a lone low one
            {units({0xD800, 0xD800, 0xDC00}), "\xEF\xBF\xBD\xF0\x90\x80\x80"},
            {units({0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
            {units({0xE9, u'"', 0x2014, u'x'}), "\xC3\xA9\\\"\xE2\x80\x94x"}, // non-ASCII then ASCII
        };
    }

private Q_SLOTS:
    void writesStringsAsEscapedUtf8() {
        QCOMPARE(written(QString()), QByteArray("\"\""));
        QCOMPARE(written(QStringLiteral("plain text")), QByteArray("\"plain text\""));
        // Each piece alone, and at every place in plain text around the 16-unit runs the writer
        // takes at once and the 2,048-unit pieces it converts at a time (a surrogate pair or a lone
        // half straddling their ends).
        QList<int> offsets;
        for (int k = 0; k <= 40; ++k)
            offsets << k;
        // 18 units before the 2,048 mark to 12 after it, so both the 16-unit run that leads up to
        // the border and the first units past it are covered.
        for (int k = 2030; k <= 2060; ++k)
            offsets << k;
        for (const auto& [text, bytes] : pieces()) {
            QCOMPARE(written(text), "\"" + bytes + "\"");
            for (int before : offsets) {
                // Gives 1 to 37 units: 37 for before = 0, 1 for 36, and 37 again for 37. It is
                // never zero, so plain text follows each piece, and its length shifts against the
                // runs.
                const int after = 37 - before % 37;
                const QString s = QString(before, u'a') + text + QString(after, u'b');
                const QByteArray expected =
                    "\"" + QByteArray(before, 'a') + bytes + QByteArray(after, 'b') + "\"";
                // Compared with == so that the message can give the offset, which a failed
                // QCOMPARE of two long strings would not show.
                QVERIFY2(written(s) == expected, qPrintable(QStringLiteral("%1 units before").arg(before)));
            }
        }
        // All of them in one long text, and the text twice: the output does not depend on what
        // came before.
        QString all;
        QByteArray allBytes;
        for (const auto& [text, bytes] : pieces()) {
            // The dots also keep neighbours apart: the piece with the lone D800 comes right before
            // the one with DC00, and joined they would form a valid pair instead of two
            // replacements.
            all += QString(5, u'.') + text;
            allBytes += QByteArray(5, '.') + bytes;
        }
        QCOMPARE(written(all + all), "\"" + allBytes + allBytes + "\"");
    }
};

VELLICOR_TEST_MAIN(QCoreApplication, GraphemeTest, FileStoreTest, JsonWriterTest)
#include "tst_platform.moc"
