#include "scriptedmodel.h"

namespace vellicor::testing {

namespace {

// Answers every request with one fixed text.
class FixedSession : public LanguageModelSession {
public:
    QCoro::Task<void> streamResponse(Prompt, GenerationOptions, SnapshotHandler onSnapshot) override
    {
        onSnapshot({QStringLiteral("OK")});
        co_return;
    }
    QCoro::Task<GeneratedContent> respond(Prompt, GenerationSchema, bool, GenerationOptions) override
    {
        throw ModelError(ModelError::Kind::Engine, QStringLiteral("No structured answer scripted."));
        co_return GeneratedContent{};
    }
    void cancel() override {}
    Transcript transcript() const override { return {}; }
    Usage usage() const override { return {}; }
};

} // namespace

std::unique_ptr<LanguageModelSession> ScriptedModel::makeSession(QList<ToolPtr> tools, QString instructions)
{
    sessionTools.append(tools);
    sessionInstructions.append(instructions);
    if (sessionFactory)
        return sessionFactory(std::move(tools), std::move(instructions));
    return std::make_unique<FixedSession>();
}

} // namespace vellicor::testing
