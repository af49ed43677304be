#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class Clock;

// Runs one tool call's handler under a fresh EffectCancellationToken, turning the
// caller's cancel probe into a token cancel: at once when shouldCancel() already says
// so, else by a watcher on the clock that asks every 25 ms while the handler runs and
// stops when it returns. The token is handed to the handler, never kept anywhere else.
// Main thread; the clock must outlive the run.
namespace EffectAdapter {

using Handler = std::function<QCoro::Task<QJsonObject>(EffectCancellationTokenPtr token)>;

// shouldCancel may be empty: then nothing cancels the token from outside.
QCoro::Task<QJsonObject> run(Clock& clock, std::function<bool()> shouldCancel, Handler handler);

inline constexpr std::chrono::milliseconds watchInterval{25};

}  // namespace EffectAdapter

}  // namespace qm
