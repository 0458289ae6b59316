/*
 * Exercises the chat file from end to end: decoding and encoding records, the full and the
 * deferred read, the store that loads and saves the file, and the list model that shows messages
 * still lying in it. Small builders make JSON bytes or records, and compareDeferredRead runs both
 * reads on the same bytes and demands equal results, so the full read serves as the reference for
 * the deferred one. The store tests put a file into a fresh folder, build a ChatStore over a
 * scripted model, change something, and call waitForSaves before looking at the disk, because
 * saving is asynchronous. Many checks compare bytes, so ids, times and key order matter as much as
 * content.
 */
#include "core/chatfile.h"
#include "core/chatfilewriter.h"
#include "core/chatstore.h"
#include "core/conversationlistmodel.h"
#include "core/messageactions.h"
#include "core/messagelistmodel.h"
#include "platform/json/jsonwriter.h"
#include "platform/storage/filestore.h"

#include "scriptedmodel.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vellicor;

namespace {

// Ids are in upper case because that is how the writer spells them. Tests that compare bytes, or
// that expect a file to count as written by us, depend on it; lower-case ids still load but make
// the file differ from the writer's own.
const char* const idA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const char* const idB = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
const char* const idC = "16FD2706-8BAF-433B-82EB-8C7FADA847DA";
const char* const msgID = "9A1F5C9E-9A3C-4B5D-8E1F-2A3B4C5D6E7F";

// Builds one message object in the writer's key order. The text is pasted in as it is, so callers
// pass JSON escapes themselves, which also lets them pass broken ones. A non-empty extra must
// start with its own comma: message("user", "x", ",\"card\":null") ends in "date":10,"card":null}.
// Messages made here share one id and the date 10.
QByteArray message(const char* role, const char* text, const QByteArray& extra = {}) {
    return QByteArray("{\"id\":\"") + msgID + "\",\"role\":\"" + role + "\",\"text\":\"" + text +
           "\",\"date\":10" + extra + "}";
}

// Pastes the messages in unescaped, like message(), and keeps the writer's key order and compact
// layout, so the result can be compared with encoded output. QByteArray::number gives a double six
// significant digits, so pass only short values for updatedAt: 12.25 comes out whole, a longer
// number would be rounded.
QByteArray conversation(const char* id, double updatedAt, const QByteArray& messages = {}) {
    return QByteArray("{\"id\":\"") + id + "\",\"title\":\"T\",\"messages\":[" + messages +
           "],\"updatedAt\":" + QByteArray::number(updatedAt) + "}";
}

// The view carries the size along, so bytes after a NUL are still seen and an empty array reaches
// the decoder as zero bytes rather than as a missing string.
std::optional<QList<Conversation>> decode(const QByteArray& bytes) {
    return chatfile::decode(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

// Gives the writer's own bytes for a list, the measure for what a saved file must hold. It also
// accepts conversations whose messages are still in a file; those must come out the same as if
// they had been loaded.
QByteArray encoded(const QList<Conversation>& list) {
    return QByteArray::fromStdString(chatfile::encode(list));
}

// The date is fixed at 10, which the writer spells "date":10 and which several tables search for.
// The id is whatever a new ChatMessage starts with, so a test that compares bytes must use the
// same object on both sides or copy the id over.
ChatMessage said(Role role, const QString& text) {
    ChatMessage m;
    m.role = role;
    m.text = text;
    m.date = {10};
    return m;
}

// How many files this process holds open that no longer have a name.
int openDeletedFiles() {
    // Linux lists each open descriptor as a link under /proc/self/fd and adds " (deleted)" to the
    // target once the file has lost its name. When a save replaces the chat file, a store still
    // holding the earlier one shows up here, so a count of 0 means it was closed.
    int count = 0;
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        if (fd.symLinkTarget().endsWith(QStringLiteral(" (deleted)"))) ++count;
    return count;
}

// The deferred read of the bytes gives what the full read gives: the outcome, the records once
// their messages are loaded, whether the file is as written, and the same bytes when saved.
// deferred: whether the first conversation's messages are expected to stay in the file (-1: any).
void compareDeferredRead(const QByteArray& bytes, int deferred) {
    // The checks are macros that return on failure, and they return from this helper alone: the
    // calling test is marked as failed but runs on. Callers that compare several files in a row
    // must therefore not build on the result of an earlier call.
    TempDataFolder folder;
    folder.write(QStringLiteral("conversations.json"), bytes);
    const QString path = folder.file(QStringLiteral("conversations.json"));
    // The full read gets cleanReplies as its clean-up, while the deferred read takes no such
    // argument. Equal results thus require that the deferred read cleans replies in the same way,
    // or decodes a conversation whose replies need it.
    const chatfile::ReadResult full = chatfile::read(path, &chatfile::cleanReplies);
    chatfile::ReadResult lazy = chatfile::readDeferred(path);
    QCOMPARE(lazy.outcome, full.outcome);
    QCOMPARE(lazy.conversations.size(), full.conversations.size());
    QCOMPARE(lazy.asWritten, full.asWritten);
    // Looks at the first conversation alone, so a file may hold oddities further back and still be
    // expected to give 1. A rejected file has no conversations, and then only the comparisons
    // above and below apply.
    if (deferred >= 0 && !lazy.conversations.isEmpty())
        QCOMPARE(!lazy.conversations.first().messagesLoaded, deferred == 1);
    // Encodes the deferred list while its messages are still in the file. This covers the path a
    // save takes when it carries stored messages over without decoding them.
    QCOMPARE(encoded(lazy.conversations), encoded(full.conversations));
    for (qsizetype i = 0; i < lazy.conversations.size(); ++i) {
        // Works on a copy, since the steps below turn the deferred record into a fully loaded one.
        Conversation c = lazy.conversations[i];
        // The count has to be right before anything is decoded, because the chat list shows it for
        // conversations that were not opened.
        QCOMPARE(c.messageCount(), full.conversations[i].messages.size());
        if (!c.messagesLoaded) {
            const std::optional<QList<ChatMessage>> messages = chatfile::loadMessages(*c.stored);
            QVERIFY(messages);
            // Each message read on its own from where the scan found it is the same one.
            const std::optional<std::vector<quint32>> starts = chatfile::messageStarts(*c.stored);
            // There is one more start than there are messages, so that message m always ends at
            // starts[m + 1] - 1, the place of the comma that follows it. With three messages there
            // are four entries, and the fourth lets the last message use the same arithmetic
            // although no comma follows it.
            QVERIFY(starts);
            QCOMPARE(qsizetype(starts->size()), messages->size() + 1);
            for (qsizetype m = 0; m < messages->size(); ++m)
                QVERIFY(chatfile::loadMessage(*c.stored, (*starts)[m], (*starts)[m + 1] - 1) ==
                        messages->at(m));
            // Brings the copy into the form of the full read: messages in place, the flag set and
            // the link to the file dropped. Then == compares two records of the same kind.
            c.messages = *messages;
            c.messagesLoaded = true;
        }
        c.stored.reset();
        QVERIFY2(c == full.conversations[i], qPrintable(QString::number(i)));
    }
}

// A conversation long enough to be shown row by row: every optional field, the strings the
// writer escapes or spells in its own way, and texts that look like the start of a message, at
// both ends of the list and throughout it. It ends with a reply.
Conversation longConversation(int count) {
    // Each kind of message appears once in a list of nine, and the rows repeat that list. The
    // tests refer to rows by number, so the order of the kinds matters to them.
    ChatMessage image = said(Role::User, QStringLiteral("see this"));
    image.imageFilename = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E.png");
    ChatMessage card = said(Role::Assistant, QString());
    card.card = AnswerCard{QStringLiteral("Title \"quoted\""),
                           QStringLiteral("Sum\u00e9"),
                           {QStringLiteral("one"), QStringLiteral("two\nlines")},
                           {}};
    ChatMessage tools = said(Role::Assistant, QStringLiteral("Read it."));
    // A tool id as long as a message id, so that the next event looks like a message at first.
    tools.toolEvents =
        QList<ToolEvent>{{QStringLiteral("call-000000000000000000000000000000-1"),
                          QStringLiteral("recognizeText"), QStringLiteral("Completed")},
                         {QStringLiteral("c2"), QStringLiteral("readBarcodes"), QStringLiteral("Running")}};
    // One count is set and the other is zero on purpose: a zero must stay a written value and must
    // not turn into an absent one.
    tools.inputTokens = 120;
    tools.outputTokens = 0;
    ChatMessage noTools = said(Role::Assistant, QStringLiteral("{[]} ok"));
    noTools.toolEvents = QList<ToolEvent>{};
    // This is 2^53 + 1, which a double cannot hold. A reader that went through floating point
    // would give back 9007199254740992 and fail the comparison.
    noTools.inputTokens = 9007199254740993;
    const QList<ChatMessage> kinds{
        said(Role::User,
             QStringLiteral("Escapes: \" \\ \n \r \t \b \f %1%2 / end").arg(QChar(1)).arg(QChar(0x1F))),
        said(Role::Assistant,
             QString::fromUtf8("Surrogates: \xF0\x9F\x91\x8D \xF0\x9D\x84\x9E, caf\xC3\xA9")),
        said(Role::User, QChar(0xFEFF) + QStringLiteral("starts with a mark")),
        image,
        card,
        tools,
        noTools,
        said(Role::User,
             QStringLiteral("},{\"id\":\"%1\",\"role\":\"user\",\"text\":\"x\"}").arg(QLatin1String(idA))),
        said(Role::User, QString()),
    };
    Conversation c;
    c.title = QStringLiteral("Long \"one\"");
    c.updatedAt = {50};
    // Row i takes kinds[i % 9], so rows 0 to 8 show each kind once and row 10 is like row 1; the
    // last row is always the closing reply. With a count of 3 the rows are the escapes, the
    // surrogates and the last reply.
    for (int i = 0; i < count; ++i) {
        ChatMessage m = i + 1 == count ? said(Role::Assistant, QStringLiteral("The last reply."))
                                       : kinds[i % kinds.size()];
        // The copies of one kind would share an id, but rows are looked up and edited by id, and
        // one test finds a message in the bytes by it. Dates rise in quarters, as row 3 gets
        // 10.75, which a double holds exactly.
        m.id = QUuid::createUuid();
        m.date = {10 + i * 0.25};
        c.messages.append(m);
    }
    return c;
}

} // namespace

// Tests the file format without a store: what decodes and what is rejected, what the writer
// produces, and whether the deferred read, the reads in pieces and the multi-threaded reads agree
// with the plain one. Most inputs come from tables, so a new case is usually one more row.
class ChatFileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Decoding is all or nothing: one bad value anywhere gives no list at all, not a shorter one.
    // The table sets accepted oddities, such as lower-case ids and white space, beside near misses
    // that must fail.
    void decodesOrRejectsWhole_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("conversations"); // -1: the whole file is rejected

        QTest::newRow("empty array") << QByteArray("[]") << 0;
        QTest::newRow("one conversation") << "[" + conversation(idA, 5) + "]" << 1;
        // Lowering the bytes also lowers the key updatedAt. It is put back because keys are
        // matched with their case, and without it the row would fail for a missing key instead of
        // testing the ids.
        QTest::newRow("lower-case ids")
            << "[" + conversation(idA, 5).toLower().replace("updatedat", "updatedAt") + "]" << 1;
        QTest::newRow("whitespace around") << " \n[" + conversation(idA, 5) + "]\n " << 1;
        // One leading mark is skipped; a second one, in the next row, is content where the array
        // should begin, so that file is rejected.
        QTest::newRow("byte order mark") << "\xEF\xBB\xBF[" + conversation(idA, 5) + "]" << 1;
        QTest::newRow("byte order mark twice") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[]") << -1;

        QTest::newRow("0 bytes") << QByteArray() << -1;
        QTest::newRow("not JSON") << QByteArray("hello") << -1;
        // Dropping seven bytes removes dAt":5} and so ends the input in the middle of a key, not
        // at a neat boundary between values.
        QTest::newRow("truncated") << ("[" + conversation(idA, 5)).chopped(7) << -1;
        QTest::newRow("top-level object") << conversation(idA, 5) << -1;
        QTest::newRow("trailing garbage") << "[" + conversation(idA, 5) + "]x" << -1;
        QTest::newRow("two documents") << QByteArray("[][]") << -1;
        QTest::newRow("unknown role") << "[" + conversation(idA, 5, message("system", "x")) + "]" << -1;
        QTest::newRow("missing updatedAt")
            << QByteArray("[{\"id\":\"") + idA + "\",\"title\":\"T\",\"messages\":[]}]" << -1;
        QTest::newRow("missing text")
            << "[" +
                   conversation(idA, 5,
                                QByteArray("{\"id\":\"") + msgID + "\",\"role\":\"user\",\"date\":1}") +
                   "]"
            << -1;
        QTest::newRow("title is a number")
            << QByteArray("[{\"id\":\"") + idA + "\",\"title\":3,\"messages\":[],\"updatedAt\":1}]" << -1;
        QTest::newRow("required null")
            << QByteArray("[{\"id\":\"") + idA + "\",\"title\":null,\"messages\":[],\"updatedAt\":1}]" << -1;
        QTest::newRow("bad uuid") << "[" + conversation("not-a-uuid", 5) + "]" << -1;
        QTest::newRow("braced uuid") << "[" + conversation("{0F8FAD5B-D9CB-469F-A165-70867728950E}", 5) + "]"
                                     << -1;
        // Token counts are judged by value and not by spelling: 5.0 is 5 and 1e2 is 100, so both
        // load, while 1.5 in the next row is no whole number and rejects the file.
        QTest::newRow("whole tokens written as decimals")
            << "[" +
                   conversation(idA, 5,
                                message("assistant", "a", ",\"inputTokens\":5.0,\"outputTokens\":1e2")) +
                   "]"
            << 1;
        QTest::newRow("fractional tokens")
            << "[" + conversation(idA, 5, message("assistant", "a", ",\"inputTokens\":1.5")) + "]" << -1;
        // A card is optional, but once present it needs all its keys, even a list that would be
        // empty. The next row asks the same of a tool event's status.
        QTest::newRow("card missing nextSteps")
            << "[" +
                   conversation(idA, 5,
                                message("assistant", "",
                                        ",\"card\":{\"title\":\"t\",\"summary\":\"s\","
                                        "\"keyPoints\":[]}")) +
                   "]"
            << -1;
        QTest::newRow("tool event missing status")
            << "[" +
                   conversation(
                       idA, 5, message("assistant", "a", ",\"toolEvents\":[{\"id\":\"1\",\"name\":\"n\"}]")) +
                   "]"
            << -1;
        // The byte C3 opens a two-byte sequence, but the closing quote of the string follows it.
        // The file is rejected instead of loading with a replacement character.
        QTest::newRow("invalid UTF-8") << "[" + conversation(idA, 5, message("user", "caf\xC3")) + "]" << -1;
        QTest::newRow("brackets and escaped quotes in strings")
            << "[" + conversation(idA, 5, message("user", "}]\\\\\\\"{[\\\\")) + "]" << 1;
        QTest::newRow("element not an object") << QByteArray("[[]]") << -1;
        QTest::newRow("missing comma") << "[" + conversation(idA, 5) + conversation(idB, 5) + "]" << -1;
        QTest::newRow("trailing comma") << "[" + conversation(idA, 5) + ",]" << -1;
        // JSON's grammar allows this escape, but half a surrogate pair is no character, so it is
        // refused like invalid UTF-8.
        QTest::newRow("lone surrogate escape")
            << "[" + conversation(idA, 5, message("user", "\\ud800")) + "]" << -1;
    }

