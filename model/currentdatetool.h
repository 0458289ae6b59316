#pragma once

#include "model/tool.h"

#include <QDateTime>

namespace vellicor {

// Tells the model the current local date and time.
class CurrentDateTool : public Tool {
public:
    struct Arguments {
        QString question;

        [[nodiscard]] static GenerationSchema schema();
        [[nodiscard]] static Arguments fromContent(const GeneratedContent& content); // throws ModelError
        [[nodiscard]] GeneratedContent toContent() const;

        struct PartiallyGenerated {
            GenerationID id;
            std::optional<QString> question;
            [[nodiscard]] static PartiallyGenerated fromContent(const GeneratedContent& content);
        };

        bool operator==(const Arguments&) const = default;
    };

    [[nodiscard]] QString name() const override { return QStringLiteral("currentDate"); }
    [[nodiscard]] QString description() const override;
    [[nodiscard]] GenerationSchema parameters() const override { return Arguments::schema(); }
    QString call(const GeneratedContent& arguments) const override;

    // The answer: now, in the user's locale and time zone, full date and full time style.
    [[nodiscard]] QString call(const Arguments& arguments) const;

    // The formatting itself, for a given instant, locale (ICU id, e.g. "en_US") and zone (IANA
    // id); empty locale or zone mean the user's defaults.
    [[nodiscard]] static QString format(const QDateTime& instant, const QString& locale = {},
                                        const QString& timeZone = {});
};

} // namespace vellicor
