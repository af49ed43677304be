#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "Support/TestSupport.h"

namespace qm::test {

// Runs `task` on the event loop until it ends or `limit` passes; none when it did not end.
template <class T>
std::optional<T> finish(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto result = std::make_shared<std::optional<T>>();
    auto run = [](QCoro::Task<T> work, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
        *out = co_await work;
    };
    auto running = run(std::move(task), result);
    waitUntil([&] { return result->has_value(); }, limit);
    return *result;
}

// Starts `task` now; its outcome is read later, once it has ended.
template <class T>
std::shared_ptr<std::optional<T>> start(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    auto run = [](QCoro::Task<T> work, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
        *out = co_await work;
    };
    auto running = run(std::move(task), result);
    return result;
}

}  // namespace qm::test