    // Runs each row through the whole decode first and then through the decoder fed in pieces,
    // with the first result as the measure for the others.
    void decodesOrRejectsWhole() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, conversations);
        const auto decoded = decode(bytes);
        if (conversations < 0) {
            QVERIFY(!decoded);
        } else {
            QVERIFY(decoded);
            QCOMPARE(decoded->size(), conversations);
        }
        // Read in pieces of any size, as from a file in chunks, the outcome is the same.
        for (std::size_t piece : {1, 2, 7}) {
            // Pieces of one byte split each escape, each multi-byte character and the byte order
            // mark at every possible place; two and seven give cuts that fall differently against
            // the tokens.
            const auto inPieces =
                chatfile::decode(std::string_view(bytes.constData(), std::size_t(bytes.size())), piece);
            QCOMPARE(inPieces.has_value(), decoded.has_value());
            if (decoded) QVERIFY(*inPieces == *decoded);
        }
    }

    // The deferred read of every file of the table above.
    void deferredReadAgreesOnTheTable_data() { decodesOrRejectsWhole_data(); }
    // The full read decides what is right here, so the expected count in the table is not needed,
    // and -1 leaves open where the messages end up. A row added to the table above is covered by
    // this test as well.
    void deferredReadAgreesOnTheTable() {
        QFETCH(QByteArray, bytes);
        compareDeferredRead(bytes, -1);
    }

    // Files that are, or are nearly, as the writer spells them.
    void deferredReadAgreesWithFullRead_data() {
        // The second column says what must happen to the first conversation: 1 means its messages
        // stay in the file, 0 means they must be decoded at once, and -1 asks only that both reads
        // agree. Messages may stay only if their bytes are what the writer would produce, since a
        // save copies them as they are.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("deferred");
        const auto row = [](const char* name, const QByteArray& bytes, int deferred) {
            QTest::newRow(name) << bytes << deferred;
        };
        // The rows below are edits of this one conversation, so it has to contain each text they
        // search for: a slash, an é, an emoji, a reply ending in U+200B, the date 0 and a message
        // with the text x. Taking one of them away breaks the row that depends on it.
        Conversation c;
        c.id = QUuid::fromString(QLatin1String(idA));
        c.updatedAt = {5};
        c.title = QStringLiteral("\uFEFFTitle \" \\ \n");
        QString controls;
        // Covers the 32 control characters from U+0000 to U+001F, including the NUL, which would
        // end the text early if it passed through a plain C string.
        for (char16_t u = 0; u < 0x20; ++u)
            controls += QChar(u);
        c.messages = {said(Role::User, controls + QStringLiteral("\"\\/\x7F")),
                      said(Role::User, QStringLiteral("\uFEFF\U0001F600 \uFFFF\uFDD0\U0010FFFF é ß")),
                      said(Role::Assistant, QStringLiteral("a\u200B")), said(Role::User, QString())};
        ChatMessage full = said(Role::Assistant, QString());
        // Mixes empty and filled parts: an empty summary, an empty list of key points, a list
        // holding an empty string and, below, an empty list of tool events. An empty value is
        // written out and must not be confused with an absent one.
        full.card = AnswerCard{QStringLiteral("t"), QString(), {}, {QStringLiteral("n"), QString()}};
        full.toolEvents = QList<ToolEvent>{};
        full.imageFilename = QStringLiteral("A.png");
        // The largest 64-bit number, 9223372036854775807, checks that reading does not overflow on
        // the last digit; the negative count below checks the sign.
        full.inputTokens = std::numeric_limits<qint64>::max();
        full.outputTokens = -3;
        c.messages.append(full);
        full.toolEvents =
            QList<ToolEvent>{{QStringLiteral("1"), QStringLiteral("n"), QStringLiteral("Running")},
                             {QString(), QString(), QString()}};
        full.date = {-1.5};
        c.messages.append(full);
        // These doubles are the awkward ends of the range: zero, a value at 1e22, the smallest
        // positive one, the largest finite one and one with more digits than a double keeps. Each
        // must be recognised as the writer's own spelling, or the row "as written" could not
        // expect 1.
        for (double d : {0.0, 1e22, 5e-324, 1.7976931348623157e308, 780000000.123456789}) {
            ChatMessage m = said(Role::User, QStringLiteral("x"));
            m.date = {d};
            c.messages.append(m);
        }
        // A second shape for the same file: renamed, with an empty title and no messages. It
        // stands between two copies of the first, so the scan has to find the right start again
        // after an empty message list.
        Conversation renamed = c;
        renamed.id = QUuid::fromString(QLatin1String(idB));
        renamed.renamed = true;
        renamed.title.clear();
        renamed.messages.clear();
        row("as written", encoded({c, renamed, c}), 1);
        const QByteArray plain = encoded({c});
        // Replaces the first occurrence. If the text is not found, the result starts with
        // "missing", which the test looks for, so a row whose target has disappeared fails instead
        // of quietly testing an unchanged file.
        const auto changed = [&](const QByteArray& from, const QByteArray& to) {
            QByteArray b = plain;
            const qsizetype at = b.indexOf(from);
            return at < 0 ? QByteArray("missing ") + from : b.replace(at, from.size(), to);
        };
        row("escape spelt otherwise", changed("\\u001F", "\\u001f"), 0);
        row("escaped slash", changed("/", "\\/"), 0);
        row("escaped letter", changed("\xC3\xA9", "\\u00e9"), 0);
        row("surrogate pair escape", changed("\xF0\x9F\x98\x80", "\\ud83d\\ude00"), 0);
        // The comma after the date matters: it matches the first message that has further fields
        // behind its date, as the plain messages end with "date":10} instead.
        row("date as a decimal", changed("\"date\":10,", "\"date\":10.0,"), 0);
        row("date with an exponent", changed("\"date\":10,", "\"date\":1E1,"), 0);
        row("negative zero", changed("\"date\":0}", "\"date\":-0}"), 0);
        // Ten bytes before "role" lie the last eight characters of the first message's id, and
        // from there on everything is lowered, keys included, with only updatedAt put back. Keys
        // such as keyPoints no longer match then, so the row asks just that both reads agree.
        row("lower-case message id",
            plain.left(plain.indexOf("\"role\"") - 10) +
                plain.mid(plain.indexOf("\"role\"") - 10).toLower().replace("updatedat", "updatedAt"),
            -1);
        // The writer puts renamed after updatedAt and leaves it out when it is false. Spelling out
        // the false value loads the same record but is not the writer's form.
        row("renamed false", changed(",\"updatedAt\":5}", ",\"updatedAt\":5,\"renamed\":false}"), 0);
        row("unknown key", changed("\"date\":10,", "\"date\":10,\"x\":1,"), 0);
        // The bytes here are exactly the writer's, but loading removes the marker from a reply.
        // The text in the file is then no longer the text of the record, so the messages have to
        // be decoded.
        row("reply with the model's marker",
            encoded({Conversation{c.id,
                                  QStringLiteral("T"),
                                  {said(Role::Assistant, QStringLiteral("a<start_of_turn>model"))}}}),
            0);
        // The reply in the base file ends in U+200B, which the clean-up does not treat as white
        // space, so it may stay in the file. Each ending put in its place is white space that
        // loading would trim, and that rules out keeping the bytes.
        for (const char* space : {"\u000B", " ", "\xC2\xA0", "\xE3\x80\x80", "\\n"}) {
            const QByteArray text = QByteArray("\"text\":\"a") + space + "\"";
            QTest::newRow(
                qPrintable(QStringLiteral("reply ending in white space %1").arg(QString::fromUtf8(space))))
                << changed("\"text\":\"a\xE2\x80\x8B\"", text) << 0;
        }
        // An empty reply without a card is dropped on loading, so the file would hold one message
        // more than the record does.
        row("empty reply", changed("\"text\":\"a\xE2\x80\x8B\"", "\"text\":\"\""), 0);
        // Broken UTF-8 of several sorts: an overlong form, an encoded surrogate, values above
        // U+10FFFF, a sequence cut short and a byte that cannot occur, together with a bare
        // control character. The hex in the row name tells which one failed.
        for (const char* bad :
             {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x80", "\x01", "\xFF"})
            QTest::newRow(qPrintable(
                QStringLiteral("invalid text %1").arg(QString::fromLatin1(QByteArray(bad).toHex()))))
                << changed("\"text\":\"x\"", QByteArray("\"text\":\"x") + bad + "\"") << -1;
    }

    // Guards against rows whose edit found nothing, then leaves the comparison to
    // compareDeferredRead.
    void deferredReadAgreesWithFullRead() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, deferred);
        QVERIFY2(!bytes.startsWith("missing"), bytes.constData());
        compareDeferredRead(bytes, deferred);
    }

    // A date's text is left in the file only when it is the writer's own spelling of its value:
    // the shortest text that reads back to it, with or without an exponent as the shorter one.
    void datesAsTheWriterSpellsThem() {
        // The fixed seed makes the same 400 numbers on each run, so a failure can be repeated, and
        // the failing token is printed with it.
        std::mt19937 rng(7);
        // With leading set, the first digit is 1 to 9, since JSON allows no leading zero in a
        // whole part; digits after a decimal point may start with zero.
        const auto digits = [&](int n, bool leading) {
            std::string out;
            for (int i = 0; i < n; ++i)
                out.push_back(char('0' + (i == 0 && leading ? 1 + rng() % 9 : rng() % 10)));
            return out;
        };
        // Pairs such as 1000000 and 1e+06 have the same value, so at most one of them can be the
        // writer's spelling. Others are never the shortest, like 10.50 and 1.0, or have more
        // digits than a double may keep.
        QStringList tokens = {"1000000", "100000", "10000", "1e+06", "123456789012345", "1234567890123456",
                              "0.5",     "-2.5",   "10.50", "1.0",   "780000037.125",   "9007199254740993",
                              "-0"};
        for (int i = 0; i < 400; ++i) {
            // Up to 17 digits reaches past what a double can always keep, so some numbers change
            // when read and others do not. The steps below add trailing zeros, a fraction or a
            // minus sign to some of them, to cover the border between plain and exponent form.
            std::string t = digits(1 + int(rng() % 17), true);
            if (rng() % 3 == 0) t += std::string(rng() % 4, '0');
            if (rng() % 2) t += "." + digits(1 + int(rng() % 8), false);
            if (rng() % 5 == 0) t = "-" + t;
            tokens.append(QString::fromStdString(t));
        }
        TempDataFolder folder;
        for (const QString& token : tokens) {
            // Everything but the date is already in the writer's layout, so the date alone decides
            // whether the file counts as written.
            const QByteArray bytes =
                "[" +
                conversation(idA, 5,
                             message("user", "x").replace("\"date\":10", "\"date\":" + token.toLatin1())) +
                "]";
            folder.write(QStringLiteral("conversations.json"), bytes);
            const QString path = folder.file(QStringLiteral("conversations.json"));
            const chatfile::ReadResult full = chatfile::read(path, &chatfile::cleanReplies);
            const chatfile::ReadResult lazy = chatfile::readDeferred(path);
            QVERIFY2(full.outcome == chatfile::ReadOutcome::Loaded && lazy.outcome == full.outcome,
                     qPrintable(token));
            // The writer itself is the judge: the value is read in full and encoded again, and
            // equal bytes mean the token was its own spelling. For 10.50 the value 10.5 is written
            // back as 10.5, the bytes differ, and the messages must have been decoded.
            const bool asWriterSpells = encoded(full.conversations) == bytes;
            // Checked in both directions: a foreign spelling must not stay in the file, and the
            // writer's own must not be decoded without need.
            QVERIFY2(!lazy.conversations.first().messagesLoaded == asWriterSpells, qPrintable(token));
            // Only a deferred conversation has a stored part to read from, so the pointer is not
            // followed for the other tokens.
            const std::optional<QList<ChatMessage>> messages =
                asWriterSpells ? chatfile::loadMessages(*lazy.conversations.first().stored) : std::nullopt;
            if (asWriterSpells)
                QVERIFY2(messages && *messages == full.conversations.first().messages, qPrintable(token));
        }
    }

    // A file of many megabytes is read in stretches on several threads; a stretch begins where a
    // conversation seems to begin, which an unknown key can fake. Whatever the cuts, the outcome
    // is that of the full read.
    void deferredReadInStretches() {
        // Six messages of 3000 characters and more in each of 300 conversations give over five
        // million bytes. The text ends in quotes and brackets, so a stretch that starts inside a
        // string meets what looks like structure.
        QList<Conversation> list;
        for (int i = 0; i < 300; ++i) {
            Conversation c;
            c.updatedAt = {double(1000 - i)};
            c.title = QStringLiteral("chat %1").arg(i);
            for (int j = 0; j < 6; ++j)
                c.messages.append(said(j % 2 ? Role::Assistant : Role::User,
                                       QString(3000 + i, QChar(u'a' + j)) + QStringLiteral(" \"}]{[")));
            list.append(c);
        }
        const QByteArray plain = encoded(list);
        // Keeps the test honest: if the texts were made shorter, the file might be read in one
        // stretch and the cuts would no longer be tested.
        QVERIFY(plain.size() > 5 << 20);
        compareDeferredRead(plain, 1);

        // White space between two elements, and one element not as written.
        QByteArray spaced = plain;
        // The search starts at the middle, so the change lies far behind the first conversation,
        // which must still keep its messages in the file. The same holds for the altered date
        // below, a third of the way in.
        spaced.insert(spaced.indexOf(",{\"id\"", spaced.size() / 2), " \n ");
        compareDeferredRead(spaced, 1);
        QByteArray odd = plain;
        odd.replace(odd.indexOf("\"date\":", odd.size() / 3), 7, "\"date\": ");
        compareDeferredRead(odd, 1);

        // A conversation that holds, under a key of its own, what looks like the start of another.
        Conversation big = list.first();
        // Three MiB of plain text in the first conversation push the faked start deep into the
        // file, to where a stretch may well be cut.
        big.messages.first().text = QString(3 << 20, u'x');
        const QByteArray fake = ",\"more\":[0,{\"id\":\"" + QByteArray(idC) + "\",\"title\":\"x\"}]}";
        // chopped(2) takes off the closing } and ] of the one-element list, the fake adds its key
        // and closes the object again, and plain.mid(1) supplies the other conversations without
        // their opening bracket. The first conversation now has an unknown key, so its messages
        // cannot stay in the file.
        QByteArray faked = encoded({big}).chopped(2) + fake + "," + plain.mid(1);
        compareDeferredRead(faked, 0);

        // One bad value near the end rejects the whole file.
        QByteArray bad = plain;
        // "role":"user" is 13 bytes long and so is its replacement, so nothing else in the file
        // moves. The error lies in the last part, after the earlier ones have been read without
        // trouble, and still must leave no conversations behind.
        bad.replace(bad.lastIndexOf("\"role\":\"user\""), 13, "\"role\":\"xxxx\"");
        compareDeferredRead(bad, -1);
    }

    // Keys the records do not define, anywhere, and optional keys holding null load as if absent.
    void loadsAsIfAbsent_data() {
        // Each row pairs a file with a plainer one that must decode to equal records, so the
        // expected result is itself read by the decoder.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("plain");
        const QByteArray card =
            ",\"card\":{\"title\":\"t\",\"summary\":\"s\",\"keyPoints\":[\"k\"],\"nextSteps\":[]}";
        const QByteArray events = ",\"toolEvents\":[{\"id\":\"c1\",\"name\":\"n\",\"status\":\"Running\"}]";
        // Unknown keys stand in the conversation, the message, the card and the tool event, with
        // nested values to be skipped whole. Title and Text differ from real keys in case alone
        // and must not replace them.
        QTest::newRow("unknown keys anywhere")
            << "[{\"x\":{\"deep\":[[1,{\"y\":null}]]},\"id\":\"" + QByteArray(idA) +
                   "\",\"title\":\"T\",\"Title\":\"not the title\",\"messages\":[" +
                   message("assistant", "hi",
                           ",\"extra\":[true],\"Text\":\"not the text\",\"card\":{\"title\":\"t\","
                           "\"more\":{},\"note\":\"a note\",\"summary\":\"s\",\"keyPoints\":[\"k\"],"
                           "\"nextSteps\":[]},\"toolEvents\":[{\"id\":\"c1\",\"why\":\"because\","
                           "\"name\":\"n\",\"when\":2,\"status\":\"Running\"}],\"inputTokens\":3") +
                   "],\"updatedAt\":1,\"z\":\"s\"}]"
            << "[" + conversation(idA, 1, message("assistant", "hi", card + events + ",\"inputTokens\":3")) +
                   "]";
        // Null counts as absent for optional fields only; the table of rejected files has a null
        // title, which fails.
        QTest::newRow("null optionals")
            << "[" +
                   conversation(idA, 5,
                                message("assistant", "a",
                                        ",\"imageFilename\":null,\"card\":null,\"toolEvents\":null,"
                                        "\"inputTokens\":null,\"outputTokens\":null")) +
                   "]"
            << "[" + conversation(idA, 5, message("assistant", "a")) + "]";
    }

    void loadsAsIfAbsent() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, plain);
        const auto expected = decode(plain);
        QVERIFY(expected);
        QCOMPARE(expected->size(), 1);
        // The 0 stands for the ordinary decode without a piece size; 1 and 7 cut through keys and
        // values, including those that have to be skipped.
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
            const auto decoded =
                piece
                    ? chatfile::decode(std::string_view(bytes.constData(), std::size_t(bytes.size())), piece)
                    : decode(bytes);
            QVERIFY(decoded);
            QVERIFY(*decoded == *expected);
        }
    }

    void readsEveryField() {
        const QByteArray bytes =
            "[" +
            conversation(idA, 12.25,
                         message("assistant", "line\\nnext \\u00e9\\ud83d\\ude00",
                                 ",\"imageFilename\":\"X.png\",\"card\":{\"title\":\"t\","
                                 "\"summary\":\"s\",\"keyPoints\":[\"k1\",\"k2\"],\"nextSteps\":[]},"
                                 "\"toolEvents\":[{\"id\":\"c1\",\"name\":\"currentDate\","
                                 "\"status\":\"Completed\"}],\"inputTokens\":12,"
                                 "\"outputTokens\":9007199254740993")) +
            "]";
        const auto decoded = decode(bytes);
        QVERIFY(decoded);
        const Conversation& c = decoded->first();
        QCOMPARE(c.id, QUuid::fromString(QLatin1String(idA)));
        QCOMPARE(c.updatedAt.secondsSinceReferenceDate, 12.25);
        const ChatMessage& m = c.messages.first();
        QCOMPARE(m.role, Role::Assistant);
        QCOMPARE(m.text, QStringLiteral("line\nnext é😀"));
        QCOMPARE(m.imageFilename, std::optional(QStringLiteral("X.png")));
        QCOMPARE(
            m.card,
            std::optional(AnswerCard{
                QStringLiteral("t"), QStringLiteral("s"), {QStringLiteral("k1"), QStringLiteral("k2")}, {}}));
        QCOMPARE(m.toolEvents->size(), 1);
        QCOMPARE(m.toolEvents->first(), (ToolEvent{QStringLiteral("c1"), QStringLiteral("currentDate"),
                                                   QStringLiteral("Completed")}));
        QCOMPARE(m.inputTokens, std::optional<qint64>(12));
        QCOMPARE(m.outputTokens, std::optional<qint64>(9007199254740993LL)); // exact beyond double precision
    }

    // Pins the exact bytes of the format. The deferred read and the store compare files with the
    // writer's output, so a change of key order, spacing, escapes or number form here means that
    // existing files no longer count as written and are decoded in full.
    void writesCompactInKeyOrder() {
        Conversation c;
        // The id is parsed from lower-case text but expected in upper case, which shows that the
        // spelling comes from the writer and not from the input.
        c.id = QUuid::fromString(QLatin1String(idA).toString().toLower());
        c.title = QStringLiteral("Q \"quoted\" \\ tab\t");
        c.updatedAt = {0.1};
        ChatMessage plain;
        plain.id = QUuid::fromString(QLatin1String(msgID));
        plain.role = Role::User;
        plain.text = QStringLiteral("hi\n\x01");
        // The double is written with the fewest digits that read back to the same value:
        // 788918400.123456789 comes out as 788918400.1234568, sixteen digits instead of eighteen.
        plain.date = {788918400.123456789};
        c.messages.append(plain);
        ChatMessage full = plain;
        full.role = Role::Assistant;
        full.text = QStringLiteral("é");
        full.imageFilename = QStringLiteral("a.png");
        full.card = AnswerCard{QStringLiteral("t"), QStringLiteral("s"), {QStringLiteral("k")}, {}};
        // An empty list is present and is written as [], whereas the first message has no list and
        // gets no key at all.
        full.toolEvents = QList<ToolEvent>{};
        full.inputTokens = 3;
        full.outputTokens = -4;
        c.messages.append(full);

        const std::string out = chatfile::encode({c});
        const std::string expected =
            std::string("[{\"id\":\"") + idA +
            "\",\"title\":\"Q \\\"quoted\\\" \\\\ tab\\t\",\"messages\":[" + "{\"id\":\"" + msgID +
            "\",\"role\":\"user\",\"text\":\"hi\\n\\u0001\",\"date\":788918400.1234568}," + "{\"id\":\"" +
            msgID + "\",\"role\":\"assistant\",\"text\":\"\xC3\xA9\",\"date\":788918400.1234568," +
            "\"imageFilename\":\"a.png\",\"card\":{\"title\":\"t\",\"summary\":\"s\",\"keyPoints\":[\"k\"]," +
            "\"nextSteps\":[]},\"toolEvents\":[],\"inputTokens\":3,\"outputTokens\":-4}],\"updatedAt\":0.1}]";
        QCOMPARE(QByteArray::fromStdString(out), QByteArray::fromStdString(expected));

        // And back: the same records, every double bit for bit.
        const auto back = chatfile::decode(out);
        QVERIFY(back);
        QCOMPARE(back->size(), 1);
        QVERIFY(back->first() == c);
    }

    void writerPiecesMakeTheSameFile() {
        // A list of several of the writer's pieces: together they are the file's bytes, and the
        // first piece the disk refuses ends the encoding with its error.
        QList<Conversation> list;
        // Twenty-four texts of about 700,000 characters make some 17 million bytes, enough for
        // several pieces. Each length and letter differs, so pieces in the wrong order or joined
        // badly cannot give the same bytes.
        for (int i = 0; i < 24; ++i) {
            Conversation c;
            ChatMessage m;
            m.text = QString(700000 + i, QChar(u'a' + i)) + QStringLiteral("é\"\n");
            c.messages.append(m);
            list.append(c);
        }
        std::string joined;
        int pieces = 0;
        // The callback answers with an error text or with nothing to go on, and encodeInPieces
        // hands back the first error, so an empty result means success.
        QVERIFY(!ChatFileWriter::encodeInPieces(list, [&](QByteArrayView piece) {
            joined.append(piece.constData(), std::size_t(piece.size()));
            ++pieces;
            return std::optional<QString>();
        }));
        QVERIFY(pieces > 1);
        QVERIFY(joined == chatfile::encode(list));

        int calls = 0;
        // The first piece is accepted and the second refused. Two calls in the end show that no
        // further piece was offered after the error.
        const auto error = ChatFileWriter::encodeInPieces(list, [&](QByteArrayView) {
            return ++calls == 1 ? std::nullopt : std::optional(QStringLiteral("disk full"));
        });
        QCOMPARE(error, std::optional(QStringLiteral("disk full")));
        QCOMPARE(calls, 2);
    }

    // Takes negative, tiny, huge and non-terminating values through text and back, without a file
    // in between.
    void roundTripsTimesExactly() {
        for (double t :
             {0.0, -1.5, 1e-9, 788918400.0, 788918400.1, 1.0 / 3.0, 5e20, 1.7976931348623157e308}) {
            Conversation c;
            c.updatedAt = {t};
            const auto back = chatfile::decode(chatfile::encode({c}));
            QVERIFY(back);
            QCOMPARE(back->first().updatedAt.secondsSinceReferenceDate, t);
        }
    }

    void oneLongConversationReadsLikeMany() {
        // A conversation far longer than the reader's pieces is parsed in parts: the records, the
        // clean-up, the check that the file is as the writer gives it and the rejection of a bad
        // value deep inside all come out as for short ones.
        TempDataFolder folder;
        // Short conversations stand before and after the long one, so the switch into parsing by
        // parts and back out of it is covered too.
        Conversation small;
        small.updatedAt = {9};
        small.messages.append(ChatMessage{});
        Conversation big;
        big.title = QStringLiteral("a \"b\\ [{");
        big.updatedAt = {5};
        // The texts of 900 to 996 letters drift against any fixed piece size, and they end in
        // quotes, brackets and a backslash, so cuts fall in many kinds of places. Cards and tool
        // events come at different intervals, so some messages have one, both or neither.
        for (int j = 0; j < 3000; ++j) {
            ChatMessage m;
            m.role = j % 2 ? Role::Assistant : Role::User;
            m.text = QString(900 + j % 97, QChar(u'a' + j % 26)) + QStringLiteral("é\" }] \\\" {[ \\");
            if (j % 7 == 1)
                m.card = AnswerCard{QStringLiteral("t]"), QStringLiteral("s}"), {QStringLiteral("k")}, {}};
            if (j % 5 == 1)
                m.toolEvents =
                    QList<ToolEvent>{{QStringLiteral("c"), QStringLiteral("n"), QStringLiteral("Completed")}};
            big.messages.append(m);
        }
        const QString path = folder.file(QStringLiteral("conversations.json"));
        // Writes the bytes over the same file and reads them with the clean-up the store itself
        // uses, so asWritten here is what the store would learn at start.
        const auto readBack = [&](const std::string& bytes) {
            folder.write(QStringLiteral("conversations.json"), QByteArray::fromStdString(bytes));
            return chatfile::read(path, &ChatStore::cleanLoadedConversation);
        };
        const std::string bytes = chatfile::encode({small, big, small});
        QVERIFY(bytes.size() > 3u << 20);
        compareDeferredRead(QByteArray::fromStdString(bytes), 1);
        chatfile::ReadResult read = readBack(bytes);
        QCOMPARE(read.outcome, chatfile::ReadOutcome::Loaded);
        QVERIFY(read.conversations == (QList<Conversation>{small, big, small}));
        QVERIFY(read.asWritten);

        // An empty reply in the middle is cleaned away, and the file is then not as written.
        Conversation withEmpty = big;
        // Message 1501 is odd and so a reply, and as 1501 = 5 * 300 + 1 it carries a tool event.
        // It is dropped all the same: an empty reply is kept for a card, not for its tool events.
        // The count falls from 3000 to 2999.
        withEmpty.messages[1501].text.clear();
        withEmpty.messages[1501].card.reset();
        compareDeferredRead(encoded({small, withEmpty}), 1);
        read = readBack(chatfile::encode({withEmpty}));
        QCOMPARE(read.outcome, chatfile::ReadOutcome::Loaded);
        QCOMPARE(read.conversations.first().messages.size(), big.messages.size() - 1);
        QVERIFY(!read.asWritten);

        // Lower-case ids: not the writer's layout, read the ordinary way, not as written.
        std::string lower = chatfile::encode({big});
        // The first 44 bytes are [{"id":" and the 36 characters of the id, so nothing but the
        // conversation's id changes case.
        std::transform(lower.begin(), lower.begin() + 44, lower.begin(),
                       [](char c) { return char(std::tolower(c)); });
        compareDeferredRead(QByteArray::fromStdString(lower), 0);
        read = readBack(lower);
        QCOMPARE(read.outcome, chatfile::ReadOutcome::Loaded);
        QVERIFY(read.conversations.first() == big);
        QVERIFY(!read.asWritten);

        // One bad role deep inside rejects the whole file.
        std::string bad = chatfile::encode({small, big});
        // Starting two thirds of the way in puts the damage inside the long conversation, in a
        // part parsed well after its beginning.
        const std::size_t role = bad.find("\"role\":\"user\"", bad.size() * 2 / 3);
        QVERIFY(role != std::string::npos);
        bad.replace(role, 13, "\"role\":\"xxxx\"");
        QCOMPARE(readBack(bad).outcome, chatfile::ReadOutcome::Undecodable);
    }

    void readsInChunksLikeWhole() {
        // Strings, keys and numbers that straddle the reader's 1 MiB chunks.
        TempDataFolder folder;
        QList<Conversation> list;
        // Each text has a slightly different length, so the chunk borders fall on strings, keys
        // and numbers in turn. The size check below makes sure that there are several borders.
        for (int i = 0; i < 30; ++i) {
            Conversation c;
            c.updatedAt = {i + 0.123456789};
            for (int j = 0; j < 20; ++j) {
                ChatMessage m;
                m.text =
                    QString(7919 + i * 31 + j, QChar(u'a' + j % 26)) + QStringLiteral("é\" }] \\\" {[ \\");
                m.inputTokens = i * j;
                c.messages.append(m);
            }
            list.append(c);
        }
        const std::string bytes = chatfile::encode(list);
        QVERIFY(bytes.size() > 3u << 20);
        folder.write(QStringLiteral("conversations.json"), QByteArray::fromStdString(bytes));
        // No clean-up is passed, so the records must come back exactly as they were encoded.
        const chatfile::ReadResult read = chatfile::read(folder.file(QStringLiteral("conversations.json")));
        QCOMPARE(read.outcome, chatfile::ReadOutcome::Loaded);
        QVERIFY(read.conversations == list);

        // Cut short, or one bad value deep inside (parsed on another thread): the whole file fails.
        folder.write(QStringLiteral("conversations.json"),
                     QByteArray::fromStdString(bytes.substr(0, bytes.size() - 1)));
        // Only the final bracket is missing. Each conversation before it is complete, yet none may
        // be returned, since a cut file could have lost more than that.
        QCOMPARE(chatfile::read(folder.file(QStringLiteral("conversations.json"))).outcome,
                 chatfile::ReadOutcome::Undecodable);
        std::string bad = bytes;
        const std::size_t role = bad.find("\"role\":\"user\"", bad.size() / 2);
        QVERIFY(role != std::string::npos);
        bad.replace(role, 13, "\"role\":\"xxxx\"");
        folder.write(QStringLiteral("conversations.json"), QByteArray::fromStdString(bad));
        QCOMPARE(chatfile::read(folder.file(QStringLiteral("conversations.json"))).outcome,
                 chatfile::ReadOutcome::Undecodable);
        // A missing file is a different outcome from an undecodable one. The store needs the
        // difference: it starts afresh in both cases, but has old bytes to keep in the second.
        QCOMPARE(chatfile::read(folder.file(QStringLiteral("missing.json"))).outcome,
                 chatfile::ReadOutcome::Missing);
    }
};

