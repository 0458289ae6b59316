/*
 * Keeps long pasted texts as rows of a list model and joins them to the typed text when a message
 * is sent. append measures each text once and stores the figures beside it, so data answers
 * without scanning the text again. Changes to the list are wrapped in the model's begin and end
 * calls and followed by countChanged. previewSize alone decides where a preview ends, so preview
 * and previewIsCut agree.
 */
#include "core/pastedtexts.h"

#include <QLocale>

namespace vellicor {

const QString PastedTexts::separator = QStringLiteral("\n\n");

namespace {

constexpr qsizetype firstLineLimit = 120;

// Skips lines that are blank after trimming: "\n  \nabc" gives "abc", and a text of white space
// alone gives an empty string.
QString firstLineOf(QStringView text) {
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = text.size();
        const QStringView line = text.sliced(start, end - start).trimmed();
        if (!line.isEmpty()) {
            if (line.size() <= firstLineLimit) return line.toString();
            // A line of 121 units keeps its first 120 and gains an ellipsis, or keeps 119 if the
            // cut would split a surrogate pair.
            qsizetype cut = firstLineLimit;
            if (line.at(cut - 1).isHighSurrogate()) --cut; // keep a pair whole
            return line.first(cut).toString() + QChar(0x2026);
        }
        start = end + 1;
    }
    return {};
}

qint64 utf8Size(QStringView text) {
    qint64 bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Adds up the encoded size without encoding: "é" adds 2 bytes and "€" adds 3.
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isSurrogate(u) ? 2 : 3; // a pair makes 4
    }
    return bytes;
}

} // namespace

void PastedTexts::append(QString text) {
    Item item;
    item.firstLine = firstLineOf(text);
    // A final line end closes the last line and opens no new one: "a\nb" and "a\nb\n" both count
    // as 2 lines.
    item.lines = text.count(QLatin1Char('\n')) + (text.endsWith(QLatin1Char('\n')) ? 0 : 1);
    item.utf8Bytes = utf8Size(text);
    // The move comes last because the measurements above still read text.
    item.text = std::move(text);
    beginInsertRows({}, count(), count());
    m_items.append(std::move(item));
    endInsertRows();
    Q_EMIT countChanged();
}

void PastedTexts::remove(int row) {
    if (row < 0 || row >= count()) return;
    beginRemoveRows({}, row, row);
    m_items.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

void PastedTexts::clear() {
    if (m_items.isEmpty()) return;
    beginResetModel();
    m_items.clear();
    endResetModel();
    Q_EMIT countChanged();
}

QString PastedTexts::joinedWith(const QString& typedText) const {
    const QString typed = typedText.trimmed();
    // An upper bound: it counts a separator for the first item even when typed is empty and none
    // is written.
    qsizetype size = typed.size();
    for (const Item& item : m_items)
        size += separator.size() + item.text.size();
    QString out;
    out.reserve(size);
    out += typed;
    for (const Item& item : m_items) {
        if (!out.isEmpty()) out += separator;
        out += item.text;
    }
    return out;
}

qsizetype PastedTexts::previewSize(int row) const {
    const QString& text = m_items.at(row).text;
    if (text.size() <= previewLimit) return text.size();
    // A line end in the last tenth of the limit; else the limit, with a pair kept whole.
    const qsizetype lineEnd = text.lastIndexOf(QLatin1Char('\n'), previewLimit - 1);
    // With a limit of 20,000, a line end at index 18,000 or later ends the preview and is included
    // in it.
    if (lineEnd >= previewLimit - previewLimit / 10) return lineEnd + 1;
    return text.at(previewLimit - 1).isHighSurrogate() ? previewLimit - 1 : previewLimit;
}

QString PastedTexts::preview(int row) const {
    if (row < 0 || row >= count()) return {};
    return m_items.at(row).text.first(previewSize(row));
}

bool PastedTexts::previewIsCut(int row) const {
    return row >= 0 && row < count() && previewSize(row) < m_items.at(row).text.size();
}

int PastedTexts::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant PastedTexts::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Item& item = m_items.at(index.row());
    switch (role) {
    case FirstLineRole:
        return item.firstLine;
    case CharactersRole:
        return qint64(item.text.size());
    case LinesRole:
        return item.lines;
    case SizeRole:
        return QLocale().formattedDataSize(item.utf8Bytes, 1, QLocale::DataSizeSIFormat);
    default:
        return {};
    }
}

QHash<int, QByteArray> PastedTexts::roleNames() const {
    return {{FirstLineRole, "firstLine"},
            {CharactersRole, "characters"},
            {LinesRole, "lines"},
            {SizeRole, "size"}};
}

} // namespace vellicor
