#pragma once

#include "model/modelerror.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// Running coroutines in tests: the test function stays an ordinary function (so QVERIFY and
// QCOMPARE may return from it), drives the event loop until the task is done or a watchdog
// fires, and counts the loop's turns meanwhile, which shows that nothing blocked it.
namespace vellicor::testing {

using namespace std::chrono_literals;

// The value of a task that has none.
struct Done {};

template <typename T> struct Outcome {
    std::optional<T> value;
    std::optional<ModelError> error;
    bool timedOut = false;
    int loopTicks = 0; // turns of a 5 ms timer while the task ran

    [[nodiscard]] bool ok() const { return value.has_value(); }
    [[nodiscard]] bool cancelled() const { return error && error->isCancellation(); }
    [[nodiscard]] QString errorText() const { return error ? error->localizedDescription() : QString(); }
};

namespace detail {
template <typename T> struct AwaitState {
    Outcome<T> outcome;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T> QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state) {
    try {
        if constexpr (std::is_same_v<T, Done>) {
            co_await std::move(task);
            state->outcome.value = Done{};
        } else {
            state->outcome.value = co_await std::move(task);
        }
    } catch (const ModelError& e) {
        state->outcome.error = e;
    } catch (const std::exception& e) {
        state->outcome.error =
            ModelError(ModelError::Kind::Engine,
                       QStringLiteral("unexpected exception: %1").arg(QString::fromUtf8(e.what())));
    }
    state->done = true;
    if (state->loop) state->loop->quit();
}

inline QCoro::Task<Done> asMonostate(QCoro::Task<void> task) {
    co_await std::move(task);
    co_return Done{};
}
} // namespace detail

template <typename T> Outcome<T> await(QCoro::Task<T> task, std::chrono::milliseconds watchdog = 10s) {
    auto state = std::make_shared<detail::AwaitState<T>>();
    QEventLoop loop;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++state->outcome.loopTicks; });
    ticker.start(5);
    state->loop = &loop;
    detail::capture(std::move(task), state);
    if (!state->done) {
        QTimer dog;
        dog.setSingleShot(true);
        QObject::connect(&dog, &QTimer::timeout, &loop, [&] {
            state->outcome.timedOut = true;
            loop.quit();
        });
        dog.start(watchdog);
        loop.exec();
    }
    state->loop = nullptr;
    return state->outcome;
}

inline Outcome<Done> await(QCoro::Task<void> task, std::chrono::milliseconds watchdog = 10s) {
    return await(detail::asMonostate(std::move(task)), watchdog);
}

// Turns the event loop until pred holds or the time is up; whether it holds.
template <typename Pred> bool spinUntil(Pred pred, std::chrono::milliseconds limit = 5s) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limit.count()) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace vellicor::testing
