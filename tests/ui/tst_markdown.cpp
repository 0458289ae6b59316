// Message Markdown: the blocks read from it (code above all must survive as written), the
// pieces a streamed text is cut into, the document drawn piece by piece, and direction
// controls kept to their line.

#include "ui/bidiisolation.h"
#include "ui/markdownblocks.h"
#include "ui/markdownrenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

using namespace vellicor;
using markdown::Block;
using markdown::Span;

namespace {

// The blocks as one line: "p:", "h2:", "code[lang]:", "rule", "table2:" per block, ">" per quote
// level and "-" per list level before it, a list marker in parentheses; styled text as
// **bold**, _italic_, ~strike~, `code` and [text](target); "/" between blocks.
QString dump(const QList<Block>& blocks) {
    QStringList out;
    auto spans = [](const QList<Span>& list) {
        QString s;
        for (const Span& span : list) {
            QString t = span.text;
            t.replace(u'\n', QStringLiteral("⏎"));
            if (span.style & Span::Code) t = u'`' + t + u'`';
            if (span.style & Span::Strike) t = u'~' + t + u'~';
            if (span.style & Span::Italic) t = u'_' + t + u'_';
            if (span.style & Span::Bold) t = QStringLiteral("**") + t + QStringLiteral("**");
            if (!span.href.isEmpty()) t = u'[' + t + QStringLiteral("](") + span.href + u')';
            s += t;
        }
        return s;
    };
    for (const Block& b : blocks) {
        QString s = QString(b.quotes.size(), u'>') + QString(b.indent, u'-');
        if (!b.marker.isEmpty()) s += u'(' + b.marker + u')';
        switch (b.kind) {
        case Block::Kind::Paragraph:
            s += QStringLiteral("p:") + spans(b.spans);
            break;
        case Block::Kind::Heading:
            s += QStringLiteral("h%1:").arg(b.level) + spans(b.spans);
            break;
        case Block::Kind::Code: {
            QString code = b.code;
            code.replace(u'\n', QStringLiteral("⏎"));
            s += QStringLiteral("code[%1]:").arg(b.language) + code;
            break;
        }
        case Block::Kind::Rule:
            s += QStringLiteral("rule");
            break;
        case Block::Kind::Table: {
            QStringList cells;
            for (const markdown::Cell& c : b.cells)
                cells << spans(c.spans);
            s += QStringLiteral("table%1:").arg(b.columns) + cells.join(u'|');
            break;
        }
        }
        out << s;
    }
    return out.join(QStringLiteral(" / "));
}

QString streamedSample() {
    return QStringLiteral(
        "# Setting up\n\nFirst **install** the tools; see [the guide](https://example.org/g).\n\n"
        "1. Packages:\n   ```bash\n   sudo apt-get install -y cmake\n\n   echo done\n   ```\n"
        "2. Configure:\n   - with `cmake -S . -B build`\n   - or the preset\n\n"
        "3. Build it.\n\n```python\nif __name__ == \"__main__\":\n\nmain()\n```\n"
        "| a | b |\n|---|---:|\n| `x\\|y` | 2 |\n\n> quoted\n> more\n\n---\n"
        "Setext\n===\n\n    indented code\n\n    more of it\nlast *line*\n");
}

} // namespace

class MarkdownTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void blocks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("blocks");
        auto row = [](const char* name, const char* text, const char* blocks) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(blocks);
        };
        // Code keeps every character: no emphasis, autolinks, escapes or entities inside it.
        row("main guard", "```python\nif __name__ == \"__main__\":\n    main()\n```",
            "code[python]:if __name__ == \"__main__\":⏎    main()");
        row("template", "```cpp\nstd::vector<std::string>& v;\n```",
            "code[cpp]:std::vector<std::string>& v;");
        row("backslash", "```sh\nfind . -name '*.o' -exec rm {} \\;\n```",
            "code[sh]:find . -name '*.o' -exec rm {} \\;");
        row("entity in code", "```\n&amp; &lt;b&gt;\n```", "code[]:&amp; &lt;b&gt;");
        row("stars in a span", "`a*b*c` and `__init__.py`", "p:`a*b*c` and `__init__.py`");
        row("fence in a list item", "1. Install:\n   ```bash\n   apt-get install x\n   ```\n2. Done",
            "-(1.)p:Install: / -code[bash]:apt-get install x / -(2.)p:Done");
        row("indented code", "Text\n\n    x = a*b*c\n    y = __z__\n", "p:Text / code[]:x = a*b*c⏎y = __z__");
        row("unclosed fence runs to the end", "```js\nlet a = 1;\n\nlet b = 2;",
            "code[js]:let a = 1;⏎⏎let b = 2;");
        row("blank lines kept in code", "~~~\na\n\n\nb\n~~~", "code[]:a⏎⏎⏎b");
        // Blocks
        row("headings", "# One\n### Three *x*", "h1:One / h3:Three _x_");
        row("nested lists", "- a\n  - b\n    1. c\n- d", "-(•)p:a / --(◦)p:b / ---(1.)p:c / -(•)p:d");
        row("ordered start kept", "7. seven\n8. eight", "-(7.)p:seven / -(8.)p:eight");
        row("task list", "- [x] done\n- [ ] todo", "-(☑)p:done / -(☐)p:todo");
        row("quote", "> said *this*\n>\n> > nested", ">p:said _this_ / >>p:nested");
        row("table", "| a | b |\n|:---|---:|\n| **1** | `2\\|3` |", "table2:a|b|**1**|`2\\|3`");
        row("rule", "above\n\n---\n\nbelow", "p:above / rule / p:below");
        row("line breaks kept", "one\ntwo", "p:one⏎two");
        // Inline text, and nothing that becomes markup or an unsafe link
        row("emphasis", "**b** _i_ ~~s~~ `c`", "p:**b** _i_ ~s~ `c`");
        row("raw html is text", "<b>bold?</b> <script>x</script>", "p:<b>bold?</b> <script>x</script>");
        row("html block is text", "<div>\nhi\n</div>", "p:<div>⏎hi⏎</div>");
        row("safe link", "[site](https://example.org/a?b=1)", "p:[site](https://example.org/a?b=1)");
        row("bare address", "see https://example.org now",
            "p:see [https://example.org](https://example.org) now");
        row("unsafe link shows its text", "[run](javascript:alert(1)) [f](file:///etc/passwd)", "p:run f");
        row("unsafe autolink as typed", "a <std::string> b", "p:a <std::string> b");
        row("image shows its description", "![a cat](https://example.org/cat.png)", "p:a cat");
        row("entities", "&copy; &#65; &#x1F600; &bogus;", "p:© A 😀 &bogus;");
    }
    void blocks() {
        QFETCH(QString, text);
        QFETCH(QString, blocks);
        QCOMPARE(dump(markdown::parse(text)), blocks);
    }

    // Read piece by piece, a text gives the blocks it gives whole.
    void pieces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pieces");
        QTest::newRow("sample") << streamedSample() << 6;
        // A blank line and a line at the margin inside a fence do not cut it.
        QTest::newRow("fence") << QStringLiteral("```\na\n\nb\n```\nafter") << 2;
        QTest::newRow("indented fence") << QStringLiteral("- x\n   ```\n   a\n\nb\n   ```\nc") << 1;
        // An ordered item may go on numbering the list above it: no cut before it.
        QTest::newRow("loose list") << QStringLiteral("1. a\n\n2. b\n\n   more\n3. c") << 1;
        QTest::newRow("lazy numbers") << QStringLiteral("1. a\n\n1. b\n\n- c") << 2;
        QTest::newRow("setext") << QStringLiteral("Title\n===\nText\n---\n") << 1;
    }
    void pieces() {
        QFETCH(QString, text);
        QFETCH(int, pieces);
        const QList<qsizetype> starts = markdown::pieceStarts(text);
        QCOMPARE(starts.size(), pieces);
        QList<Block> joined;
        for (qsizetype i = 0; i < starts.size(); ++i) {
            const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
            joined += markdown::parse(QStringView(text).sliced(starts[i], end - starts[i]));
        }
        QCOMPARE(dump(joined), dump(markdown::parse(text)));
    }

    // Drawn prefix by prefix, as a reply streams in, the document ends as it would drawn at once.
    void streamedDocument() {
        const QString text = streamedSample();
        DocumentStyle style{QFont(), Qt::black, Qt::gray, Qt::blue, Qt::lightGray, Qt::gray, 22};
        QTextDocument streamed;
        MarkdownRenderer renderer;
        renderer.setStyle(style);
        renderer.reset(&streamed);
        for (qsizetype n = 1; n <= text.size(); n += 3)
            renderer.render(&streamed, text.first(n));
        renderer.render(&streamed, text);

        QTextDocument whole;
        MarkdownRenderer once;
        once.setStyle(style);
        once.reset(&whole);
        once.render(&whole, text);
        QCOMPARE(streamed.toHtml(), whole.toHtml());
        QCOMPARE(renderer.codeBlocks().size(), size_t(3));
        QCOMPARE(renderer.code(0), QStringLiteral("sudo apt-get install -y cmake\n\necho done"));
        QCOMPARE(renderer.code(1), QStringLiteral("if __name__ == \"__main__\":\n\nmain()"));
        // The code is in the document as written, line for line.
        QVERIFY(whole.toPlainText().contains(QStringLiteral("if __name__ == \"__main__\":\n\nmain()")));
        // Everything is a block of the root frame (a text item redraws nested frames whole on any
        // change); a table's row is one line, its cells apart by tabs.
        QVERIFY(whole.rootFrame()->childFrames().isEmpty());
        QVERIFY(whole.toPlainText().contains(QStringLiteral("a\tb\nx\\|y\t2\n")));
        // The boxes behind the text, in order, each spanning its blocks.
        QStringList kinds;
        for (const MarkdownRenderer::Box* b : renderer.boxes()) {
            kinds += QString::number(int(b->box.kind));
            QVERIFY(b->box.first <= b->box.last);
        }
        QCOMPARE(kinds.join(u' '), QStringLiteral("0 0 2 3 1 0")); // code, code, table, quote, rule, code
        const DocumentBox code = renderer.boxes()[1]->box;
        QCOMPARE(streamed.findBlock(code.first).text(), QString()); // the header's room
        QCOMPARE(streamed.findBlock(code.first).next().text(),
                 QStringLiteral("if __name__ == \"__main__\":"));
        QCOMPARE(streamed.findBlock(code.last).text(), QStringLiteral("main()"));
        const DocumentBox table = renderer.boxes()[2]->box;
        QCOMPARE(table.rows.size(), 1);
        QCOMPARE(streamed.findBlock(table.rows[0]).text(), QStringLiteral("x\\|y\t2"));
        QCOMPARE(table.columns.size(), 1);
        QVERIFY(table.columns[0] > 0 && table.columns[0] < table.width);

        // A line that stops being a heading as it grows joins the paragraph before it again.
        const QString joined = QStringLiteral("Para\n#x more\n\n> q\n>\n");
        renderer.reset(&streamed);
        for (qsizetype n = 1; n <= joined.size(); ++n)
            renderer.render(&streamed, joined.first(n));
        once.reset(&whole);
        once.render(&whole, joined);
        QCOMPARE(streamed.toHtml(), whole.toHtml());

        // A text that is not a continuation (a cleaned or replaced reply) is drawn anew.
        renderer.render(&streamed, QStringLiteral("Other *text*"));
        QCOMPARE(streamed.toPlainText(), QStringLiteral("Other text"));
        QCOMPARE(renderer.codeBlocks().size(), size_t(0));
        renderer.render(&streamed, QString());
        QCOMPARE(streamed.toPlainText(), QString());
    }

    // Each block quote gets a bar from its first block to its last, one per level, left of its
    // text; the bars come out the same drawn at once or as the text streams in.
    void quoteBars() {
        const QString text = QStringLiteral(
            "> outer\n>\n> > inner\n> > more inner\n>\n> ```sh\n> code\n> ```\n>\n> outer again\n\n"
            "plain\n\n- item\n\n  > in a list\n\n> one\n\n> two\n");
        DocumentStyle style{QFont(), Qt::black, Qt::gray, Qt::blue, Qt::lightGray, Qt::gray, 22};
        auto draw = [&](QTextDocument& doc, MarkdownRenderer& r, bool streamed) {
            doc.setTextWidth(600);
            r.setStyle(style);
            r.reset(&doc);
            if (streamed)
                for (qsizetype n = 1; n < text.size(); n += 2)
                    r.render(&doc, text.first(n));
            r.render(&doc, text);
            QList<DocumentBox> bars;
            for (const MarkdownRenderer::Box* b : r.boxes())
                if (b->box.kind == DocumentBox::Kind::Quote) bars.append(b->box);
            return bars;
        };
        QTextDocument doc;
        MarkdownRenderer renderer;
        const QList<DocumentBox> bars = draw(doc, renderer, false);
        QCOMPARE(bars.size(), 5);
        const DocumentBox outer = bars[0], inner = bars[1], listed = bars[2], one = bars[3], two = bars[4];

        // The block a text is in, and where its text begins.
        auto blockOf = [&](const QString& words) { return doc.find(words).block().position(); };
        auto textLeft = [&](const QString& words) {
            const QTextBlock block = doc.find(words).block();
            (void)doc.documentLayout()->blockBoundingRect(block); // lays the block out
            const QTextLayout* layout = block.layout();
            return layout && layout->lineCount() > 0 ? layout->position().x() + layout->lineAt(0).x() : -1.0;
        };
        // A bar runs from its quote's first block to its last, and no further.
        QCOMPARE(outer.first, blockOf(QStringLiteral("outer")));
        QCOMPARE(outer.last, blockOf(QStringLiteral("outer again")));
        QCOMPARE(inner.first, blockOf(QStringLiteral("inner")));
        QCOMPARE(inner.last, blockOf(QStringLiteral("more inner")));
        QCOMPARE(listed.first, blockOf(QStringLiteral("in a list")));
        QCOMPARE(listed.last, listed.first);
        // Each level further right, the text right of its bar; a quote in a list item starts at
        // the item's indent.
        QVERIFY(inner.left > outer.left + outer.width);
        QVERIFY(textLeft(QStringLiteral("inner")) > inner.left + inner.width);
        QVERIFY(textLeft(QStringLiteral("outer again")) > outer.left + outer.width);
        QVERIFY(listed.left > outer.left + outer.width);
        QVERIFY(textLeft(QStringLiteral("in a list")) > listed.left + listed.width);
        // Code in a quote begins right of the bar, its text inside its box.
        QCOMPARE(renderer.codeBlocks().size(), size_t(1));
        const DocumentBox code = renderer.codeBlocks()[0]->box;
        QVERIFY(code.left > outer.left + outer.width);
        QVERIFY(textLeft(QStringLiteral("code")) > code.left);
        QVERIFY(code.first > inner.last && code.last < outer.last);
        // Two quotes apart are two bars.
        QCOMPARE(one.left, outer.left);
        QCOMPARE(one.first, blockOf(QStringLiteral("one")));
        QCOMPARE(two.first, blockOf(QStringLiteral("two")));

        QTextDocument streamedDoc;
        MarkdownRenderer streamedRenderer;
        const QList<DocumentBox> streamedBars = draw(streamedDoc, streamedRenderer, true);
        QCOMPARE(streamedBars.size(), bars.size());
        for (qsizetype i = 0; i < bars.size(); ++i) {
            QCOMPARE(streamedBars[i].first, bars[i].first);
            QCOMPARE(streamedBars[i].last, bars[i].last);
            QCOMPARE(streamedBars[i].left, bars[i].left);
        }
        // The bars are drawn beside the text: it holds no trace of them.
        QVERIFY(!doc.toPlainText().contains(u'>'));
    }

    void plainText() {
        QCOMPARE(markdown::plainText(markdown::parse(QStringLiteral(
                     "# Title\n\n- **a**\n  1. b\n\n```\nx  = 1\n```\n| h | i |\n|---|---|\n| 1 | 2 |"))),
                 QStringLiteral("Title\n  • a\n    1. b\nx  = 1\nh\ti\n1\t2"));
    }

    void directionControls_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("closed");
        // RLO, LRE, PDF, RLI, PDI
        QTest::newRow("override ends with its line")
            << QStringLiteral("a\u202Eb\nc") << QStringLiteral("a\u202Eb\u202C\nc");
        QTest::newRow("closed override untouched")
            << QStringLiteral("a\u202Eb\u202Cc") << QStringLiteral("a\u202Eb\u202Cc");
        QTest::newRow("stray closers dropped") << QStringLiteral("\u202Ca\u2069b") << QStringLiteral("ab");
        QTest::newRow("isolate closes what it holds")
            << QStringLiteral("\u2067x\u202Ay\u2069z") << QStringLiteral("\u2067x\u202Ay\u2069z");
        QTest::newRow("nested, left open")
            << QStringLiteral("\u2067\u202Eab") << QStringLiteral("\u2067\u202Eab\u202C\u2069");
        QTest::newRow("pdf cannot leave an isolate")
            << QStringLiteral("\u202B\u2066x\u202Cy") << QStringLiteral("\u202B\u2066xy\u2069\u202C");
    }
    void directionControls() {
        QFETCH(QString, text);
        QFETCH(QString, closed);
        bidi::LineCloser closer;
        QString out = closer.feed(text);
        out += closer.endLine();
        QCOMPARE(out, closed);
        // A title is put in an isolate besides, so that it cannot turn what follows it.
        QCOMPARE(bidi::isolated(text), QStringLiteral("\u2068") + closed + QStringLiteral("\u2069"));
        QCOMPARE(bidi::isolated(QStringLiteral("plain")), QStringLiteral("plain"));
    }
};

QTEST_MAIN(MarkdownTest)
#include "tst_markdown.moc"
