/*
 * Turns parsed Markdown blocks, one call at a time, into text blocks at a cursor, and works out
 * the boxes the view draws behind them. write() hands a block to the writer for its kind, which
 * builds its formats and opens text blocks through beginBlock(). Inline text of paragraphs,
 * headings and table cells goes through insertSpans(), which closes direction controls; code lines
 * do this for themselves. The positions reported are those at the time of writing.
 */
#include "ui/documentwriter.h"

#include "ui/bidiisolation.h"

#include <QFontDatabase>
#include <QFontMetricsF>

namespace vellicor {

namespace {

constexpr qreal paragraphSpacing = 8;
constexpr qreal listIndent = 22;
constexpr qreal quoteIndent = 14;
constexpr qreal codePadding = 10;
constexpr qreal cellPadding = 5;

QString monospaceFamily() {
    // Looked up once and kept; a later change of the system font is not picked up.
    static const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}

// Line breaks inside a block are line separators, so that a paragraph stays one block.
QString withLineSeparators(QString text) {
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

} // namespace

// Keeps a reference to style, not a copy: it has to outlive the writer.
DocumentWriter::DocumentWriter(const QTextCursor& cursor, bool fresh, const DocumentStyle& style,
                               bool continued)
    : m_cursor(cursor)
    , m_fresh(fresh)
    , m_continued(continued)
    , m_style(style) {}

DocumentBox DocumentWriter::quoteBar(int depth, int listDepth, int first, int last) {
    DocumentBox box;
    box.kind = DocumentBox::Kind::Quote;
    box.first = first;
    box.last = last;
    // A quote at depth 1 in one list level gives 22 + 14 + 1 = 37. The text of that quote begins
    // at 22 + 2 * 14 = 50, so the bar, 3 wide, stays clear of it.
    box.left = listDepth * listIndent + depth * quoteIndent + 1;
    box.width = 3;
    return box;
}

void DocumentWriter::wrote(int position) {
    if (m_first < 0) m_first = position;
    m_last = position;
}

std::optional<DocumentBox> DocumentWriter::write(const markdown::Block& block) {
    m_first = m_last = -1;
    std::optional<DocumentBox> box;
    switch (block.kind) {
    case markdown::Block::Kind::Paragraph:
    case markdown::Block::Kind::Heading:
        writeText(block);
        break;
    case markdown::Block::Kind::Code:
        box = writeCode(block);
        break;
    case markdown::Block::Kind::Rule:
        box = writeRule(block);
        break;
    case markdown::Block::Kind::Table:
        box = writeTable(block);
        break;
    }
    // Text blocks have reported themselves in writeText(); a box reports its ends here. After a
    // marker in its own block, m_first stays at the marker and only m_last moves on. A table
    // without cells gives no box and leaves both at -1.
    if (box) {
        wrote(box->first);
        wrote(box->last);
    }
    return box;
}

void DocumentWriter::beginBlock(const QTextBlockFormat& format, const QTextCharFormat& charFormat) {
    // Inserting a block here would leave the empty one as a blank line above the text, so it takes
    // the formats in place.
    if (m_fresh) {
        m_cursor.setBlockFormat(format);
        m_cursor.setBlockCharFormat(charFormat);
        m_cursor.setCharFormat(charFormat);
        m_fresh = false;
    } else {
        m_cursor.insertBlock(format, charFormat);
    }
}

QTextCharFormat DocumentWriter::baseFormat(const markdown::Block& block) const {
    QTextCharFormat f;
    f.setFont(m_style.font, QTextCharFormat::FontPropertiesAll);
    f.setForeground(!block.quotes.isEmpty() ? m_style.secondary : m_style.foreground);
    return f;
}

qreal DocumentWriter::leftMargin(const markdown::Block& block) const {
    return block.indent * listIndent + block.quotes.size() * quoteIndent;
}

QTextBlockFormat DocumentWriter::paragraphFormat(const markdown::Block& block) const {
    QTextBlockFormat f;
    f.setBottomMargin(paragraphSpacing);
    f.setLeftMargin(leftMargin(block));
    return f;
}

void DocumentWriter::insertSpans(QTextCursor& cursor, const QList<markdown::Span>& spans,
                                 const QTextCharFormat& base) {
    // One closer serves all spans, as a control opened in a bold span may be closed in the plain
    // one after it.
    bidi::LineCloser closer;
    for (const markdown::Span& span : spans) {
        QTextCharFormat f = base;
        if (span.style & markdown::Span::Bold) f.setFontWeight(QFont::Bold);
        if (span.style & markdown::Span::Italic) f.setFontItalic(true);
        if (span.style & markdown::Span::Strike) f.setFontStrikeOut(true);
        if (span.style & markdown::Span::Code) {
            f.setFontFamilies({monospaceFamily()});
            f.setBackground(m_style.codeBackground);
        }
        if (!span.href.isEmpty()) {
            f.setAnchor(true);
            f.setAnchorHref(span.href);
            f.setForeground(m_style.link);
            f.setFontUnderline(true);
        }
        cursor.insertText(withLineSeparators(closer.feed(span.text)), f);
    }
    // What is still open at the end is closed in the base format, so that the closers do not
    // become part of a link.
    const QString closers = closer.endLine();
    if (!closers.isEmpty()) cursor.insertText(closers, base);
}

void DocumentWriter::writeText(const markdown::Block& block) {
    QTextBlockFormat format = paragraphFormat(block);
    QTextCharFormat base = baseFormat(block);
    if (block.kind == markdown::Block::Kind::Heading) {
        static constexpr qreal scale[] = {1.45, 1.3, 1.15, 1.05, 1.0, 1.0};
        QFont font = m_style.font;
        // At 16 pixels a level 1 heading gets 16 * 1.45 = 23.2, so 23. The style's font needs a
        // pixel size: one set in points reports -1, which qMax only lifts to 1.
        font.setPixelSize(qRound(qMax(1, m_style.font.pixelSize()) * scale[qBound(1, block.level, 6) - 1]));
        font.setWeight(QFont::Bold);
        base.setFont(font, QTextCharFormat::FontPropertiesAll);
        format.setTopMargin(position() > 0 || m_continued ? 12 : 0);
        format.setBottomMargin(6);
    }
    if (!block.marker.isEmpty()) {
        // The marker hangs left of the item's text, so that wrapped lines line up with it.
        const QString marker = block.marker + QLatin1Char(' ');
        const qreal width = QFontMetricsF(m_style.font).horizontalAdvance(marker);
        // With a margin of 22 and a marker 12 wide, the first line starts at 10 and its text at
        // 22, like the lines below.
        format.setTextIndent(-width);
        beginBlock(format, base);
        QTextCharFormat markerFormat = base;
        markerFormat.setForeground(m_style.secondary);
        m_cursor.insertText(marker, markerFormat);
    } else {
        beginBlock(format, base);
    }
    wrote(blockPosition());
    insertSpans(m_cursor, block.spans, base);
}

DocumentBox DocumentWriter::writeCode(const markdown::Block& block) {
    if (!block.marker.isEmpty()) {
        // The marker gets a block of its own above the box: a copy as a paragraph without spans
        // makes writeText() write the marker alone.
        markdown::Block marker = block;
        marker.kind = markdown::Block::Kind::Paragraph;
        marker.spans.clear();
        writeText(marker);
    }
    // The box spans the column, in a list or not, and in a quote begins right of the quote's
    // bar; the code keeps off its edges by the padding.
    DocumentBox box;
    box.kind = DocumentBox::Kind::Code;
    box.padding = codePadding;
    // A quote in one list level gives 22 + 14 = 36. The list depth is the innermost quote's, not
    // the block's own.
    if (!block.quotes.isEmpty())
        box.left = block.quotes.last().indent * listIndent + qreal(block.quotes.size()) * quoteIndent;

    // An empty line of the header's height keeps the label and the Copy button off the code.
    QTextCharFormat tiny;
    QFont small = m_style.font;
    small.setPixelSize(2);
    tiny.setFont(small, QTextCharFormat::FontPropertiesAll);
    QTextBlockFormat header;
    // With the default header of 22 this is 22 - 5 = 17. The top margin holds the box's padding
    // and 2 more that stay outside it.
    header.setLineHeight(m_style.codeHeader - codePadding / 2, QTextBlockFormat::FixedHeight);
    header.setTopMargin(2 + codePadding);
    beginBlock(header, tiny);
    box.first = blockPosition();

    QTextCharFormat f;
    QFont mono(monospaceFamily());
    mono.setPixelSize(qMax(1, m_style.font.pixelSize() - 1));
    f.setFont(mono, QTextCharFormat::FontPropertiesAll);
    f.setForeground(m_style.foreground);
    QTextBlockFormat line;
    line.setLeftMargin(box.left + codePadding);
    line.setRightMargin(codePadding);
    const QList<QStringView> lines = QStringView(block.code).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i + 1 == lines.size()) line.setBottomMargin(codePadding + paragraphSpacing + 2);
        beginBlock(line, f);
        // Each code line is a block of its own, so its controls are closed within it and the next
        // line starts with a new closer.
        bidi::LineCloser closer;
        QString text = closer.feed(lines[i]);
        text += closer.endLine();
        // A paragraph separator would start another block and a line separator another line; a
        // space keeps one code line in one block.
        text.replace(QChar::LineSeparator, u' ').replace(QChar::ParagraphSeparator, u' ');
        if (!text.isEmpty()) m_cursor.insertText(text, f);
    }
    box.last = blockPosition();
    return box;
}

