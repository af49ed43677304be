#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "Support/TestSupport.h"

namespace qm::test {

// Keeps the outcome of `work` where the test can read it.
template <class T>
QCoro::Task<void> storeOutcome(QCoro::Task<T> work, std::shared_ptr<std::optional<T>> out) {
    *out = co_await work;
}

// Runs `task` on the event loop until it ends or `limit` passes; none when it did not end.
template <class T>
std::optional<T> finish(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto result = std::make_shared<std::optional<T>>();
    auto running = storeOutcome(std::move(task), result);
    waitUntil([&] { return result->has_value(); }, limit);
    return *result;
}

// Starts `task` now; its outcome is read later, once it has ended.
template <class T>
std::shared_ptr<std::optional<T>> start(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    auto running = storeOutcome(std::move(task), result);
    return result;
}

}  // namespace qm::test
