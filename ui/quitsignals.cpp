/*
 * Carries a termination signal from the handler into the Qt event loop through a socket pair. The
 * handler writes one byte to g_pipe[1]; the notifier on g_pipe[0] then calls readPipe, which emits
 * received. The pair must be open before the handlers are installed, and the handlers must be
 * reset before it is closed.
 */
#include "ui/quitsignals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcQuit, "vellicor.app", QtInfoMsg)

namespace vellicor {

namespace {

int g_pipe[2] = {-1, -1};
constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

// All a signal handler may do: write the signal's number to the pipe.
void onSignal(int number) {
    // The write may change errno while the interrupted code is about to read it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent) {
    // Non-blocking, so that a full pair cannot hang the handler and readPipe's loop ends once it
    // is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        qCWarning(lcQuit) << "Termination signals cannot be caught; they end the app at once.";
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : handled)
        ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    // No notifier means that no handlers were installed.
    if (!m_notifier) return;
    for (int number : handled)
        ::signal(number, SIG_DFL);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::readPipe() {
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        qCInfo(lcQuit) << "Ending on signal" << int(byte);
        Q_EMIT received(int(byte));
    }
}

} // namespace vellicor
