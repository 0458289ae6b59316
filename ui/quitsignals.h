#pragma once

#include <QObject>

class QSocketNotifier;

namespace vellicor {

// Turns SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C in a terminal, a closed terminal) into a
// signal on the GUI thread, so that they end the run as Quit does instead of killing it. Only
// one may exist.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace vellicor
