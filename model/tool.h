#pragma once

#include "model/generation.h"

#include <QString>

#include <memory>

namespace vellicor {

// A tool the model may call while it answers. The session calls `call` off the GUI thread, so
// a tool touches no shared state; it reads only what it was built with.
class Tool {
public:
    virtual ~Tool() = default;

    [[nodiscard]] virtual QString name() const = 0;
    [[nodiscard]] virtual QString description() const = 0;
    // The schema of the tool's arguments.
    [[nodiscard]] virtual GenerationSchema parameters() const = 0;
    [[nodiscard]] virtual bool includesSchemaInInstructions() const { return true; }

    // Runs the tool with the arguments the model generated. Throws ModelError on arguments of
    // the wrong shape (Conversion) or when the tool itself fails (Tool).
    virtual QString call(const GeneratedContent& arguments) const = 0;
};

using ToolPtr = std::shared_ptr<const Tool>;

} // namespace vellicor
