#include "ui/defaultmodel.h"

#include "model/languagemodel.h"

namespace vellicor {

namespace {

ModelError noEngine()
{
    return ModelError(ModelError::Kind::Connection, QStringLiteral("The on-device model is unavailable right now."));
}

class NoEngineSession : public LanguageModelSession {
public:
    QCoro::Task<void> streamResponse(Prompt, GenerationOptions, SnapshotHandler) override
    {
        throw noEngine();
        co_return;
    }
    QCoro::Task<GeneratedContent> respond(Prompt, GenerationSchema, bool, GenerationOptions) override
    {
        throw noEngine();
        co_return GeneratedContent{};
    }
    void cancel() override {}
    Transcript transcript() const override { return {}; }
    Usage usage() const override { return {}; }
};

// Until the engine client is part of the build there is no way to reach an engine: the model
// says so through its availability, and every request fails with that reason.
class NoEngineModel : public SystemLanguageModel {
public:
    using SystemLanguageModel::SystemLanguageModel;

    ModelAvailability availability() override { return ModelAvailability::Unavailable; }
    qint64 contextSize() const override { return 0; }
    QCoro::Task<qint64> tokenCount(QString) override
    {
        throw noEngine();
        co_return 0;
    }
    std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr>, QString) override
    {
        return std::make_unique<NoEngineSession>();
    }
};

} // namespace

SystemLanguageModel* makeDefaultModel(QObject* parent)
{
    return new NoEngineModel(parent);
}

} // namespace vellicor
