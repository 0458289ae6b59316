#pragma once

#include "models/modeldownload.h"
#include "models/modelimport.h"
#include "models/modellibrary.h"

#include <QObject>

namespace vellicor::models {

// Everything the window offers for getting and choosing a model: the Models folder and its
// list, adding a picked file, downloading one by its link, and which model the engine runs.
// The application decides what a choice does (remember it, restart its engine) by listening to
// modelChosen.
class ModelSetup : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString modelsFolder READ modelsFolder CONSTANT FINAL)
    Q_PROPERTY(vellicor::models::ModelLibrary* library READ library CONSTANT FINAL)
    Q_PROPERTY(vellicor::models::ModelImport* adding READ adding CONSTANT FINAL)
    Q_PROPERTY(vellicor::models::ModelDownload* download READ download CONSTANT FINAL)
    Q_PROPERTY(QString chosenModel READ chosenModel NOTIFY chosenModelChanged FINAL)
    Q_PROPERTY(QString chosenModelName READ chosenModelName NOTIFY chosenModelChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)

public:
    struct Options {
        QString modelsFolder;
        // The model file the user chose before (empty: none); the engine takes the first by name
        // when it is not in the folder.
        QString storedChoice;
        FreeSpaceProbe freeSpace = freeSpaceAt;
    };

    explicit ModelSetup(Options options, QObject* parent = nullptr);

    [[nodiscard]] const QString& modelsFolder() const { return m_folder; }
    [[nodiscard]] ModelLibrary* library() { return &m_library; }
    [[nodiscard]] ModelImport* adding() { return &m_import; }
    [[nodiscard]] ModelDownload* download() { return &m_download; }
    // The model file the engine runs or would run: the stored choice while it is in the folder,
    // else the first model file by name; empty with no model file.
    [[nodiscard]] QString chosenModel() const;
    // chosenModel without its extension.
    [[nodiscard]] QString chosenModelName() const;
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }

    // Creates the Models folder when missing and opens it in the desktop's file manager.
    Q_INVOKABLE void openModelsFolder();
    // Makes fileName (one of the library's) the model the engine runs; emits modelChosen when it
    // differs from the current one.
    Q_INVOKABLE void chooseModel(const QString& fileName);

Q_SIGNALS:
    void chosenModelChanged();
    void errorMessageChanged();
    // The user picked another model: the app remembers it and restarts its engine.
    void modelChosen(const QString& fileName);

private:
    void setError(const QString& message);

    QString m_folder;
    ModelLibrary m_library;
    ModelImport m_import;
    ModelDownload m_download;
    QString m_choice;
    QString m_lastChosen;
    QString m_errorMessage;
};

} // namespace vellicor::models
