// Message text to rich text: the inline rules of CommonMark, strikethrough, and what must never
// be interpreted (block syntax, raw HTML, unsafe links).

#include "ui/inlinemarkdown.h"
#include "ui/linkopener.h"

#include <QTest>

using namespace vellicor;

namespace {

// The rendering without the wrapper that keeps spaces.
QString inner(const QString& text) {
    // Calls the real converter, then shortens its output so the expected strings in the rows stay
    // readable.
    QString html = InlineMarkdown::toHtml(text);
    // The style must match the converter's output character for character; if either changes
    // alone, the long tag stays in place and the code span rows fail.
    html.replace(QStringLiteral("<code style=\"font-family: monospace; background-color: rgba(128, 128, 140, 0.16)\">"),
                 QStringLiteral("<code>"));
    const QString open = QStringLiteral("<span style=\"white-space: pre-wrap\">");
    const QString close = QStringLiteral("</span>");
    // Without this check the cut below would remove real text when the wrapper is absent; the
    // marker makes a failed comparison say why.
    if (!html.startsWith(open) || !html.endsWith(close)) return QStringLiteral("<<unwrapped>> ") + html;
    return html.mid(open.size(), html.size() - open.size() - close.size());
}

} // namespace

// Qt Test fills a table from each slot ending in _data, then runs the slot of the same name
// without that ending once per row.
class InlineMarkdownTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rendering_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        // Values are streamed in the order of the addColumn calls, and decoded as UTF-8 because
        // some rows hold non-ASCII text.
        auto row = [](const char* name, const char* text, const char* html) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(html);
        };
        // Emphasis and strong emphasis
        row("star emphasis", "*foo bar*", "<i>foo bar</i>");
        row("underscore emphasis", "_foo bar_", "<i>foo bar</i>");
        row("strong", "**foo bar**", "<b>foo bar</b>");
        row("strong underscore", "__foo bar__", "<b>foo bar</b>");
        // A star followed by a space cannot open emphasis, so the last star finds no partner and
        // both stay as text.
        row("space after opener", "a * foo bar*", "a * foo bar*");
        row("intraword star", "foo*bar*", "foo<i>bar</i>");
        // Unlike a star, an underscore between two letters cannot open emphasis, which also keeps
        // snake_case names whole.
        row("intraword underscore", "foo_bar_", "foo_bar_");
        row("snake case", "snake_case_name", "snake_case_name");
        row("punctuation flanking", "*(*foo*)*", "<i>(<i>foo</i>)</i>");
        row("nested", "*foo **bar** baz*", "<i>foo <b>bar</b> baz</i>");
        // The inner pair takes two stars from each run first, so bold ends up inside italic.
        row("triple", "***strong emph***", "<i><b>strong emph</b></i>");
        // The first ** could open or close, but 1 + 2 is a multiple of three, so it may not close
        // the single star; it opens bold, which the second ** closes (2 + 2 = 4).
        row("rule of three", "*foo**bar**baz*", "<i>foo<b>bar</b>baz</i>");
        // The closer has one star, so it uses up one of the opener's two and the other stays as
        // text.
        row("unmatched", "**foo*", "*<i>foo</i>");
        row("mixed delimiters", "*foo_", "*foo_");
        row("across lines", "*foo\nbar*", "<i>foo<br/>bar</i>");
        row("escaped star", "\\*not emphasis*", "*not emphasis*");
        // Strikethrough
        row("strike", "~~gone~~", "<s>gone</s>");
        row("single tilde", "~gone~", "<s>gone</s>");
        // Only runs of one or two tildes strike text, and both ends must have the same length.
        row("three tildes", "~~~kept~~~", "~~~kept~~~");
        row("unequal tildes", "~~a~", "~~a~");
        // Code spans
        row("code", "`code`", "<code>code</code>");
        // A single backtick cannot close a run of two, and one space is stripped from each end.
        row("double backticks", "`` foo ` bar ``", "<code>foo ` bar</code>");
        row("code keeps stars", "`*not*`", "<code>*not*</code>");
        row("code newline", "`a\nb`", "<code>a b</code>");
        row("fence in a line", "say ```x``` now", "say <code>x</code> now");
        row("unclosed backtick", "`foo", "`foo");
        // The code span is formed first and takes the second star with it, leaving the first
        // without a partner.
        row("code beats emphasis", "*foo`*`", "*foo<code>*</code>");
        row("code escapes html", "`<b>`", "<code>&lt;b&gt;</code>");
        // Links and autolinks
        row("link", "[site](https://example.com)", "<a href=\"https://example.com\">site</a>");
        row("link with title", "[a](http://x.org/p \"T\")", "<a href=\"http://x.org/p\">a</a>");
        row("link with emphasis", "[*a*](https://e.com)", "<a href=\"https://e.com\"><i>a</i></a>");
        row("link in angle brackets", "[a](<https://e.com/a b>)", "<a href=\"https://e.com/a%20b\">a</a>");
        row("link parentheses", "[a](https://e.com/x_(y))", "<a href=\"https://e.com/x_(y)\">a</a>");
        row("no link without destination", "[a] (https://e.com)", "[a] (https://e.com)");
        // Links cannot contain links: the inner one wins and the outer brackets stay as typed.
        row("nested link", "[a [b](https://b.org)](https://a.org)",
            "[a <a href=\"https://b.org\">b</a>](https://a.org)");
        row("autolink", "<https://example.com/a?b=c>",
            "<a href=\"https://example.com/a?b=c\">https://example.com/a?b=c</a>");
        row("email autolink", "<me@example.com>", "<a href=\"mailto:me@example.com\">me@example.com</a>");
        row("not an autolink", "<not a link>", "&lt;not a link&gt;");
        row("emphasis does not span links", "*[a*](https://e.com)", "*<a href=\"https://e.com\">a*</a>");
        // Links that must not act
        row("javascript link", "[x](javascript:alert(1))", "x");
        row("file link", "[x](file:///etc/passwd)", "x");
        row("relative link", "[x](/etc/passwd)", "x");
        // This has the form of an autolink, so its angle brackets go even though no link is made;
        // "<not a link>" has spaces and keeps them.
        row("unsafe autolink", "<javascript:alert(1)>", "javascript:alert(1)");
        row("image is its description", "![a cat](https://e.com/cat.png)", "a cat");
        // Text stays text
        row("raw html", "<b>hi</b> <script>x()</script>",
            "&lt;b&gt;hi&lt;/b&gt; &lt;script&gt;x()&lt;/script&gt;");
        row("quotes and ampersand", "\"a\" & 'b'", "&quot;a&quot; &amp; &#39;b&#39;");
        row("heading as typed", "# Title", "# Title");
        row("list as typed", "- one\n- two\n1. three", "- one<br/>- two<br/>1. three");
        row("quote as typed", "> quoted", "&gt; quoted");
        // As a code span, the two runs of three would pair across the newlines, as in the "code
        // newline" row; here the fence must stay as typed.
        row("fence as typed", "```\ncode\n```", "```<br/>code<br/>```");
        row("line breaks kept", "a\n\n\nb", "a<br/><br/><br/>b");
        row("spaces kept", "  two  spaces", "  two  spaces");
        row("hard break backslash", "a\\\nb", "a<br/>b");
        // Known entities are decoded first and the result is escaped again, so &amp; comes out
        // unchanged while the unknown one has its ampersand escaped.
        row("entities", "&amp; &copy; &#35; &#x41; &bogus;", "&amp; © # A &amp;bogus;");
        // A star written as an entity is plain text and cannot open or close emphasis.
        row("entity not a delimiter", "&#42;foo&#42;", "*foo*");
        row("lone backslash", "a\\b", "a\\b");
        row("non-ascii", "**Grüße** _naïve_ 東京", "<b>Grüße</b> <i>naïve</i> 東京");
    }

    void rendering() {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(inner(text), html);
    }

    // Long runs of delimiters stay fast enough to render while a reply streams.
    void pathologicalInput() {
        // One run of 20000 openers with nothing to close it. No time is measured, so a slowdown
        // shows only as a long run.
        const QString stars = QString(20000, u'*') + QStringLiteral("a");
        QVERIFY(inner(stars).endsWith(u'a'));
        QString brackets;
        // Each "[a](" starts a link whose target never ends, so all of it must fall back to text.
        for (int i = 0; i < 5000; ++i)
            brackets += QStringLiteral("[a](");
        QVERIFY(inner(brackets).startsWith(QStringLiteral("[a](")));
        QString nested;
        // Openers of two lengths pile up without a closer.
        for (int i = 0; i < 3000; ++i)
            nested += QStringLiteral("*a **b ");
        QVERIFY(!inner(nested).isEmpty());
    }

    void safeSchemes_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("safe");
        QTest::newRow("https") << QStringLiteral("https://example.com") << true;
        // Schemes are compared without regard to case.
        QTest::newRow("http upper") << QStringLiteral("HTTP://example.com") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:a@b.c") << true;
        // An allowed scheme is not enough: a web address needs a host, while the mailto row passes
        // without one.
        QTest::newRow("no host") << QStringLiteral("https:///x") << false;
        QTest::newRow("file") << QStringLiteral("file:///bin/sh") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("custom scheme") << QStringLiteral("steam://run/1") << false;
        QTest::newRow("relative") << QStringLiteral("docs/readme") << false;
    }

    void safeSchemes() {
        QFETCH(QString, url);
        QFETCH(bool, safe);
        QCOMPARE(LinkOpener::isSafe(QUrl(url)), safe);
        // Only the refused rows call open(), so a test run never launches a browser or mail
        // program.
        if (!safe) QVERIFY(!LinkOpener().open(url)); // refused before the desktop is asked
    }
};

// Needs no display, since the tests only compare strings and URLs.
QTEST_GUILESS_MAIN(InlineMarkdownTest)
#include "tst_inlinemarkdown.moc"
