#pragma once

#include "model/languagemodel.h"

#include <QList>

#include <functional>
#include <memory>

namespace vellicor::testing {

// A model of the interface with scripted behaviour, for tests of the chat engine.
class ScriptedModel : public SystemLanguageModel {
    Q_OBJECT
public:
    using SystemLanguageModel::SystemLanguageModel;

    ModelAvailability availabilityValue = ModelAvailability::Available;
    qint64 contextSizeValue = 4096;
    int availabilityReads = 0;

    // Counts tokens; the default is one token per four characters. May throw ModelError.
    std::function<qint64(const QString&)> counter = [](const QString& s) { return qint64(s.size() + 3) / 4; };
    QStringList countedTexts;

    // Builds the session for each makeSession call; by default one that answers "OK".
    std::function<std::unique_ptr<LanguageModelSession>(QList<ToolPtr>, QString)> sessionFactory;
    QList<QList<ToolPtr>> sessionTools;
    QStringList sessionInstructions;

    void setAvailability(ModelAvailability a)
    {
        availabilityValue = a;
        Q_EMIT availabilityChanged();
    }

    ModelAvailability availability() override
    {
        ++availabilityReads;
        return availabilityValue;
    }
    qint64 contextSize() const override { return contextSizeValue; }
    QCoro::Task<qint64> tokenCount(QString text) override
    {
        countedTexts.append(text);
        co_return counter(text);
    }
    std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr> tools, QString instructions) override;
};

} // namespace vellicor::testing
