#include "ui/filetypes.h"

#include <QImageReader>

namespace vellicor {

QStringList FileTypes::imageFilters() {
    QStringList patterns;
    for (const QByteArray& suffix : QImageReader::supportedImageFormats()) {
        const QString pattern = QStringLiteral("*.") + QString::fromLatin1(suffix).toLower();
        if (!patterns.contains(pattern)) patterns.append(pattern);
    }
    return {QStringLiteral("Images (%1)").arg(patterns.join(u' '))};
}

QStringList FileTypes::documentFilters() {
    return {QStringLiteral("Text, PDF or Markdown (*.txt *.text *.pdf *.md)"),
            QStringLiteral("Plain text (*.txt *.text)"), QStringLiteral("PDF (*.pdf)"),
            QStringLiteral("Markdown (*.md)")};
}

} // namespace vellicor
