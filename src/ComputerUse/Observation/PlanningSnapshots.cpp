#include "ComputerUse/Observation/PlanningSnapshots.h"

#include <algorithm>

#include <QJsonArray>

#include "ComputerUse/Observation/ComputerControlText.h"
#include "ComputerUse/Observation/ControlListing.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/TaskAuthority.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "ComputerUse/Observation/WindowStateReader.h"
#include "Core/Execution/WorkerThread.h"
#include "DispatchAuthority/ComputerControl/ComputerControlDestinationPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlMenuRelevancePolicy.h"

namespace qm::ComputerControl {
namespace {

constexpr int kPlanningHighestNumber = 700;

bool isMenuRole(const Control& control) {
    return ComputerControlMenuRelevancePolicy::menuRoles().contains(control.axRole);
}

// A password or other secure field never takes the text the planner is about.
bool isSecureEditor(const Control& control) {
    const QString role = control.axRole.toLower();
    return role.contains(u"secure") || role.contains(u"password");
}

bool isNavigationEditor(const Control& control) {
    return control.editable && ComputerControlDestinationPolicy::isNavigationField(control.axRole, control.title);
}

// A destination other than the user, with a name left once filler words go.
bool destinationIsNamed(const std::optional<QString>& destination) {
    if (!destination || ComputerControlDestinationPolicy::isSelfDestination(*destination)) return false;
    return !ComputerControlDestinationPolicy::strippedName(
                ComputerControlDestinationPolicy::destinationParts(*destination).first)
                .isEmpty();
}

bool numbersAreValid(const QList<int>& numbers) {
    return !numbers.isEmpty() && numbers.size() <= PlanningSnapshots::maximumNumbers &&
           std::ranges::all_of(numbers, [](int n) { return n >= 1 && n <= kPlanningHighestNumber; });
}

QString visibleContext(const ControlSnapshot& snapshot, const QJsonObject& observation,
                       const std::set<int>& poolNumbers) {
    QStringList context;
    for (const QJsonValue& line : observation.value(QStringLiteral("visible_context")).toArray())
        context.append(line.isString() ? line.toString() : QString());
    QStringList lines;
    for (const Control& control : snapshot.controls) {
        if (!poolNumbers.contains(control.number) && isMenuRole(control)) continue;
        lines.append(u'[' + control.roleLabel + QStringLiteral("] ") + control.title + QStringLiteral(": ") +
                     ComputerControlText::sanitizedText(control.value));
    }
    return (context.join(u'\n') + u'\n' + lines.join(u'\n')).left(PlanningSnapshots::visibleContextCharacters);
}

}  // namespace

PlanningSnapshots::PlanningSnapshots(ObservationStore& store, TaskAuthority& tasks, SnapshotBinder& binder,
                                     WindowStateReader& reader, ControlListing& listing)
    : m_store(store), m_tasks(tasks), m_binder(binder), m_reader(reader), m_listing(listing) {}

std::optional<ComputerUseNoEditorSnapshot> PlanningSnapshots::controlPlanningSnapshot(
    const ControlSnapshot& snapshot, const QJsonObject& observation, bool includeEditors,
    const std::set<int>& requiredNumbers, const QString& goal, const std::optional<QString>& navigationDestination) {
    if (!snapshot.taskToken) return std::nullopt;
    const QSet<QString> goalWords = ComputerControlMenuRelevancePolicy::words(goal);
    const bool named = destinationIsNamed(navigationDestination);
    std::vector<Control> first;
    for (const Control& control : snapshot.controls)
        if (control.enabled && !control.isVirtualized &&
            (!control.editable || includeEditors || (named && isNavigationEditor(control))))
            first.push_back(control);
    std::vector<Control> second;
    for (const Control& control : first)
        if (requiredNumbers.contains(control.number) || (named && isNavigationEditor(control)) ||
            !isMenuRole(control) || ComputerControlMenuRelevancePolicy::words(control.title).intersects(goalWords))
            second.push_back(control);
    const std::vector<Control>& pool = second.empty() ? first : second;

    std::vector<Control> ordered;
    for (const Control& control : pool)
        if (requiredNumbers.contains(control.number)) ordered.push_back(control);
    for (const Control& control : pool)
        if (!requiredNumbers.contains(control.number)) ordered.push_back(control);
    if (ordered.size() > size_t(maximumCandidates)) ordered.resize(size_t(maximumCandidates));
    if (ordered.empty()) return std::nullopt;

    const QString appName = ComputerControlText::sanitizedText(snapshot.target.appName);
    const qint32 pid = qint32(snapshot.target.processIdentifier);
    ComputerUseNoEditorSnapshot planning;
    planning.target = SemanticAppDeliveryTarget{
        QStringLiteral("observed-current-app"), appName, snapshot.target.appId, pid, {appName, snapshot.target.appId}};
    planning.controls.snapshotToken = snapshot.publicToken;
    planning.controls.appName = appName;
    planning.controls.windowTitle = snapshot.windowTitle;
    planning.controls.processIdentifier = pid;
    for (const Control& control : ordered)
        planning.controls.candidates.append(SemanticNamedAppControlCandidate{
            QStringLiteral("C%1").arg(planning.controls.candidates.size() + 1), control.number, control.axRole,
            control.roleLabel, control.title, control.enabled, named && isNavigationEditor(control)});
    planning.taskToken = *snapshot.taskToken;
    std::set<int> poolNumbers;
    for (const Control& control : pool) poolNumbers.insert(control.number);
    planning.visibleContext = visibleContext(snapshot, observation, poolNumbers);
    return planning;
}

bool PlanningSnapshots::hasEligiblePlanningEditor(const ControlSnapshot& snapshot,
                                                  const std::optional<QString>& destination, const QString& text) {
    QStringList accountTitles;
    for (const Control& control : snapshot.controls)
        if (control.enabled && control.axRole == u"AXButton") accountTitles.append(control.title);
    const std::optional<QString> identity = ComputerControlDestinationPolicy::currentUserIdentity(accountTitles);
    for (const Control& control : snapshot.controls) {
        if (!control.enabled || !control.editable || isSecureEditor(control)) continue;
        if (!destination || text.trimmed().isEmpty()) return true;
        if (ComputerControlDestinationPolicy::permitsNavigationQuery(*destination, text, control.axRole, control.title,
                                                                     identity) ||
            ComputerControlDestinationPolicy::editorMatches(*destination, control.title, control.value,
                                                            snapshot.windowTitle, control.destinationContext, identity))
            return true;
    }
    return false;
}

QCoro::Task<std::optional<QJsonObject>> PlanningSnapshots::observeTaskWindow(std::optional<QString> appName,
                                                                             std::optional<QString> window,
                                                                             QString taskToken,
                                                                             ComputerUseCallIdentity call) {
    const std::weak_ptr<int> alive = m_liveness;
    ControlObservationRequest request;
    request.appName = std::move(appName);
    request.window = std::move(window);
    request.taskToken = std::move(taskToken);
    auto observing = m_listing.observeControls(std::move(request), std::move(call), {});
    QJsonObject result = co_await observing;
    if (alive.expired()) co_return std::nullopt;
    co_return result;
}

QCoro::Task<std::optional<ComputerUseNoEditorSnapshot>> PlanningSnapshots::noEditorControlPlanningSnapshot(
    std::optional<QString> appName, std::optional<QString> expectedDestination, QString proposedText,
    ComputerUseCallIdentity call, ComputerControlEffectContext effect) {
    const std::optional<TaskScope> scope = TaskAuthority::taskScope(call);
    const std::optional<TaskAuthorization> task = m_store.taskAuthorization();
    if (!scope || !task || !(task->scope == *scope)) co_return std::nullopt;
    const std::optional<ControlSnapshot>& current = m_store.controlSnapshot();
    if (current && hasEligiblePlanningEditor(*current, expectedDestination, proposedText)) co_return std::nullopt;
    std::optional<QString> window = current ? std::optional<QString>(current->windowTitle) : std::nullopt;
    auto observing = observeTaskWindow(std::move(appName), std::move(window), task->publicToken, call);
    const std::optional<QJsonObject> result = co_await observing;
    if (!result || effect.isCancelled() || result->value("status").toString() != u"succeeded") co_return std::nullopt;
    const std::optional<ControlSnapshot>& fresh = m_store.controlSnapshot();
    if (!fresh || fresh->taskScope != scope || fresh->taskToken != task->publicToken ||
        hasEligiblePlanningEditor(*fresh, expectedDestination, proposedText))
        co_return std::nullopt;
    co_return controlPlanningSnapshot(*fresh, *result, false, {}, QString(), expectedDestination);
}

std::optional<ComputerUseNoEditorSnapshot> PlanningSnapshots::currentControlPlanningSnapshot(
    const QJsonObject& observation, const std::optional<QString>& expectedDestination,
    const ComputerUseCallIdentity& call) const {
    const std::optional<ControlSnapshot>& current = m_store.controlSnapshot();
    if (observation.value("status").toString() != u"succeeded" || !current ||
        observation.value("snapshot_token").toString() != current->publicToken)
        return std::nullopt;
    const std::optional<TaskScope> scope = TaskAuthority::taskScope(call);
    if (!scope || current->taskScope != scope || !current->taskToken) return std::nullopt;
    const std::optional<TaskAuthorization> task = m_tasks.validTask(*current->taskToken, *scope);
    if (!task) return std::nullopt;
    const QString goal = task->originalGoal.isEmpty() ? call.userIntent : task->originalGoal;
    return controlPlanningSnapshot(*current, observation, false, {}, goal, expectedDestination);
}

QCoro::Task<std::optional<PlanningSnapshots::ProviderPlanning>> PlanningSnapshots::providerControlPlanningSnapshot(
    QList<int> numbers, QString snapshotToken, ComputerUseCallIdentity call, ComputerControlEffectContext effect) {
    if (!numbersAreValid(numbers)) co_return std::nullopt;
    const std::optional<ControlSnapshot> snapshot = m_binder.validSnapshot(snapshotToken, call, std::nullopt);
    if (!snapshot || !snapshot->taskToken) co_return std::nullopt;
    std::vector<Control> selected;
    for (int number : numbers) {
        std::optional<Control> control = SnapshotBinder::enabledControl(*snapshot, number);
        if (!control) co_return std::nullopt;
        selected.push_back(std::move(*control));
    }
    auto observing = observeTaskWindow(snapshot->target.appName, snapshot->windowTitle, *snapshot->taskToken, call);
    const std::optional<QJsonObject> result = co_await observing;
    if (!result || effect.isCancelled() || result->isEmpty() || result->value("status").toString() != u"succeeded")
        co_return std::nullopt;
    const std::optional<ControlSnapshot> fresh = m_store.controlSnapshot();
    if (!fresh || fresh->taskToken != snapshot->taskToken || fresh->taskScope != snapshot->taskScope)
        co_return std::nullopt;

    std::vector<Control> refound;
    std::set<int> freshNumbers;
    for (const Control& control : selected) {
        std::optional<Control> match = SnapshotBinder::uniqueMatchingControl(
            control, fresh->controls, SnapshotBinder::Editing{control.editable}, SnapshotBinder::WindowTree::complete);
        if (!match) co_return std::nullopt;
        freshNumbers.insert(match->number);
        refound.push_back(std::move(*match));
    }
    std::optional<ComputerUseNoEditorSnapshot> planning =
        controlPlanningSnapshot(*fresh, *result, true, freshNumbers, call.userIntent, std::nullopt);
    if (!planning) co_return std::nullopt;
    QList<SemanticNamedAppControlCandidate> picked;
    for (const Control& control : refound) {
        const auto candidate = std::ranges::find_if(
            planning->controls.candidates,
            [&](const SemanticNamedAppControlCandidate& c) { return c.enabled && c.index == control.number; });
        if (candidate == planning->controls.candidates.end()) co_return std::nullopt;
        picked.append(*candidate);
    }
    co_return ProviderPlanning{std::move(*planning), std::move(picked)};
}

QCoro::Task<bool> PlanningSnapshots::noEditorPlanningSnapshotIsCurrent(ComputerUseNoEditorSnapshot snapshot,
                                                                       ComputerUseCallIdentity call,
                                                                       ComputerControlEffectContext effect) {
    const std::weak_ptr<int> alive = m_liveness;
    const QString token = snapshot.controls.snapshotToken;
    const auto stillCurrent = [&]() -> std::optional<ControlSnapshot> {
        const std::optional<ControlSnapshot>& current = m_store.controlSnapshot();
        if (!current || current->publicToken != token || current->taskToken != snapshot.taskToken) return std::nullopt;
        return m_binder.validSnapshot(token, call, std::nullopt);
    };
    const std::optional<ControlSnapshot> current = stillCurrent();
    if (!current || current->target.processIdentifier != snapshot.controls.processIdentifier) co_return false;
    auto reading = m_reader.windowState(
        WindowStateReader::Read{current->target, current->windowID, std::nullopt, maximumElements, true, effect});
    const std::expected<QJsonObject, ComputerUseDriverError> state = co_await reading;
    if (alive.expired() || !state) co_return false;
    auto parsing = WorkerThread::run<ParsedControls>([read = *state] { return parsedControls(read); });
    const ParsedControls parsed = co_await parsing;
    if (alive.expired() || effect.isCancelled()) co_return false;
    const QString signature = semanticSignature(parsed.controls, parsed.context, current->windowTitle);
    const std::optional<ControlSnapshot> live = stillCurrent();
    co_return live && !live->semanticSignature.isEmpty() && live->semanticSignature == signature;
}

}  // namespace qm::ComputerControl
