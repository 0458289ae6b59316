#pragma once

#include "model/languagemodel.h"

namespace vellicor::bench {

// A model that is always available and never replies: enough for a store that only loads and saves.
class IdleModel : public SystemLanguageModel {
public:
    ModelAvailability availability() override { return ModelAvailability::Available; }
    qint64 contextSize() const override { return 4096; }
    QCoro::Task<qint64> tokenCount(QString) override { co_return 0; }
    std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr>, QString) override { return nullptr; }
};

} // namespace vellicor::bench
