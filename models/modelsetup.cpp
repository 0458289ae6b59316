/*
 * Ties the list, the import and the download of one Models folder together and works out which
 * model file is in effect. A finished import or download refreshes the library, whose row signals
 * then have the choice looked at again. m_choice holds the wish, which may name an absent file,
 * while m_lastChosen holds the answer last announced, so listeners hear only of real changes.
 */
#include "models/modelsetup.h"

#include "models/modelslog.h"
#include "platform/storage/filestore.h"

#include <QDesktopServices>
#include <QUrl>

namespace vellicor::models {

ModelSetup::ModelSetup(Options options, QObject* parent)
    : QObject(parent)
    , m_folder(options.modelsFolder)
    , m_library(options.modelsFolder)
    , m_import({options.modelsFolder, options.freeSpace})
    , m_download({options.modelsFolder, options.freeSpace})
    , m_choice(options.storedChoice) {
    // The library has already scanned the folder in its own constructor, so this is the true
    // starting point for later comparisons.
    m_lastChosen = chosenModel();
    // What was added is in the list at once, and the first model becomes the chosen one.
    auto refresh = [this] { m_library.refresh(); };
    connect(&m_import, &ModelImport::added, this, refresh);
    connect(&m_download, &ModelDownload::finished, this, refresh);
    auto follow = [this] {
        const QString now = chosenModel();
        if (now == m_lastChosen) return;
        m_lastChosen = now;
        Q_EMIT chosenModelChanged();
    };
    connect(&m_library, &QAbstractItemModel::rowsInserted, this, follow);
    connect(&m_library, &QAbstractItemModel::rowsRemoved, this, follow);
}

QString ModelSetup::chosenModel() const {
    // A choice whose file is gone is kept, not cleared, so it takes effect again once the file is
    // back.
    if (!m_choice.isEmpty() && m_library.contains(m_choice)) return m_choice;
    return m_library.entries().isEmpty() ? QString() : m_library.entries().first().fileName;
}

QString ModelSetup::chosenModelName() const {
    const QString file = chosenModel();
    return file.left(file.size() - (file.isEmpty() ? 0 : 5));
}

void ModelSetup::openModelsFolder() {
    if (m_folder.isEmpty())
        return setError(QStringLiteral("This system names no data folder for the Models folder."));
    if (const auto error = filestore::createFolder(m_folder))
        return setError(QStringLiteral("Could not create the Models folder: %1").arg(*error));
    setError({});
    // A folder just created was not watched before; this refresh starts the watching.
    m_library.refresh();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(m_folder)))
        setError(QStringLiteral("No file manager opened the Models folder. It is %1").arg(m_folder));
}

void ModelSetup::chooseModel(const QString& fileName) {
    if (!m_library.contains(fileName) || fileName == chosenModel()) return;
    qCInfo(lcModels) << "the user chose another model file";
    m_choice = fileName;
    // Set before the signals, so that a later row change does not announce the same choice again.
    m_lastChosen = fileName;
    Q_EMIT chosenModelChanged();
    Q_EMIT modelChosen(fileName);
}

void ModelSetup::setError(const QString& message) {
    if (m_errorMessage == message) return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

} // namespace vellicor::models
