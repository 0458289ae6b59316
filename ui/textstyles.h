#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

// The window's text styles, in the application font's family at fixed pixel sizes; Theme.qml
// hands them on. They follow the application font when the desktop's font changes.
class TextStyles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QFont title2 READ title2 NOTIFY changed FINAL)
    Q_PROPERTY(QFont title3 READ title3 NOTIFY changed FINAL)
    Q_PROPERTY(QFont headline READ headline NOTIFY changed FINAL)
    Q_PROPERTY(QFont body READ body NOTIFY changed FINAL)
    Q_PROPERTY(QFont subheadline READ subheadline NOTIFY changed FINAL)
    Q_PROPERTY(QFont caption READ caption NOTIFY changed FINAL)
    Q_PROPERTY(QFont captionSemibold READ captionSemibold NOTIFY changed FINAL)
    Q_PROPERTY(QFont captionBold READ captionBold NOTIFY changed FINAL)
    Q_PROPERTY(QFont caption2 READ caption2 NOTIFY changed FINAL)

public:
    explicit TextStyles(QObject* parent = nullptr);

    [[nodiscard]] static QFont title2() { return style(21, QFont::Bold); }
    [[nodiscard]] static QFont title3() { return style(18, QFont::Normal); }
    [[nodiscard]] static QFont headline() { return style(15, QFont::DemiBold); }
    [[nodiscard]] static QFont body() { return style(14, QFont::Normal); }
    [[nodiscard]] static QFont subheadline() { return style(13, QFont::Normal); }
    [[nodiscard]] static QFont caption() { return style(12, QFont::Normal); }
    [[nodiscard]] static QFont captionSemibold() { return style(12, QFont::DemiBold); }
    [[nodiscard]] static QFont captionBold() { return style(12, QFont::Bold); }
    [[nodiscard]] static QFont caption2() { return style(11, QFont::Normal); }

    // The styles the window's first view shows, the most used first.
    [[nodiscard]] static QList<QFont> firstViewStyles();

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] static QFont style(int pixelSize, QFont::Weight weight);
};

} // namespace vellicor
