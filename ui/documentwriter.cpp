#include "ui/documentwriter.h"

#include "ui/bidiisolation.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextFrame>
#include <QTextTable>

namespace vellicor {

namespace {

constexpr qreal paragraphSpacing = 8;
constexpr qreal listIndent = 22;
constexpr qreal quoteIndent = 14;
constexpr qreal codePadding = 10;

QString monospaceFamily() {
    static const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}

// Line breaks inside a block are line separators, so that a paragraph stays one block.
QString withLineSeparators(QString text) {
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

} // namespace

DocumentWriter::DocumentWriter(const QTextCursor& cursor, bool fresh, const DocumentStyle& style)
    : m_cursor(cursor)
    , m_fresh(fresh)
    , m_style(style) {}

QTextFrame* DocumentWriter::write(const markdown::Block& block) {
    switch (block.kind) {
    case markdown::Block::Kind::Paragraph:
    case markdown::Block::Kind::Heading:
        writeText(block);
        return nullptr;
    case markdown::Block::Kind::Code:
        return writeCode(block);
    case markdown::Block::Kind::Rule:
        writeRule(block);
        return nullptr;
    case markdown::Block::Kind::Table:
        writeTable(block);
        return nullptr;
    }
    return nullptr;
}

void DocumentWriter::beginBlock(const QTextBlockFormat& format, const QTextCharFormat& charFormat) {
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
    f.setForeground(block.quote > 0 ? m_style.secondary : m_style.foreground);
    return f;
}

qreal DocumentWriter::leftMargin(const markdown::Block& block) const {
    return block.indent * listIndent + block.quote * quoteIndent;
}

QTextBlockFormat DocumentWriter::paragraphFormat(const markdown::Block& block) const {
    QTextBlockFormat f;
    f.setBottomMargin(paragraphSpacing);
    f.setLeftMargin(leftMargin(block));
    return f;
}

void DocumentWriter::insertSpans(QTextCursor& cursor, const QList<markdown::Span>& spans,
                                 const QTextCharFormat& base) {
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
    const QString closers = closer.endLine();
    if (!closers.isEmpty()) cursor.insertText(closers, base);
}

void DocumentWriter::writeText(const markdown::Block& block) {
    QTextBlockFormat format = paragraphFormat(block);
    QTextCharFormat base = baseFormat(block);
    if (block.kind == markdown::Block::Kind::Heading) {
        static constexpr qreal scale[] = {1.45, 1.3, 1.15, 1.05, 1.0, 1.0};
        QFont font = m_style.font;
        font.setPixelSize(qRound(qMax(1, m_style.font.pixelSize()) * scale[qBound(1, block.level, 6) - 1]));
        font.setWeight(QFont::Bold);
        base.setFont(font, QTextCharFormat::FontPropertiesAll);
        format.setTopMargin(position() > 0 ? 12 : 0);
        format.setBottomMargin(6);
    }
    if (!block.marker.isEmpty()) {
        // The marker hangs left of the item's text, so that wrapped lines line up with it.
        const QString marker = block.marker + QLatin1Char(' ');
        const qreal width = QFontMetricsF(m_style.font).horizontalAdvance(marker);
        format.setTextIndent(-width);
        beginBlock(format, base);
        QTextCharFormat markerFormat = base;
        markerFormat.setForeground(m_style.secondary);
        m_cursor.insertText(marker, markerFormat);
    } else {
        beginBlock(format, base);
    }
    insertSpans(m_cursor, block.spans, base);
}

void DocumentWriter::leaveFrame(QTextFrame* frame) {
    m_cursor.setPosition(frame->lastPosition() + 1);
    m_fresh = true;
}

QTextFrame* DocumentWriter::writeCode(const markdown::Block& block) {
    if (!block.marker.isEmpty()) {
        markdown::Block marker = block;
        marker.kind = markdown::Block::Kind::Paragraph;
        marker.spans.clear();
        writeText(marker);
    }
    // The frame spans the column, nested or not: its background covers its margins.
    QTextFrameFormat frameFormat;
    frameFormat.setBackground(m_style.codeBackground);
    frameFormat.setPadding(codePadding);
    frameFormat.setBorder(0);
    frameFormat.setTopMargin(2);
    frameFormat.setBottomMargin(paragraphSpacing + 2);
    QTextFrame* frame = m_cursor.insertFrame(frameFormat);
    m_fresh = true;

    // An empty line of the header's height keeps the label and the Copy button off the code.
    QTextCharFormat tiny;
    QFont small = m_style.font;
    small.setPixelSize(2);
    tiny.setFont(small, QTextCharFormat::FontPropertiesAll);
    QTextBlockFormat header;
    header.setLineHeight(m_style.codeHeader - codePadding / 2, QTextBlockFormat::FixedHeight);
    beginBlock(header, tiny);

    QTextCharFormat f;
    QFont mono(monospaceFamily());
    mono.setPixelSize(qMax(1, m_style.font.pixelSize() - 1));
    f.setFont(mono, QTextCharFormat::FontPropertiesAll);
    f.setForeground(m_style.foreground);
    for (QStringView line : QStringView(block.code).split(u'\n')) {
        beginBlock(QTextBlockFormat(), f);
        bidi::LineCloser closer;
        QString text = closer.feed(line);
        text += closer.endLine();
        text.replace(QChar::LineSeparator, u' ').replace(QChar::ParagraphSeparator, u' ');
        if (!text.isEmpty()) m_cursor.insertText(text, f);
    }
    leaveFrame(frame);
    return frame;
}

void DocumentWriter::writeRule(const markdown::Block& block) {
    if (!block.marker.isEmpty()) {
        markdown::Block marker = block;
        marker.kind = markdown::Block::Kind::Paragraph;
        writeText(marker);
    }
    QTextFrameFormat f;
    f.setHeight(1);
    f.setBackground(m_style.line);
    f.setLeftMargin(leftMargin(block));
    f.setTopMargin(4);
    f.setBottomMargin(paragraphSpacing + 4);
    f.setBorder(0);
    f.setPadding(0);
    QTextFrame* frame = m_cursor.insertFrame(f);
    QTextCharFormat tiny;
    QFont font = m_style.font;
    font.setPixelSize(1);
    tiny.setFont(font, QTextCharFormat::FontPropertiesAll);
    m_cursor.setBlockCharFormat(tiny);
    m_cursor.setCharFormat(tiny);
    QTextBlockFormat flat;
    flat.setLineHeight(1, QTextBlockFormat::FixedHeight);
    m_cursor.setBlockFormat(flat);
    leaveFrame(frame);
}

void DocumentWriter::writeTable(const markdown::Block& block) {
    if (block.columns <= 0 || block.cells.isEmpty()) return;
    const int columns = block.columns;
    const int rows = int((block.cells.size() + columns - 1) / columns);
    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderBrush(m_style.line);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderCollapse(true);
    format.setCellPadding(5);
    format.setCellSpacing(0);
    format.setLeftMargin(leftMargin(block));
    format.setTopMargin(2);
    format.setBottomMargin(paragraphSpacing + 2);
    format.setHeaderRowCount(1);
    QTextTable* table = m_cursor.insertTable(rows, columns, format);
    const QTextCharFormat base = baseFormat(block);
    for (qsizetype i = 0; i < block.cells.size(); ++i) {
        const markdown::Cell& cell = block.cells[i];
        QTextCursor c = table->cellAt(int(i / columns), int(i % columns)).firstCursorPosition();
        QTextBlockFormat bf;
        switch (cell.align) {
        case markdown::Cell::Align::Center:
            bf.setAlignment(Qt::AlignHCenter);
            break;
        case markdown::Cell::Align::Right:
            bf.setAlignment(Qt::AlignRight);
            break;
        default:
            bf.setAlignment(Qt::AlignLeft);
            break;
        }
        c.setBlockFormat(bf);
        QTextCharFormat cf = base;
        if (i < columns) cf.setFontWeight(QFont::Bold);
        insertSpans(c, cell.spans, cf);
    }
    leaveFrame(table);
}

} // namespace vellicor