DocumentBox DocumentWriter::writeRule(const markdown::Block& block) {
    if (!block.marker.isEmpty()) {
        markdown::Block marker = block;
        marker.kind = markdown::Block::Kind::Paragraph;
        writeText(marker);
    }
    // An empty line one pixel high, which the view draws as the line.
    QTextCharFormat tiny;
    QFont font = m_style.font;
    font.setPixelSize(1);
    tiny.setFont(font, QTextCharFormat::FontPropertiesAll);
    QTextBlockFormat flat;
    flat.setLineHeight(1, QTextBlockFormat::FixedHeight);
    flat.setTopMargin(4);
    flat.setBottomMargin(paragraphSpacing + 4);
    beginBlock(flat, tiny);
    DocumentBox box;
    box.kind = DocumentBox::Kind::Rule;
    box.first = box.last = blockPosition();
    box.left = leftMargin(block);
    return box;
}

std::optional<DocumentBox> DocumentWriter::writeTable(const markdown::Block& block) {
    if (block.columns <= 0 || block.cells.isEmpty()) return std::nullopt;
    const int columns = block.columns;
    // Rounds up, so that a short last row counts: 7 cells in 3 columns make (7 + 2) / 3 = 3 rows.
    const qsizetype rows = (block.cells.size() + columns - 1) / columns;
    const QTextCharFormat base = baseFormat(block);
    QTextCharFormat bold = base;
    bold.setFontWeight(QFont::Bold);

    // Each row is one block, its cells set at tab stops; a column is as wide as its widest cell.
    // A row wider than the column wraps, so that none of it is out of sight.
    QList<qreal> widths(columns, 0);
    for (qsizetype i = 0; i < block.cells.size(); ++i) {
        qreal w = 0;
        for (const markdown::Span& span : block.cells[i].spans) {
            QFont font = m_style.font;
            // The first row is drawn bold, so it has to be measured bold, or its text could run
            // past the tab stops.
            if (i < columns || (span.style & markdown::Span::Bold)) font.setWeight(QFont::Bold);
            if (span.style & markdown::Span::Italic) font.setItalic(true);
            if (span.style & markdown::Span::Code) font.setFamilies({monospaceFamily()});
            w += QFontMetricsF(font).horizontalAdvance(span.text);
        }
        widths[i % columns] = qMax(widths[i % columns], w + 2 * cellPadding);
    }
    DocumentBox box;
    box.kind = DocumentBox::Kind::Table;
    box.left = leftMargin(block);
    box.padding = cellPadding;
    qreal x = 0;
    for (int c = 0; c < columns; ++c) {
        if (c > 0) box.columns.append(x);
        x += widths[c];
    }
    box.width = x;

    for (qsizetype r = 0; r < rows; ++r) {
        QTextBlockFormat format;
        format.setLeftMargin(box.left + cellPadding);
        // Later rows carry the lower padding of the row above as well as their own upper one, as
        // only the last row has a bottom margin.
        format.setTopMargin(r == 0 ? 2 + cellPadding : 2 * cellPadding);
        format.setBottomMargin(r + 1 == rows ? cellPadding + paragraphSpacing + 2 : 0);
        // The tab stops: the cells of a column aligned alike, after the first column.
        QList<QTextOption::Tab> stops;
        // Stops count from the block's left margin, which already holds the padding. A column that
        // starts at 50 and is 70 wide gets its stop at 50 for left, 80 for centre and 110 for
        // right; with the margin's 5, the last ends 5 short of the edge at 120.
        qreal start = widths[0];
        for (int c = 1; c < columns; ++c) {
            const qsizetype i = r * columns + c;
            const markdown::Cell::Align align =
                i < block.cells.size() ? block.cells[i].align : markdown::Cell::Align::Default;
            if (align == markdown::Cell::Align::Right)
                stops.append(QTextOption::Tab(start + widths[c] - 2 * cellPadding, QTextOption::RightTab));
            else if (align == markdown::Cell::Align::Center)
                stops.append(QTextOption::Tab(start + widths[c] / 2 - cellPadding, QTextOption::CenterTab));
            else
                stops.append(QTextOption::Tab(start, QTextOption::LeftTab));
            start += widths[c];
        }
        format.setTabPositions(stops);
        beginBlock(format, r == 0 ? bold : base);
        if (r == 0)
            box.first = blockPosition();
        else
            box.rows.append(blockPosition());
        for (int c = 0; c < columns; ++c) {
            const qsizetype i = r * columns + c;
            if (c > 0) m_cursor.insertText(QStringLiteral("\t"), base);
            if (i < block.cells.size()) insertSpans(m_cursor, block.cells[i].spans, r == 0 ? bold : base);
        }
    }
    box.last = blockPosition();
    return box;
}

} // namespace vellicor
