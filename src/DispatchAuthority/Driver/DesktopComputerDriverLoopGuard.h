#pragma once

#include <cstdint>
#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QtContainerFwd>

namespace qm {

// The per-request brake on raw computer_driver calls: at most `callLimit` calls per
// user-intent epoch, and an action whose identity already delivered an effect
// `repeatLimit` times is not run again. Owned by the orchestrator; the execution gate
// calls `check` before each driver call and `record` after it. A plain value, used on
// the main thread only.
struct DesktopComputerDriverLoopGuard {
    static constexpr int callLimit = 60;
    static constexpr int repeatLimit = 3;

    std::optional<std::uint64_t> epoch;
    int calls = 0;
    QHash<QString, int> deliveredEffects;

    // None when the normalised call may run, else the refusal to return in its place.
    // A refused call is not counted. No epoch counts as epoch 0.
    std::optional<QJsonObject> check(const QJsonObject& args, std::optional<std::uint64_t> userIntentEpoch);
    // Counts a call whose result says it succeeded and committed an effect.
    void record(const QJsonObject& args, const QJsonObject& result, std::optional<std::uint64_t> userIntentEpoch);

    // Bare navigation keys that may repeat without the identical-action brake.
    static const QSet<QString>& ordinaryRepeatKeys();
    // Scrolling, pointer moves, zooming and bare navigation keys repeat without limit.
    static bool repeatsAreOrdinary(const QString& tool, const QJsonObject& arguments);
    static QJsonObject stopped(const QString& code, const QString& message);

    // The identity of a driver call: its epoch, its kind of action and every argument
    // that decides where and what it acts on. None for read-only tools. The execution
    // gate's retry brake uses the same key.
    static std::optional<QString> retryBrakeKey(const QJsonObject& args, std::optional<std::uint64_t> userIntentEpoch);

private:
    void align(std::optional<std::uint64_t> userIntentEpoch);
};

}  // namespace qm
