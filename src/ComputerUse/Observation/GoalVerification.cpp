#include "ComputerUse/Observation/GoalVerification.h"

#include <algorithm>

#include <QFile>
#include <QUuid>

#include "ComputerUse/Observation/ComputerControlText.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/TaskAuthority.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "ComputerUse/Observation/WindowStateReader.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/ImageCodec.h"

namespace qm::ComputerControl {
namespace {

Nanoseconds goalNow(const ObservationEnvironment& environment) {
    return environment.clock ? environment.clock->uptime() : Nanoseconds{};
}

// The finish read's screenshot, deleted whichever way the consumption ends.
struct FinishScreenshotFile {
    std::optional<QString> path;
    ~FinishScreenshotFile() {
        if (path) QFile::remove(*path);  // a file already gone needs nothing more
    }
};

}  // namespace

GoalVerification::GoalVerification(ObservationEnvironment& environment, ObservationHost& host, ObservationStore& store,
                                   TaskAuthority& tasks, SnapshotBinder& binder, WindowStateReader& reader)
    : m_environment(environment),
      m_host(host),
      m_store(store),
      m_tasks(tasks),
      m_binder(binder),
      m_reader(reader),
      m_resolver(environment, host, store) {}

bool GoalVerification::needsVisualGoalEvidence(const QString& taskToken, const ComputerUseCallIdentity& call) const {
    const std::optional<TaskScope> scope = TaskAuthority::taskScope(call);
    return scope && m_tasks.validTask(taskToken, *scope) && m_store.taskUsedVisualEvidence();
}

bool GoalVerification::namedAppIs(const std::optional<QString>& appName, const Target& target) const {
    const QString name = appName.value_or(QString()).trimmed();
    if (name.isEmpty()) return true;
    const TargetResolution resolution = m_resolver.resolveTargetOutcome(name);
    const auto* matched = std::get_if<TargetMatched>(&resolution);
    return matched && matched->target.targetKey() == target.targetKey();
}

std::vector<ComputerUseGoalEvidence> GoalVerification::judgeEvidence() const {
    std::vector<ComputerUseGoalEvidence> evidence;
    for (const auto& [window, record] : m_store.goalEvidenceByWindow()) {
        // What another application shows reaches the judge as cleaned, capped data.
        ComputerUseGoalEvidence cleaned = record;
        cleaned.app = ComputerControlText::sanitizedText(record.app);
        cleaned.window = ComputerControlText::sanitizedText(record.window);
        cleaned.semanticState = record.semanticState.left(evidenceCharacters);
        evidence.push_back(std::move(cleaned));
    }
    std::ranges::stable_sort(evidence, {}, &ComputerUseGoalEvidence::capturedAt);
    return evidence;
}

std::optional<QString> GoalVerification::issueGoalVerification(const QString& taskToken, const QString& snapshotToken,
                                                               const std::optional<QString>& appName,
                                                               const ComputerUseCallIdentity& call) {
    const std::optional<TaskScope> scope = TaskAuthority::taskScope(call);
    if (!scope || !m_tasks.validTask(taskToken, *scope)) return std::nullopt;
    const std::optional<ControlSnapshot> snapshot = m_binder.validSnapshot(snapshotToken, call, std::nullopt);
    if (!snapshot || snapshot->taskToken != taskToken || !snapshot->taskScope || !(*snapshot->taskScope == *scope))
        return std::nullopt;
    if (m_store.goalEvidenceByWindow().empty() || !namedAppIs(appName, snapshot->target)) return std::nullopt;
    GoalVerificationAuthorization record;
    record.publicToken = newPublicToken();
    record.taskToken = taskToken;
    record.taskScope = *scope;
    record.snapshotToken = snapshot->publicToken;
    record.evidence = judgeEvidence();
    record.target = snapshot->target;
    record.windowID = snapshot->windowID;
    record.windowTitle = snapshot->windowTitle;
    record.semanticSignature = snapshot->semanticSignature;
    record.visualJPEG = snapshot->visualJPEG;
    record.createdAt = goalNow(m_environment);
    m_store.setGoalVerificationAuthorization(record);
    return record.publicToken;
}

std::optional<GoalVerificationAuthorization> GoalVerification::validGoalVerificationAuthorization(
    const QString& verificationToken, const QString& taskToken, const std::optional<QString>& appName,
    const ComputerUseCallIdentity& call) {
    const std::optional<GoalVerificationAuthorization>& stored = m_store.goalVerificationAuthorization();
    if (!stored || stored->publicToken != verificationToken) return std::nullopt;
    const GoalVerificationAuthorization record = *stored;
    const std::optional<ControlSnapshot>& current = m_store.controlSnapshot();
    const std::optional<TaskScope> scope = TaskAuthority::taskScope(call);
    const Nanoseconds age = goalNow(m_environment) - record.createdAt;
    const std::optional<RunningApplication> running = m_resolver.runningApplication(record.target.processIdentifier);
    const bool valid = current && current->publicToken == record.snapshotToken && record.taskToken == taskToken &&
                       scope && *scope == record.taskScope && m_tasks.validTask(taskToken, *scope) &&
                       age >= Nanoseconds::zero() && age <= lifetime && running && running->id == record.target.appId &&
                       namedAppIs(appName, record.target);
    if (!valid) {
        m_store.setGoalVerificationAuthorization(std::nullopt);  // the token is burnt
        return std::nullopt;
    }
    return record;
}

bool GoalVerification::stillJudgedWindow(const GoalVerificationAuthorization& record, const QJsonObject& windows) {
    std::optional<QString> title;
    int found = 0;
    for (const QJsonValue& entry : findArray(QStringLiteral("windows"), windows).value_or(QJsonArray{})) {
        const QJsonObject window = entry.toObject();
        if (integerValue(window.value("window_id")) != record.windowID ||
            integerValue(window.value("pid")) != record.target.processIdentifier)
            continue;
        ++found;
        if (window.value("title").isString()) title = window.value("title").toString();
    }
    if (found == 1 && title && ComputerControlText::sanitizedText(*title) == record.windowTitle) return true;
    const std::optional<WindowLease>& lease = m_store.windowLease();
    if (lease && lease->windowID == record.windowID && lease->taskToken == record.taskToken)
        m_store.setWindowLease(std::nullopt);
    return false;
}

QCoro::Task<std::optional<QJsonObject>> GoalVerification::consumeGoalVerification(QString verificationToken,
                                                                                  QString taskToken,
                                                                                  std::optional<QString> appName,
                                                                                  ComputerUseCallIdentity call,
                                                                                  ComputerControlEffectContext effect) {
    if (effect.isCancelled()) co_return std::nullopt;
    const std::optional<GoalVerificationAuthorization> record =
        validGoalVerificationAuthorization(verificationToken, taskToken, appName, call);
    if (!record) co_return std::nullopt;
    const std::weak_ptr<int> alive = m_liveness;
    FinishScreenshotFile screenshot;
    if (record->visualJPEG) {
        const std::optional<QString> folder = m_host.sessionDirectory(record->target);
        if (!folder) {
            m_store.setGoalVerificationAuthorization(std::nullopt);
            co_return std::nullopt;
        }
        screenshot.path = *folder + QStringLiteral("/finish-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".png");
    }
    auto consuming = consumeSteps(*record, verificationToken, std::move(taskToken), std::move(appName), call, effect,
                                  screenshot.path);
    const bool consumed = co_await consuming;
    if (alive.expired()) co_return std::nullopt;
    const std::optional<GoalVerificationAuthorization>& stored = m_store.goalVerificationAuthorization();
    if (stored && stored->publicToken == verificationToken) m_store.setGoalVerificationAuthorization(std::nullopt);
    if (!consumed) co_return std::nullopt;
    co_return QJsonObject{
        {"app", ComputerControlText::sanitizedText(record->target.appName)},
        {"window", record->windowTitle},
        {"final_snapshot_token", record->snapshotToken},
    };
}

QCoro::Task<bool> GoalVerification::consumeSteps(GoalVerificationAuthorization record, QString verificationToken,
                                                 QString taskToken, std::optional<QString> appName,
                                                 ComputerUseCallIdentity call, ComputerControlEffectContext effect,
                                                 std::optional<QString> screenshot) {
    const std::weak_ptr<int> alive = m_liveness;
    auto reading = m_reader.windowState(
        WindowStateReader::Read{record.target, record.windowID, screenshot, maximumElements, false, effect});
    const std::expected<QJsonObject, ComputerUseDriverError> state = co_await reading;
    if (alive.expired() || !state) co_return false;
    auto listing = m_host.callDaemon(QStringLiteral("list_windows"),
                                     QJsonObject{{"pid", record.target.processIdentifier}}, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> windows = co_await listing;
    if (alive.expired() || !windows || effect.isCancelled()) co_return false;
    // Anything that happened meanwhile (a listing, an effect, a newer token) ends it here.
    if (!validGoalVerificationAuthorization(verificationToken, taskToken, appName, call)) co_return false;
    if (!stillJudgedWindow(record, *windows)) co_return false;

    auto parsing = WorkerThread::run<ParsedControls>([read = *state] { return parsedControls(read); });
    const ParsedControls parsed = co_await parsing;
    if (alive.expired()) co_return false;
    const QString signature = semanticSignature(parsed.controls, parsed.context, record.windowTitle);
    const std::optional<ControlSnapshot>& current = m_store.controlSnapshot();
    if (signature != record.semanticSignature || !current || current->semanticSignature != signature) co_return false;
    if (!record.visualJPEG) co_return true;
    if (!screenshot || !m_environment.desktop.images) co_return false;
    auto loading = WorkerThread::run<std::optional<VisualFrame>>(
        [codec = m_environment.desktop.images, path = *screenshot] { return loadVisualFrame(path, *codec); });
    const std::optional<VisualFrame> frame = co_await loading;
    co_return !alive.expired() && frame && frame->jpeg == *record.visualJPEG;
}

}  // namespace qm::ComputerControl
