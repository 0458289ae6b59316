#pragma once

#include <QString>

#include <exception>
#include <string>

namespace vellicor {

// An error from the model or a tool. Its description is what the user sees; a cancellation is
// told apart so that it is never shown.
class ModelError : public std::exception {
public:
    enum class Kind {
        Cancelled,  // the reply was stopped
        Engine,     // the engine refused or failed (its own message as description)
        Connection, // the engine could not be reached or broke off
        Conversion, // generated content did not have the expected shape
        Tool,       // a tool failed
        CutOff,     // the reply ended early: the context window was full, or a token limit reached
    };

    ModelError(Kind kind, QString description)
        : m_kind(kind)
        , m_description(std::move(description))
        , m_what(m_description.toStdString()) {}

    static ModelError cancelled() { return {Kind::Cancelled, QStringLiteral("The reply was cancelled.")}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isCancellation() const { return m_kind == Kind::Cancelled; }
    [[nodiscard]] const QString& localizedDescription() const { return m_description; }
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QString m_description;
    std::string m_what;
};

} // namespace vellicor
