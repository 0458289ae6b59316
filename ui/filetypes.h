#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

// The name filters and starting folders of the file pickers.
class FileTypes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList imageFilters READ imageFilters CONSTANT FINAL)
    Q_PROPERTY(QStringList documentFilters READ documentFilters CONSTANT FINAL)
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT FINAL)
    Q_PROPERTY(QUrl documentsFolder READ documentsFolder CONSTANT FINAL)
    Q_PROPERTY(QStringList modelFilters READ modelFilters CONSTANT FINAL)
    Q_PROPERTY(QUrl downloadsFolder READ downloadsFolder CONSTANT FINAL)

public:
    using QObject::QObject;

    // What a dropped or pasted file is to the window, by its extension in any case.
    enum Kind { Other, Image, Document };
    Q_ENUM(Kind)
    Q_INVOKABLE [[nodiscard]] static vellicor::FileTypes::Kind kindOf(const QUrl& file);

    // A name pattern for files with the extension in any mix of cases ("*.[pP][dD][fF]").
    [[nodiscard]] static QString anyCasePattern(const QString& suffix);
    Q_INVOKABLE [[nodiscard]] QString caseInsensitivePattern(const QString& suffix) const {
        return anyCasePattern(suffix);
    }
    // One filter with every image format this system can decode.
    [[nodiscard]] static QStringList imageFilters();
    // Plain text, PDF and Markdown (the extension md), together and each alone.
    [[nodiscard]] static QStringList documentFilters();
    // The user's pictures and documents folders, or the home folder where one does not exist.
    [[nodiscard]] static QUrl picturesFolder();
    [[nodiscard]] static QUrl documentsFolder();
    // GGUF files in the usual spellings of the extension, then every file: the import checks the
    // contents and takes the extension in any case.
    [[nodiscard]] static QStringList modelFilters();
    // Where browsers put what they download, or the home folder.
    [[nodiscard]] static QUrl downloadsFolder();
};

} // namespace vellicor