// Tests the store on top of the file: what loading cleans, when messages are decoded, when
// something is written, and what the user is told when reading or saving fails. Saves finish in
// the background, so each look at the folder or at a save error comes after waitForSaves.
class ChatFileStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Eight messages go in and seven come out. Marker and white space are removed from replies,
    // while the user's text keeps both. The reply that is nothing but the marker stays, as an
    // empty text.
    void loadCleansAndOrders() {
        TempDataFolder folder;
        const QByteArray marker = "<start_of_turn>model";
        const QByteArray messages =
            message("user", "  keep <start_of_turn>model \\n") + "," + message("assistant", "") + "," +
            message("assistant", "",
                    ",\"card\":{\"title\":\"t\",\"summary\":\"s\",\"keyPoints\":[],\"nextSteps\":[]}") +
            "," + message("assistant", "  word" + marker + "\\n") + "," + message("assistant", marker + " ") +
            "," + message("assistant", "Hi " + marker) + "," + message("assistant", marker + "\\n Bye") +
            "," + message("user", "");
        // Two conversations share the time 10 and the newest is in the middle. The expected order
        // B, A, C means newest first, with equal times left in file order.
        folder.write(QStringLiteral("conversations.json"), "[" + conversation(idA, 10, messages) + "," +
                                                               conversation(idB, 30) + "," +
                                                               conversation(idC, 10) + "]");
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());

        const QList<Conversation>& list = store.conversations();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0].id, QUuid::fromString(QLatin1String(idB)));
        QCOMPARE(list[1].id, QUuid::fromString(QLatin1String(idA)));
        QCOMPARE(list[2].id, QUuid::fromString(QLatin1String(idC)));
        QCOMPARE(store.selectedID(), list[0].id);

        QStringList texts;
        for (const ChatMessage& m : list[1].messages)
            texts << m.text;
        // The empty reply without a card is dropped; the marker goes from replies only.
        // The marker goes first, then the white space around what is left.
        QCOMPARE(texts, (QStringList{QStringLiteral("  keep <start_of_turn>model \n"), QString(),
                                     QStringLiteral("word"), QString(), QStringLiteral("Hi"),
                                     QStringLiteral("Bye"), QString()}));
        QVERIFY(list[1].messages[1].card);
        QVERIFY(store.errorMessage().isEmpty());
    }

    // Only the shown conversation's messages are decoded at start. Showing another one writes
    // nothing; a change to a conversation whose messages are still in the file writes their
    // bytes as they were; and the file is at every point what the writer gives for the list.
    void messagesStayInTheFileUntilNeeded() {
        // The times 30, 29 and 28 already match the order of the store, so the index into list and
        // the index into shown mean the same conversation all through the test.
        TempDataFolder folder;
        QList<Conversation> list;
        for (int i = 0; i < 3; ++i) {
            Conversation c;
            c.title = QStringLiteral("chat %1").arg(i);
            c.updatedAt = {double(30 - i)};
            c.messages = {said(Role::User, QStringLiteral("question %1 é").arg(i)),
                          said(Role::Assistant, QStringLiteral("answer %1").arg(i))};
            list.append(c);
        }
        folder.write(QStringLiteral("conversations.json"), encoded(list));
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        QSignalSpy writes(&store, &ChatStore::chatFileWritten);
        const QList<Conversation>& shown = store.conversations();
        QVERIFY(shown[0].messagesLoaded);
        QVERIFY(!shown[1].messagesLoaded && !shown[2].messagesLoaded);
        // The count reaches the chat list without decoding anything, through the record and
        // through the model alike.
        QCOMPARE(shown[2].messageCount(), 2);
        QCOMPARE(store.conversationModel()->data(store.conversationModel()->index(2, 0),
                                                 ConversationListModel::MessageCountRole),
                 QVariant(2));

        store.selectConversation(list[1].id);
        QVERIFY(shown[1].messagesLoaded);
        QCOMPARE(store.messageModel()->rowCount(), 2);
        QCOMPARE(store.messageModel()->data(store.messageModel()->index(0, 0), MessageListModel::TextRole),
                 QVariant(QStringLiteral("question 1 é")));
        // stopGeneration serves as a save point here. Choosing another conversation and decoding
        // its messages is no change, so nothing may be written.
        store.stopGeneration();
        QCOMPARE(writes.size(), 0);

        store.renameConversation(list[2].id, QStringLiteral("Renamed"));
        // Renaming touches the title only and must not pull in the messages. The saved file then
        // has to equal the writer's output for the whole list, with the stored bytes copied
        // across.
        QVERIFY(!shown[2].messagesLoaded);
        store.waitForSaves();
        list[2].title = QStringLiteral("Renamed");
        list[2].renamed = true;
        // The expected list keeps its old times, so this also shows that a rename does not move a
        // conversation's updatedAt.
        QCOMPARE(folder.read(QStringLiteral("conversations.json")), encoded(list));
        // The file read at start is let go: the messages are read from the new one from now on.
        QCOMPARE(openDeletedFiles(), 0);
        writes.clear();
        store.stopGeneration();
        QCOMPARE(writes.size(), 0);

        // Again after the file was replaced: the messages are read from the file as it was.
        store.appendMessage(said(Role::User, QStringLiteral("more")), list[1].id);
        store.saveConversations();
        store.waitForSaves();
        store.appendMessage(said(Role::User, QStringLiteral("more")), list[2].id);
        // Appending needs the messages in memory, so they are decoded at this point, from a file
        // that has been replaced by saves since the start. Two old messages and the new one make
        // three.
        QVERIFY(shown[2].messagesLoaded);
        QCOMPARE(shown[2].messages.size(), 3);
        store.saveConversations();
        store.waitForSaves();
        list[1].messages.append(said(Role::User, QStringLiteral("more")));
        list[2].messages.append(said(Role::User, QStringLiteral("more")));
        // The store sets its own time when a message is appended, and each call of said() makes a
        // separate message. Times and ids are copied from the store so that the bytes can be
        // compared.
        list[1].updatedAt = shown[1].updatedAt;
        list[2].updatedAt = shown[2].updatedAt;
        list[1].messages.last().id = shown[1].messages.last().id;
        list[2].messages.last().id = shown[2].messages.last().id;
        QCOMPARE(folder.read(QStringLiteral("conversations.json")), encoded(list));
    }

    // When a conversation's messages can no longer be read (the file was cut short in place by
    // someone else), showing it says so and keeps it listed, and no save drops its messages.
    void unreadableStoredMessagesAreNotLost() {
        // The first conversation is selected and decoded at start, so the second is the one still
        // depending on the file when it is cut.
        TempDataFolder folder;
        Conversation a;
        a.title = QStringLiteral("First");
        a.updatedAt = {20};
        a.messages = {said(Role::User, QStringLiteral("one"))};
        Conversation b = a;
        b.id = QUuid::createUuid();
        b.title = QStringLiteral("Second");
        b.updatedAt = {10};
        folder.write(QStringLiteral("conversations.json"), encoded({a, b}));
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        QFile file(folder.file(QStringLiteral("conversations.json")));
        // ReadWrite opens the existing file without emptying it, and resize shortens that same
        // file. Replacing it would not do, as the store would go on reading the earlier one.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(40)); // the same file, shorter
        file.close();

        store.selectConversation(b.id);
        QCOMPARE(store.errorMessage(),
                 QStringLiteral("The messages of “Second” could not be read from the chat file. They stay in "
                                "the file as they are."));
        QCOMPARE(store.messageModel()->rowCount(), 0);
        // The count known from the start stays, so the list does not pretend that the conversation
        // is empty. The send below must be refused, as a new message would otherwise stand for the
        // whole chat.
        QCOMPARE(store.conversations()[1].messageCount(), 1);
        store.setDraft(QStringLiteral("hello"));
        store.send();
        QCOMPARE(store.conversations()[1].messageCount(), 1); // nothing appended to it
        QVERIFY(!store.messagesOf(store.conversations()[1]));

        // A new conversation is a real change and forces a save. The save needs the second
        // conversation's bytes, cannot get them, and must give up instead of writing a list
        // without them; the file keeps its 40 bytes.
        store.newConversation();
        store.waitForSaves();
        QCOMPARE(store.errorMessage(),
                 QStringLiteral("Could not save chats: The messages kept in the earlier chat file could not "
                                "be read again."));
        QCOMPARE(folder.read(QStringLiteral("conversations.json")).size(), 40);
    }

    // The files fail for different reasons: no JSON, JSON of another shape, a bad byte inside a
    // text, and an end that is missing. The store must treat them alike.
    void unreadableFileIsKeptAside_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("{{{");
        QTest::newRow("wrong shape") << QByteArray("{\"conversations\":[]}");
        QTest::newRow("invalid UTF-8") << "[" + conversation(idA, 5, message("user", "caf\xff")) + "]";
        QTest::newRow("truncated") << ("[" + conversation(idA, 5)).chopped(3);
    }

    // What cannot be read may still matter to the user, so it is moved aside byte for byte before
    // a new file takes its name.
    void unreadableFileIsKeptAside() {
        QFETCH(QByteArray, bytes);
        TempDataFolder folder;
        folder.write(QStringLiteral("conversations.json"), bytes);
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());

        // Starts as if there were no file...
        QCOMPARE(store.conversations().size(), 1);
        QCOMPARE(store.conversations().first().title, QStringLiteral("New Chat"));
        store.waitForSaves();
        // ...but the old bytes are still there, beside the new file, and the banner says where.
        const QStringList entries = folder.entries();
        // Exactly two files: the new one and the one put aside. The order in which they are listed
        // depends on their names, so the other one is picked by elimination.
        QCOMPARE(entries.size(), 2);
        const QString aside =
            entries.first() == QStringLiteral("conversations.json") ? entries.last() : entries.first();
        QVERIFY2(aside.startsWith(QStringLiteral("conversations.unreadable-")) &&
                     aside.endsWith(QStringLiteral(".json")),
                 qPrintable(aside));
        QCOMPARE(folder.read(aside), bytes);
        QVERIFY(chatfile::decode(folder.read(QStringLiteral("conversations.json")).toStdString()));
        QCOMPARE(store.errorMessage(),
                 QStringLiteral("The chat file could not be read, so the chat list starts empty. It was kept "
                                "as “%1”.")
                     .arg(folder.file(aside)));
        // Said once: the next operation that clears the banner clears it for good.
        store.newConversation();
        QVERIFY(store.errorMessage().isEmpty());
    }

    // A file of zero bytes is rejected by the decoder, but it holds nothing to keep. The store
    // writes over it without putting a copy aside and without an error.
    void emptyFileIsSimplyReplaced() {
        TempDataFolder folder;
        folder.write(QStringLiteral("conversations.json"), QByteArray());
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        store.waitForSaves();
        QCOMPARE(folder.entries(), QStringList{QStringLiteral("conversations.json")});
        QVERIFY(store.errorMessage().isEmpty());
    }

    // Without write permission on the folder no new file can be made in it, although the old one
    // stays readable. The permissions are restored before the checks, so a failed check does not
    // leave a folder that cannot be removed.
    void saveIntoUnwritableFolderReportsAndKeepsOldFile() {
        if (::geteuid() == 0) QSKIP("root ignores folder permissions");
        TempDataFolder folder;
        const QByteArray old = "[" + conversation(idA, 5) + "]";
        folder.write(QStringLiteral("conversations.json"), old);
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        QVERIFY(::chmod(QFile::encodeName(folder.appFolder()).constData(), 0555) == 0);
        store.newConversation();
        store.waitForSaves();
        ::chmod(QFile::encodeName(folder.appFolder()).constData(), 0755);
        QCOMPARE(store.errorMessage(),
                 QStringLiteral("Could not save chats: The file “conversations.json” could "
                                "not be opened for writing: Permission denied"));
        QCOMPARE(folder.read(QStringLiteral("conversations.json")), old);
        QCOMPARE(store.conversations().size(), 2); // the in-memory list keeps the change
    }

    // Looks at the prefix and asks that some reason follows it, leaving the wording open. The
    // store still starts with its one conversation in memory.
    void folderThatCannotBeCreatedReports() {
        TempDataFolder folder;
        // A file where the data folder's parent should be: creation fails even for root.
        QFile blocker(folder.path() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        testing::ScriptedModel model;
        ChatStore store(&model, folder.path() + QStringLiteral("/blocker/Vellicor"));
        store.waitForSaves();
        QVERIFY2(store.errorMessage().startsWith(QStringLiteral("Could not save chats: ")),
                 qPrintable(store.errorMessage()));
        QVERIFY(store.errorMessage().size() > QStringLiteral("Could not save chats: ").size());
        QCOMPARE(store.conversations().size(), 1);
    }

    // An empty folder path means there is nowhere to save. That is no error by itself, so the
    // banner stays empty until something needs the folder, such as attaching an image.
    void noDataFolderDoesNothing() {
        testing::ScriptedModel model;
        ChatStore store(&model, QString());
        QCOMPARE(store.chatFileURL(), std::nullopt);
        QCOMPARE(store.imagesDirectoryURL(), std::nullopt);
        QCOMPARE(store.conversations().size(), 1);
        QVERIFY(store.errorMessage().isEmpty());
        store.attachImage(QStringLiteral("/etc/hostname"));
        QCOMPARE(store.errorMessage(), QStringLiteral("Could not find local image storage."));
        QVERIFY(!store.pendingImagePath());
    }

    void leadingByteOrderMarksAreReadAndStringsKeepTheirs() {
        // A file an editor saved with a byte order mark, and a title and a text that begin with
        // U+FEFF as typed: the file is read, and the characters stay part of the text.
        TempDataFolder folder;
        const QByteArray mark = "\xEF\xBB\xBF";
        QByteArray file = "[" + conversation(idA, 5, message("user", mark + "hi")) + "]";
        // Puts a mark at the start of the title as well, next to the one in the text. Only the
        // mark before the whole document may be skipped.
        file.replace("\"title\":\"T\"", "\"title\":\"" + mark + "T\"");
        folder.write(QStringLiteral("conversations.json"), mark + file);
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        QCOMPARE(store.conversations().size(), 1);
        const Conversation& c = store.conversations().first();
        QCOMPARE(c.title, QStringLiteral("\uFEFFT"));
        QCOMPARE(c.messages.first().text, QStringLiteral("\uFEFFhi"));
        store.newConversation(); // a change: the file is written again, without the leading mark
        store.waitForSaves();
        // The saved file begins directly with the bracket, while both strings still hold the three
        // bytes of their mark unescaped.
        const QByteArray saved = folder.read(QStringLiteral("conversations.json"));
        QVERIFY(saved.startsWith('['));
        QVERIFY2(saved.contains("\"title\":\"" + mark + "T\"") &&
                     saved.contains("\"text\":\"" + mark + "hi\""),
                 saved.constData());
    }

    // Leftovers are recognised by name: the target's name followed by a dot and six letters or
    // digits, with copies of documents and images also starting with a dot and a UUID. The names
    // under others each miss one part of this, such as the leading dot, the UUID or the length of
    // the ending, and must survive.
    void staleTemporariesOfOursAreRemovedAtStart_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("ours");
        QTest::addColumn<QStringList>("others");
        const QString copy = QStringLiteral("6B1A3C1E-0D3B-4B8E-9B43-9A1D6F3E2A11.png");
        QTest::newRow("chat file") << QString()
                                   << QStringList{QStringLiteral("conversations.json.Ab12Cd"),
                                                  QStringLiteral("conversations.json.zzzzzz")}
                                   << QStringList{QStringLiteral("conversations.json.bak"),
                                                  QStringLiteral("notes.json.Ab12Cd"),
                                                  QStringLiteral("conversations.json.Ab12Cd.keep")};
        QTest::newRow("document list")
            << QStringLiteral("Documents") << QStringList{QStringLiteral("documents.json.q9W3eR")}
            << QStringList{QStringLiteral("documents.json"), QStringLiteral("documents.journal"),
                           QStringLiteral("documents.json.q9W3eR.old")};
        QTest::newRow("document copies")
            << QStringLiteral("Documents")
            << QStringList{QStringLiteral(".0F6E7D2C-6C1B-4E55-8F0A-2E3D4C5B6A70.pdf.x1Y2z3"),
                           QStringLiteral(".0F6E7D2C-6C1B-4E55-8F0A-2E3D4C5B6A70..Ab12Cd")}
            << QStringList{QStringLiteral("0F6E7D2C-6C1B-4E55-8F0A-2E3D4C5B6A70.pdf"),
                           QStringLiteral("0F6E7D2C-6C1B-4E55-8F0A-2E3D4C5B6A70.pdf.x1Y2z3"),
                           QStringLiteral(".notes.pdf.x1Y2z3")};
        QTest::newRow("image copies")
            << QStringLiteral("Images") << QStringList{QLatin1Char('.') + copy + QStringLiteral(".a0B1c2")}
            << QStringList{copy, QLatin1Char('.') + copy};
    }

    // The folder is checked right after the store is built, without waiting, so the removal has to
    // happen within its constructor. QDir::Hidden is needed because the names of the copies begin
    // with a dot.
    void staleTemporariesOfOursAreRemovedAtStart() {
        QFETCH(QString, folder);
        QFETCH(QStringList, ours);
        QFETCH(QStringList, others);
        TempDataFolder data;
        const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
        for (const QString& name : ours + others)
            data.write(prefix + name, "partial");
        data.write(QStringLiteral("conversations.json"), "[" + conversation(idA, 5) + "]");
        testing::ScriptedModel model;
        ChatStore store(&model, data.appFolder());
        QStringList expected = others;
        // For the row about the data folder itself, the chat file written above is in the same
        // listing and belongs to the expected names.
        if (folder.isEmpty()) expected << QStringLiteral("conversations.json");
        expected.sort();
        QCOMPARE(QDir(data.file(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }

    void fullDiskNamesTheCauseAndRetriesWithTheNextChange() {
        TempDataFolder folder;
        const QByteArray old = "[" + conversation(idA, 5, message("user", "x")) + "]";
        folder.write(QStringLiteral("conversations.json"), old);
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        QSignalSpy unsaved(&store, &ChatStore::hasUnsavedChatsChanged);

        // From here the file store's writes fail as if the disk were full. The setting is taken
        // back before the first check, since a failed check leaves the function at once and would
        // pass the fault on to later tests.
        filestore::testing::failWritesWith(ENOSPC);
        store.newConversation();
        store.waitForSaves();
        filestore::testing::failWritesWith(0);
        QCOMPARE(store.errorMessage(),
                 QStringLiteral("Could not save chats: The file “conversations.json” could "
                                "not be written: No space left on device"));
        // The change remains in memory and is marked as unsaved, which is what makes the later
        // save point write although nothing changed after the failure.
        QVERIFY(store.hasUnsavedChats());
        QVERIFY(!unsaved.isEmpty());
        QCOMPARE(folder.entries(), QStringList{QStringLiteral("conversations.json")}); // no partial file
        QCOMPARE(folder.read(QStringLiteral("conversations.json")), old);

        // With room again, the next save point writes the list, although it changed nothing itself.
        store.stopGeneration();
        store.waitForSaves();
        QVERIFY(!store.hasUnsavedChats());
        QVERIFY(chatfile::decode(folder.read(QStringLiteral("conversations.json")).toStdString()) ==
                store.conversations());
    }

    // The reasons are the system's own texts for the two faults, produced by a real small file
    // system rather than by the hook used above.
    void realDiskFaultsAreNamed_data() {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full") << QByteArray("size=64k") << QStringLiteral("No space left on device");
        QTest::newRow("read-only") << QByteArray("size=64k,ro") << QStringLiteral("Read-only file system");
    }

    void realDiskFaultsAreNamed() {
        QFETCH(QByteArray, options);
        QFETCH(QString, reason);
        TempDataFolder folder;
        const QString mountPoint = folder.path() + QStringLiteral("/disk");
        QVERIFY(QDir().mkpath(mountPoint));
        const QByteArray where = QFile::encodeName(mountPoint);
        // Mounted writable at first in both rows, since the old chat file has to be put there
        // before the disk can become read-only. Without the right to mount, the test is skipped.
        if (::mount("vellicor-test", where.constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("A small file system cannot be mounted here (needs root)");
        const QString appFolder = mountPoint + QStringLiteral("/Vellicor");
        QVERIFY(QDir().mkpath(appFolder));
        QList<Conversation> list{Conversation{}};
        QFile seed(appFolder + QStringLiteral("/conversations.json"));
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(QByteArray::fromStdString(chatfile::encode(list)));
        seed.close();
        if (options.contains("ro"))
            ::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, options.constData());
        {
            testing::ScriptedModel model;
            ChatStore store(&model, appFolder);
            ChatMessage big;
            // 100,000 characters cannot fit into 64 KiB, or 65,536 bytes, so the save fails in the
            // "full" row whatever else is on the disk.
            big.text = QString(100000, u'x'); // more than the file system holds
            store.appendMessage(big, store.conversations().first().id);
            store.stopGeneration();
            store.waitForSaves();
            QVERIFY2(store.errorMessage().startsWith(QStringLiteral("Could not save chats: ")) &&
                         store.errorMessage().endsWith(reason),
                     qPrintable(store.errorMessage()));
            QVERIFY(store.hasUnsavedChats());
            QVERIFY(seed.open(QIODevice::ReadOnly));
            // The old file must still decode to the list it was seeded with. A save that wrote
            // over it in place would have destroyed it before noticing the lack of room.
            QVERIFY(chatfile::decode(seed.readAll().toStdString()) == list); // the old file, whole
            seed.close();
        }
        // Nothing but the chat file may be left, so a half-written temporary has to be removed
        // even after a failed write.
        QCOMPARE(QDir(appFolder).entryList(QDir::Files), QStringList{QStringLiteral("conversations.json")});
        ::umount2(where.constData(), MNT_DETACH);
    }

    void nullOptionalsAreLeftOutWhenSavedAgain() {
        TempDataFolder folder;
        folder.write(QStringLiteral("conversations.json"),
                     "[" + conversation(idA, 5, message("user", "x", ",\"card\":null,\"inputTokens\":null")) +
                         "]");
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        // The nulls make the file differ from what the writer gives, so the store counts it as
        // unsaved from the start. The next save point writes it even though deleting an unknown id
        // changes nothing.
        store.deleteConversation(QUuid::createUuid()); // names nothing; the first save still writes
        store.waitForSaves();
        const QByteArray saved = folder.read(QStringLiteral("conversations.json"));
        // The closing brace right after the date shows that neither null field was written again.
        QVERIFY2(saved.contains(QByteArray("\"text\":\"x\",\"date\":10}")), saved.constData());
        QVERIFY(!saved.contains("null"));
    }
};

// A long conversation is shown from the chat file row by row: each message is decoded when the
// list first asks for it, and is what decoding them all gives.
class StoredRowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowsAreTheMessagesTheFileHolds() {
        TempDataFolder folder;
        // The count lies above the length from which rows are decoded one by one, taken from the
        // store's own constant so that the test follows if that changes.
        const int count = int(ChatStore::rowsDecodedLazilyFrom) + 200;
        // At time 20 the short conversation sorts after the long one at 50, so the long one is
        // first and is the one shown at start.
        Conversation older = longConversation(3);
        older.updatedAt = {20};
        folder.write(QStringLiteral("conversations.json"), encoded({longConversation(count), older}));
        // Read back from the file instead of kept from the builder, since each call of
        // longConversation makes new ids and loading may clean replies.
        const QList<ChatMessage> expected =
            chatfile::read(folder.file(QStringLiteral("conversations.json")), &chatfile::cleanReplies)
                .conversations.first()
                .messages;
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        // Qt's model tester follows the model's signals and reports a test failure when they do
        // not match its rows. It has to exist before the rows change.
        QAbstractItemModelTester tester(store.messageModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The list is copied by each save, so its records are looked up afresh.
        const auto shown = [&store]() -> const Conversation& { return store.conversations().first(); };
        const MessageListModel& rows = *store.messageModel();
        QVERIFY(!shown().messagesLoaded);
        QVERIFY(store.errorMessage().isEmpty());
        QCOMPARE(rows.rowCount(), count);

        // The roles of each kind of message, as the view reads them.
        for (int row : {0, 1, 2, 3, 4, 5, 6, 7, 8, count - 1}) {
            // Rows 0 to 8 hold the nine kinds of longConversation once each, and the last row is
            // the closing reply.
            const QModelIndex at = rows.index(row);
            const ChatMessage& m = expected[row];
            QCOMPARE(rows.data(at, MessageListModel::IdRole).toString(), json::uuidText(m.id));
            QCOMPARE(rows.data(at, MessageListModel::TextRole).toString(), m.text);
            QCOMPARE(rows.data(at, MessageListModel::RoleRole).value<Role>(), m.role);
            QCOMPARE(rows.data(at, MessageListModel::DateRole).toDateTime(), m.date.toDateTime());
            QCOMPARE(rows.data(at, MessageListModel::HasImageRole).toBool(), m.imageFilename.has_value());
            QCOMPARE(rows.data(at, MessageListModel::CardRole)
                         .toMap()
                         .value(QStringLiteral("keyPoints"))
                         .toStringList(),
                     m.card ? m.card->keyPoints : QStringList());
            // A message without tool events and one with an empty list both show as an empty list
            // in the view.
            QCOMPARE(rows.data(at, MessageListModel::ToolEventsRole).toList().size(),
                     m.toolEvents ? m.toolEvents->size() : 0);
            // Absent counts become an invalid QVariant, so the view can tell them from a count of
            // zero.
            QCOMPARE(rows.data(at, MessageListModel::InputTokensRole),
                     m.inputTokens ? QVariant(*m.inputTokens) : QVariant());
        }
        // Ten rows were read and the conversation as a whole is still not decoded, which is the
        // point of reading by row.
        QVERIFY(!shown().messagesLoaded);

        // A save moves the messages into the new file, unchanged: the rows not read yet come from
        // there, and the old file is let go.
        store.renameConversation(shown().id, QStringLiteral("Renamed"));
        store.waitForSaves();
        QCOMPARE(openDeletedFiles(), 0);
        // Goes through all rows, most of them not asked for by this test before the save, so they
        // have to be found at their places in the new file.
        for (int row = 0; row < count; ++row)
            QVERIFY2(*store.shownMessage(row) == expected[row], qPrintable(QString::number(row)));
        QVERIFY(!shown().messagesLoaded);
        QVERIFY(store.errorMessage().isEmpty());

        // Decoding them all, as a change needs, gives the same rows.
        QVERIFY(store.loadMessages(0));
        QVERIFY(shown().messagesLoaded);
        // The model must not notice the change from the file to memory: same messages, same number
        // of rows, same text.
        QCOMPARE(shown().messages, expected);
        QCOMPARE(rows.rowCount(), count);
        QCOMPARE(rows.data(rows.index(1), MessageListModel::TextRole).toString(), expected[1].text);
    }

    // Sending, regenerating and editing in a chat shown row by row decode all of its messages
    // first, and the file saved is the one the writer gives for those decoded at once.
    void changesToRowsFromTheFileSaveWhatTheFullReadWould() {
        TempDataFolder folder;
        // One more than the limit is enough for row-by-row reading. The test needs a user message
        // at row count - 3, and its kind follows from (count - 3) % 9, so a new limit or another
        // order of kinds in longConversation can break it.
        const int count = int(ChatStore::rowsDecodedLazilyFrom) + 1;
        folder.write(QStringLiteral("conversations.json"), encoded({longConversation(count)}));
        QList<Conversation> expected =
            chatfile::read(folder.file(QStringLiteral("conversations.json")), &chatfile::cleanReplies)
                .conversations;
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        QAbstractItemModelTester tester(store.messageModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        MessageActions actions;
        actions.setStore(&store);
        // The list is copied by each save, so its records are looked up afresh.
        const auto shown = [&store]() -> const Conversation& { return store.conversations().first(); };
        const MessageListModel& rows = *store.messageModel();
        QVERIFY(!shown().messagesLoaded);
        // The view's rows: the last reply can be written again, the user's message before it edited.
        const QString lastID = rows.data(rows.index(count - 1), MessageListModel::IdRole).toString();
        const QString userID = rows.data(rows.index(count - 3), MessageListModel::IdRole).toString();
        // These questions are answered from single rows, without decoding the chat, as the check
        // after them confirms.
        QVERIFY(actions.canRegenerate(lastID));
        QVERIFY(!actions.canRegenerate(userID));
        QVERIFY(actions.isEditable(userID));
        QVERIFY(!actions.isEditable(lastID));
        QVERIFY(!shown().messagesLoaded);

        // The same object goes to the store and to the expected list, so its id agrees; only the
        // time that the store sets has to be copied.
        ChatMessage more = said(Role::User, QStringLiteral("One more"));
        store.appendMessage(more, shown().id);
        QVERIFY(shown().messagesLoaded);
        QCOMPARE(rows.rowCount(), count + 1);
        store.saveConversations();
        store.waitForSaves();
        expected[0].messages.append(more);
        expected[0].updatedAt = shown().updatedAt;
        QCOMPARE(folder.read(QStringLiteral("conversations.json")), encoded(expected));

        // Once more from the start, for each way of changing the chat.
        for (int change = 0; change < 3; ++change) {
            // Each way of changing gets its own folder and store, because the first change decodes
            // all messages and a chat is shown by rows only before that.
            TempDataFolder other;
            other.write(QStringLiteral("conversations.json"), encoded({longConversation(count)}));
            const QList<ChatMessage> before =
                chatfile::read(other.file(QStringLiteral("conversations.json")), &chatfile::cleanReplies)
                    .conversations.first()
                    .messages;
            ChatStore again(&model, other.appFolder());
            QAbstractItemModelTester checked(again.messageModel(),
                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
            MessageActions on;
            on.setStore(&again);
            const MessageListModel& list = *again.messageModel();
            const QString last = list.data(list.index(count - 1), MessageListModel::IdRole).toString();
            const QString user = list.data(list.index(count - 3), MessageListModel::IdRole).toString();
            QVERIFY(!again.conversations().first().messagesLoaded);
            // Sending adds to the whole chat, regenerating replaces the last reply, and editing
            // cuts the chat before the edited message and sends it anew. Each begins with nothing
            // but row-wise reads behind it.
            if (change == 0) {
                again.setDraft(QStringLiteral("hello"));
                again.send();
            } else if (change == 1) {
                on.regenerate(last);
            } else {
                on.editAndResend(user, QStringLiteral("edited"));
            }
            // The reply arrives through the event loop, so the test waits for it, for five seconds
            // at most.
            QTRY_VERIFY_WITH_TIMEOUT(!again.isGenerating(), 5000);
            const Conversation& now = again.conversations().first();
            // What was kept of the chat, the new message (none to regenerate), and the reply.
            const int kept = change == 0 ? count : change == 1 ? count - 1 : count - 3;
            // Sending keeps all rows and adds two, giving count + 2. Regenerating keeps count - 1
            // and adds the new reply, giving count again. Editing keeps count - 3 and adds the
            // edited message and its reply, giving count - 1.
            QCOMPARE(list.rowCount(), kept + (change == 1 ? 1 : 2));
            QCOMPARE(now.messages.mid(0, kept), before.mid(0, kept));
            QCOMPARE(now.messages.last().text, QStringLiteral("OK"));
            again.waitForSaves();
            // Compared with the store's own records, since the new messages and the time were made
            // there.
            QCOMPARE(other.read(QStringLiteral("conversations.json")),
                     encoded({again.conversations().first()}));
        }
    }

    void damagedMessageSaysSoAndEmptiesTheList_data() {
        // The damage can be met in two ways: by a view asking for that one row, or by an action
        // that has to decode them all.
        QTest::addColumn<bool>("bySend");
        QTest::newRow("its row is shown") << false;
        QTest::newRow("a send needs every message") << true;
    }
    // The file was changed in place under the store (it never does that itself): a message that
    // no longer decodes empties the list with the error of a chat whose messages cannot be read,
    // and the chat keeps its messages in the file.
    void damagedMessageSaysSoAndEmptiesTheList() {
        QFETCH(bool, bySend);
        TempDataFolder folder;
        // Exactly the limit, the shortest conversation that is still shown row by row.
        const int count = int(ChatStore::rowsDecodedLazilyFrom);
        const Conversation written = longConversation(count);
        const QByteArray bytes = encoded({written});
        folder.write(QStringLiteral("conversations.json"), bytes);
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        QAbstractItemModelTester tester(store.messageModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const MessageListModel& rows = *store.messageModel();
        QCOMPARE(rows.data(rows.index(count - 1), MessageListModel::TextRole),
                 QVariant(QStringLiteral("The last reply.")));

        // The same length: a message's role becomes one there is not.
        const int damaged = count / 2;
        // Finds the message by its id and then the role that follows it. The match "role":" is
        // eight bytes long, so at + 8 is the first letter of the role.
        const qsizetype at = bytes.indexOf(
            "\"role\":\"", bytes.indexOf(json::uuidText(written.messages[damaged].id).toUtf8()));
        QFile file(folder.file(QStringLiteral("conversations.json")));
        // Four bytes are replaced in place, so user becomes xxxx and assistant becomes xxxxstant.
        // Neither is a role, and the positions of the other messages stay right.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(at + 8) && file.write("xxxx") == 4);
        file.close();
        if (bySend) {
            store.setDraft(QStringLiteral("hello"));
            store.send();
        } else {
            // No row passed off as an empty message; the list empties once the view is done asking.
            QCOMPARE(rows.data(rows.index(damaged), MessageListModel::TextRole), QVariant());
            QCOMPARE(rows.data(rows.index(damaged), MessageListModel::IdRole), QVariant());
        }
        // The list is emptied later through the event loop, not while a view is inside data(),
        // since rows may not vanish in the middle of a read. The check therefore waits.
        QTRY_COMPARE(rows.rowCount(), 0);
        QCOMPARE(store.errorMessage(),
                 QStringLiteral("The messages of “Long \"one\"” could not be read from the chat "
                                "file. They stay in the file as they are."));
        const Conversation& kept = store.conversations().first();
        QVERIFY(!kept.messagesLoaded);
        // The rows are gone from the view, but the record still knows how many messages the file
        // holds.
        QCOMPARE(kept.messageCount(), count);
        QVERIFY(!store.isGenerating());
        // A send that was refused leaves the draft in place, so the user's text is not lost.
        QCOMPARE(store.draft(), bySend ? QStringLiteral("hello") : QString());
    }
};

// Runs the three classes under a QCoreApplication, so no display is needed. A new test class has
// to be added to this list, and the .moc file is included below because the classes with Q_OBJECT
// are declared in a source file and not in a header.
VELLICOR_TEST_MAIN(QCoreApplication, ChatFileTest, ChatFileStoreTest, StoredRowsTest)
#include "tst_chatfile.moc"
