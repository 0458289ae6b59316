/*
 * Checks how values pass between Qt types and the JSON form a language model reads and writes:
 * tool arguments, typed reads from GeneratedContent, and a structured answer with its schema.
 * Conversions go through GeneratedContent, whose value is Boost.JSON data. A complete value
 * converts strictly and throws ModelError on a missing or mistyped field, while a partially
 * generated one accepts gaps. The date tool's output is tested with a fixed instant for exact
 * text, and through call() with the process environment, which outlives that test.
 */
#include "model/currentdatetool.h"
#include "model/generation.h"
#include "model/modelerror.h"
#include "model/structuredanswer.h"

#include "testsupport.h"

#include <algorithm>
#include <boost/json.hpp>

using namespace vellicor;

class CurrentDateToolTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void identityAndSchema() {
        const CurrentDateTool tool;
        QCOMPARE(tool.name(), QStringLiteral("currentDate"));
        QCOMPARE(tool.description(),
                 QStringLiteral("Get the current local date and time. Use this when the user asks "
                                "about today, now, or the current time."));
        const GenerationSchema schema = tool.parameters();
        // With no description set, the key is left out of the JSON altogether, as the serialized
        // string further down shows.
        QVERIFY(!schema.description);
        QCOMPARE(schema.properties.size(), 1);
        QCOMPARE(schema.properties[0].name, QStringLiteral("question"));
        QCOMPARE(schema.properties[0].description,
                 QStringLiteral("The user's question about the current date or time"));
        QCOMPARE(schema.properties[0].type, GenerationProperty::Type::String);
        QVERIFY(schema.properties[0].guides.isEmpty());
        // The comparison is on text, so key order counts too. Boost.JSON objects keep insertion
        // order, so adding the keys in another order in toJsonSchema() fails here although the
        // JSON means the same.
        QCOMPARE(boost::json::serialize(schema.toJsonSchema()),
                 std::string("{\"type\":\"object\",\"properties\":{\"question\":{\"type\":\"string\","
                             "\"description\":\"The user's question about the current date or time\"}},"
                             "\"required\":[\"question\"],\"additionalProperties\":false}"));
    }

    void argumentConversions() {
        const CurrentDateTool::Arguments args{QStringLiteral("what day?")};
        QCOMPARE(CurrentDateTool::Arguments::fromContent(args.toContent()), args);
        QVERIFY(!args.toContent().generationID);
        // Complete arguments are strict: an absent question throws, and so does a number in its
        // place, which is not turned into text.
        QVERIFY_THROWS_EXCEPTION(vellicor::ModelError,
                                 CurrentDateTool::Arguments::fromContent(GeneratedContent::record({})));
        QVERIFY_THROWS_EXCEPTION(vellicor::ModelError, CurrentDateTool::Arguments::fromContent(
                                                           GeneratedContent::record({{"question", 3}})));

        const QUuid gen = QUuid::createUuid();
        GeneratedContent partial = GeneratedContent::record({});
        partial.generationID = gen;
        // The partial form reads the same empty record without throwing. The question stays unset,
        // and the ID carried by the content is taken over, so successive partial values can be
        // matched to one generation.
        const auto p = CurrentDateTool::Arguments::PartiallyGenerated::fromContent(partial);
        QCOMPARE(p.id, gen);
        QVERIFY(!p.question);
        // No ID was set on this content, yet the partial value must still have a usable one.
        QVERIFY(!CurrentDateTool::Arguments::PartiallyGenerated::fromContent(GeneratedContent::record({}))
                     .id.isNull());
    }

    // Qt Test runs this first, then the test of the same name once per row. The rows share one
    // instant, 10:15:30 UTC in December, so standard time applies: New York is five hours behind
    // (5:15:30), Berlin one ahead (11:15:30) and Tokyo nine ahead (19:15:30).
    void formatsFullDateAndTimeForLocaleAndZone_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("expected");
        // ICU 72: U+202F before AM/PM in en_US.
        QTest::newRow("en_US, New York")
            << QStringLiteral("en_US") << QStringLiteral("America/New_York")
            << QStringLiteral("Friday, December 18, 2026 at 5:15:30\u202FAM Eastern Standard Time");
        QTest::newRow("de_DE, Berlin")
            << QStringLiteral("de_DE") << QStringLiteral("Europe/Berlin")
            << QStringLiteral("Freitag, 18. Dezember 2026 um 11:15:30 Mitteleuropäische Normalzeit");
        QTest::newRow("en_GB, Tokyo")
            << QStringLiteral("en_GB") << QStringLiteral("Asia/Tokyo")
            << QStringLiteral("Friday, 18 December 2026 at 19:15:30 Japan Standard Time");
    }

    void formatsFullDateAndTimeForLocaleAndZone() {
        QFETCH(QString, locale);
        QFETCH(QString, zone);
        QFETCH(QString, expected);
        const QDateTime instant = QDateTime(QDate(2026, 12, 18), QTime(10, 15, 30), Qt::UTC);
        // The whole string must match, so wording and punctuation from the ICU locale data count
        // as well. A different ICU release can fail a row with format() unchanged.
        QCOMPARE(CurrentDateTool::format(instant, locale, zone), expected);
    }

    void callUsesTheUsersEnvironmentAndIgnoresTheQuestion() {
        // One tool object serves all the calls, so the locale and zone must be read at each call
        // and not kept from construction.
        const CurrentDateTool tool;
        qputenv("LC_ALL", "de_DE.UTF-8");
        qputenv("TZ", "Europe/Berlin");
        const QString german = tool.call(CurrentDateTool::Arguments{QString()});
        qputenv("LC_ALL", "en_US.UTF-8");
        qputenv("TZ", "Asia/Tokyo");
        // This call goes through the GeneratedContent overload, the earlier one through typed
        // arguments. The line break in the question would show up in the result if the question
        // leaked into it.
        const QString english =
            tool.call(CurrentDateTool::Arguments{QStringLiteral("ignored\nquestion")}.toContent());
        // The variables are put back before the checks because a failing QVERIFY returns from the
        // function at once, which would leave Tokyo time set for later tests.
        qunsetenv("LC_ALL");
        qputenv("TZ", "UTC");
        // Only the first word of the zone name is matched, since its ending changes between winter
        // and summer time. Japan has no summer time, so its full name can be matched all year.
        QVERIFY2(german.contains(QStringLiteral("Mitteleuropäische")), qPrintable(german));
        QVERIFY2(english.contains(QStringLiteral("Japan Standard Time")), qPrintable(english));
        QVERIFY(!english.contains(QLatin1Char('\n')));
        QVERIFY(!english.contains(QStringLiteral("ignored")));
        QVERIFY(english.contains(QString::number(QDate::currentDate().year())));

        // A script modifier of the locale picks the script: Serbian in Latin letters, not Cyrillic.
        for (const QByteArray& id : {QByteArray("sr_RS.UTF-8@latin"), QByteArray("sr_RS.UTF-8")}) {
            qputenv("LC_ALL", id);
            const QString serbian = tool.call(CurrentDateTool::Arguments{QString()});
            // Digits and punctuation belong to no particular script, so a single Cyrillic letter
            // is enough to decide.
            const bool cyrillic = std::any_of(serbian.begin(), serbian.end(),
                                              [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
            // An ID with '@' must give no Cyrillic, and one without it must give some.
            QVERIFY2(cyrillic == !id.contains('@'), qPrintable(serbian));
        }
        qunsetenv("LC_ALL");
    }
};

class GeneratedContentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typedReads() {
        const GeneratedContent c = GeneratedContent::record({{"s", "text"},
                                                             {"l", boost::json::array{"a", "b"}},
                                                             {"n", nullptr},
                                                             {"bad", boost::json::array{1}}});
        QCOMPARE(c.string("s"), QStringLiteral("text"));
        QCOMPARE(c.stringList("l"), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // A null value and an absent key read the same: both give an empty optional.
        QCOMPARE(c.optionalString("n"), std::nullopt);
        QCOMPARE(c.optionalString("missing"), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(vellicor::ModelError, (void)c.string("l"));
        // One element that is not a string fails the whole list; it is neither skipped nor
        // converted.
        QVERIFY_THROWS_EXCEPTION(vellicor::ModelError, (void)c.stringList("bad"));
        QVERIFY_THROWS_EXCEPTION(vellicor::ModelError, (void)c.stringList("missing"));
        // Here the value itself is a JSON string, not an object, so there are no keys to look up.
        // This must end in ModelError too, not in a Boost exception.
        QVERIFY_THROWS_EXCEPTION(vellicor::ModelError,
                                 (void)GeneratedContent{boost::json::value("x"), {}}.string("s"));
        try {
            (void)c.string("missing");
        } catch (const ModelError& e) {
            QCOMPARE(e.kind(), ModelError::Kind::Conversion);
            // The message has to name the key that was asked for, so a failed conversion can be
            // traced to its field.
            QVERIFY(e.localizedDescription().contains(QStringLiteral("missing")));
        }
    }
};

class StructuredAnswerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void schemaIsWhatTheModelSees() {
        const GenerationSchema schema = StructuredAnswer::schema();
        QVERIFY(!schema.description);
        // Collected into lists so that the order of the properties is checked along with their
        // text.
        QStringList names, descriptions;
        for (const GenerationProperty& p : schema.properties) {
            names << p.name;
            descriptions << p.description;
            QVERIFY(p.guides.isEmpty());
        }
        QCOMPARE(names, (QStringList{QStringLiteral("title"), QStringLiteral("summary"),
                                     QStringLiteral("keyPoints"), QStringLiteral("nextSteps")}));
        QCOMPARE(descriptions, (QStringList{QStringLiteral("A short descriptive title"),
                                            QStringLiteral("A concise answer to the user's request"),
                                            QStringLiteral("The most important facts or points"),
                                            QStringLiteral("Useful next actions, if any")}));
        const boost::json::object json = schema.toJsonSchema();
        QCOMPARE(boost::json::serialize(json.at("required")),
                 std::string("[\"title\",\"summary\",\"keyPoints\",\"nextSteps\"]"));
        QCOMPARE(boost::json::serialize(json.at("properties").at("keyPoints").at("items")),
                 std::string("{\"type\":\"string\"}"));
    }

    void conversionsKeepEverything() {
        // Values that a careless conversion would alter: outer spaces and a line break, a null
        // string and an empty list. The null summary may come back as an empty string, since Qt
        // compares the two as equal.
        const StructuredAnswer a{QStringLiteral("  spaced \n"), QString(), {}, {QStringLiteral("x")}};
        QCOMPARE(StructuredAnswer::fromContent(a.toContent()), a);
        QVERIFY(!a.toContent().generationID);
        for (const char* missing : {"title", "summary", "keyPoints", "nextSteps"}) {
            // A fresh copy for each pass, so exactly one field is missing at a time and each of
            // the four is shown to be required.
            GeneratedContent c = a.toContent();
            c.value.as_object().erase(missing);
            QVERIFY_THROWS_EXCEPTION(vellicor::ModelError, (void)StructuredAnswer::fromContent(c));
        }
        GeneratedContent wrong = a.toContent();
        wrong.value.as_object()["keyPoints"] = "not a list";
        QVERIFY_THROWS_EXCEPTION(vellicor::ModelError, (void)StructuredAnswer::fromContent(wrong));

        GeneratedContent partial = GeneratedContent::record({{"title", "t"}});
        const auto p = StructuredAnswer::PartiallyGenerated::fromContent(partial);
        QCOMPARE(p.title, std::optional(QStringLiteral("t")));
        // Fields that have not arrived are unset optionals, which keeps them distinct from an
        // empty text or an empty list.
        QVERIFY(!p.summary && !p.keyPoints && !p.nextSteps);
        QVERIFY(!p.id.isNull());
    }
};

VELLICOR_TEST_MAIN(QCoreApplication, CurrentDateToolTest, GeneratedContentTest, StructuredAnswerTest)
#include "tst_model.moc"
