#include "ComputerUse/Observation/SnapshotBinder.h"

#include <algorithm>

#include <QJsonArray>

#include "ComputerUse/Observation/ControlListing.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/TaskAuthority.h"
#include "ComputerUse/Observation/WindowStateReader.h"
#include "Core/Execution/WorkerThread.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlRecoveryObservationPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlSequencePolicy.h"
#include "Foundation/Runtime/Clock.h"

namespace qm::ComputerControl {
namespace {

constexpr qsizetype kBinderSequenceLimit = 8;
constexpr int kBinderHighestNumber = 700;
constexpr int kBinderEditableSlack = 48;
constexpr int kBinderEditableFloor = 96;
const QChar kBinderDestinationSeparator(0x0001);

Nanoseconds binderNow(const ObservationEnvironment& environment) {
    return environment.clock ? environment.clock->uptime() : Nanoseconds{};
}

// A password or other secure field is never a typing target a repair may pick.
bool isSecureField(const Control& control) {
    const QString role = control.axRole.toLower();
    return role.contains(u"secure") || role.contains(u"password");
}

// The snapshot refreshed by a fresh read: same tokens, window and title, no image, now.
ControlSnapshot refreshed(ControlSnapshot snapshot, Nanoseconds now) {
    snapshot.visualWidthPixels.reset();
    snapshot.visualHeightPixels.reset();
    snapshot.visualJPEG.reset();
    snapshot.capturedAt = now;
    return snapshot;
}

ControlSnapshot withFreshControls(ControlSnapshot snapshot, const ParsedControls& parsed, Nanoseconds now) {
    snapshot = refreshed(std::move(snapshot), now);
    snapshot.controls = parsed.controls;
    snapshot.semanticSignature = semanticSignature(parsed.controls, parsed.context, snapshot.windowTitle);
    return snapshot;
}

}  // namespace

SnapshotBinder::SnapshotBinder(ObservationEnvironment& environment, ObservationHost& host, ObservationStore& store,
                               TaskAuthority& tasks, WindowStateReader& reader, ControlListing& listing)
    : m_environment(environment),
      m_host(host),
      m_store(store),
      m_tasks(tasks),
      m_reader(reader),
      m_listing(listing),
      m_resolver(environment, host, store) {}

std::optional<ControlSnapshot> SnapshotBinder::validSnapshot(const QString& token,
                                                             const std::optional<ComputerUseCallIdentity>& call,
                                                             const std::optional<QJsonObject>& arguments) const {
    const ControlSnapshot* found = nullptr;
    if (const auto retained = m_store.controlSnapshots().find(token); retained != m_store.controlSnapshots().end())
        found = &retained->second;
    else if (m_store.controlSnapshot() && m_store.controlSnapshot()->publicToken == token)
        found = &*m_store.controlSnapshot();
    if (!found) return std::nullopt;
    const ControlSnapshot& snapshot = *found;

    const std::optional<RunningApplication> running = m_resolver.runningApplication(snapshot.target.processIdentifier);
    if (!running || running->id.isEmpty() || running->id != snapshot.target.appId) return std::nullopt;
    if (!m_host.sessionSocket(snapshot.target)) return std::nullopt;

    if (!snapshot.taskScope) {
        const Nanoseconds age = binderNow(m_environment) - snapshot.capturedAt;
        if (age < Nanoseconds::zero() || age > untaskedLifetime) return std::nullopt;
        return snapshot;
    }
    if (!snapshot.taskToken || !m_tasks.validTask(*snapshot.taskToken, *snapshot.taskScope)) return std::nullopt;
    const std::optional<TaskScope> callScope = call ? TaskAuthority::taskScope(*call) : std::nullopt;
    if (callScope && *callScope == *snapshot.taskScope) return snapshot;
    if (arguments && TaskAuthority::taskBindingMatches(*snapshot.taskScope, arguments)) return snapshot;
    return std::nullopt;
}

std::optional<Control> SnapshotBinder::uniqueMatchingControl(const Control& old, const std::vector<Control>& fresh,
                                                             Editing editing, WindowTree tree) {
    const bool requiresEditable = editing == Editing::editableOnly;
    const bool treeComplete = tree == WindowTree::complete;
    const auto unique = [&](auto matches) -> std::optional<Control> {
        std::optional<Control> candidate;
        for (const Control& control : fresh) {
            if (!control.enabled || (requiresEditable && !control.editable) || !matches(control)) continue;
            if (candidate) return std::nullopt;
            candidate = control;
        }
        return candidate;
    };
    if (std::optional<Control> same = unique([&](const Control& c) {
            return c.elementIndex == old.elementIndex && c.axRole == old.axRole && c.title == old.title;
        }))
        return same;
    if (!treeComplete) return std::nullopt;
    return unique(
        [&](const Control& c) { return c.axRole == old.axRole && c.title == old.title && c.value == old.value; });
}

QJsonObject SnapshotBinder::windowFields(const ControlSnapshot& snapshot) {
    return {
        {GateKeys::kSnapshotToken, snapshot.publicToken},
        {GateKeys::kApp, snapshot.target.appName},
        {GateKeys::kPid, snapshot.target.processIdentifier},
        {GateKeys::kWindow, snapshot.windowTitle},
        {GateKeys::kComputerControl, true},
        {GateKeys::kComputerControlWindowID, snapshot.windowID},
    };
}

QJsonObject SnapshotBinder::controlBindingResult(const ControlSnapshot& snapshot, const Control& control) const {
    QJsonObject fields = windowFields(snapshot);
    fields.insert(GateKeys::kElementTitle, control.title);
    fields.insert(GateKeys::kElementRole, control.roleLabel);
    fields.insert(GateKeys::kElementAxRole, control.axRole);
    fields.insert(GateKeys::kElementEnabled, control.enabled);
    fields.insert(GateKeys::kComputerControlElementToken, control.elementToken);
    fields.insert(GateKeys::kEditorDestination, control.destinationContext.join(kBinderDestinationSeparator));
    fields.insert(GateKeys::kTypingToken, snapshot.publicToken);
    fields.insert(GateKeys::kTypingPid, snapshot.target.processIdentifier);
    fields.insert(GateKeys::kTypingApp, snapshot.target.appName);
    fields.insert(GateKeys::kTypingWindow, snapshot.windowTitle);
    fields.insert(GateKeys::kTypingRole, control.axRole);
    TaskAuthority::appendTaskBinding(snapshot, fields);
    return fields;
}

bool SnapshotBinder::adoptSnapshot(ControlSnapshot snapshot) {
    if (!m_store.snapshot(snapshot.publicToken)) return false;
    m_store.setControlSnapshot(std::move(snapshot));
    return true;
}

std::optional<Control> SnapshotBinder::enabledControl(const ControlSnapshot& snapshot, int number) {
    const auto found = std::ranges::find_if(
        snapshot.controls, [&](const Control& control) { return control.number == number && control.enabled; });
    if (found == snapshot.controls.end()) return std::nullopt;
    return *found;
}

int SnapshotBinder::editableReadLimit(const Control& control) {
    const qint64 wanted = std::max<qint64>(control.elementIndex, 0) + kBinderEditableSlack;
    return int(std::clamp<qint64>(wanted, kBinderEditableFloor, maximumElements));
}

QCoro::Task<std::optional<SnapshotBinder::FreshRead>> SnapshotBinder::freshRead(Target target, qint64 windowID,
                                                                                int maxElements) {
    const std::weak_ptr<int> alive = m_liveness;
    auto reading = m_reader.windowState(WindowStateReader::Read{target, windowID, std::nullopt, maxElements, true, {}});
    std::expected<QJsonObject, ComputerUseDriverError> state = co_await reading;
    if (alive.expired() || !state) co_return std::nullopt;
    auto parsing = WorkerThread::run<ParsedControls>([read = *state] { return parsedControls(read); });
    ParsedControls parsed = co_await parsing;
    if (alive.expired()) co_return std::nullopt;
    co_return FreshRead{*state, std::move(parsed)};
}

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::controlBinding(int index, QString snapshotToken,
                                                                       bool requiresEditable,
                                                                       std::optional<ComputerUseCallIdentity> call) {
    std::optional<ControlSnapshot> snapshot = validSnapshot(snapshotToken, call, std::nullopt);
    if (!snapshot) co_return std::nullopt;
    std::optional<Control> control = enabledControl(*snapshot, index);
    if (!control) co_return std::nullopt;
    if (!requiresEditable) {
        m_store.setControlSnapshot(*snapshot);
        co_return controlBindingResult(*snapshot, *control);
    }
    if (!control->editable) co_return std::nullopt;
    auto rebinding = rebindEditor(std::move(*snapshot), std::move(*control));
    co_return co_await rebinding;
}

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::rebindEditor(ControlSnapshot snapshot, Control control) {
    const std::weak_ptr<int> alive = m_liveness;
    const QString token = snapshot.publicToken;
    auto first = freshRead(snapshot.target, snapshot.windowID, editableReadLimit(control));
    std::optional<FreshRead> read = co_await first;
    if (alive.expired()) co_return std::nullopt;
    if (!read) {
        m_store.setControlSnapshot(std::nullopt);
        co_return std::nullopt;
    }
    if (!m_store.snapshot(token)) co_return std::nullopt;  // spent while the window was read
    if (std::optional<Control> match =
            uniqueMatchingControl(control, read->parsed.controls, Editing::editableOnly, WindowTree::partial);
        match && match->value == control.value) {
        Control bound = *match;
        bound.number = control.number;
        bound.enabled = true;
        bound.isVirtualized = false;
        bound.isUnmappedCopy = false;
        ControlSnapshot adopted = refreshed(std::move(snapshot), binderNow(m_environment));
        for (Control& kept : adopted.controls)
            if (kept.number == control.number) kept = bound;
        m_store.setControlSnapshot(adopted);
        co_return controlBindingResult(adopted, bound);
    }

    auto second = freshRead(snapshot.target, snapshot.windowID, maximumElements);
    read = co_await second;
    if (alive.expired()) co_return std::nullopt;
    if (!read) {
        m_store.setControlSnapshot(std::nullopt);
        co_return std::nullopt;
    }
    if (!m_store.snapshot(token)) co_return std::nullopt;
    const std::optional<Control> match =
        uniqueMatchingControl(control, read->parsed.controls, Editing::editableOnly,
                              WindowTree{ComputerControlPolicy::windowTreeIsComplete(read->state)});
    if (!match) {
        m_store.setControlSnapshot(std::nullopt);
        co_return std::nullopt;
    }
    const ControlSnapshot adopted = withFreshControls(std::move(snapshot), read->parsed, binderNow(m_environment));
    m_store.setControlSnapshot(adopted);
    co_return controlBindingResult(adopted, *match);
}

QString SnapshotBinder::sequenceFailure(const QString& token,
                                        const std::optional<ComputerUseCallIdentity>& call) const {
    const ControlSnapshot* retained = m_store.snapshot(token);
    if (!retained) return QStringLiteral("computer_control_sequence_snapshot_not_retained");
    if (retained->taskScope) {
        const std::optional<TaskScope> callScope = call ? TaskAuthority::taskScope(*call) : std::nullopt;
        if (!callScope || !(*callScope == *retained->taskScope))
            return QStringLiteral("computer_control_sequence_scope_changed");
    }
    if (!m_host.sessionSocket(retained->target)) return QStringLiteral("computer_control_sequence_driver_unavailable");
    return QStringLiteral("computer_control_sequence_lease_invalid");
}

QCoro::Task<SnapshotBinder::SequenceAttempt> SnapshotBinder::controlSequenceBindingAttempt(
    QList<int> indices, QString snapshotToken, std::optional<ComputerUseCallIdentity> call) {
    const bool numbersValid = !indices.isEmpty() && indices.size() <= kBinderSequenceLimit &&
                              std::ranges::all_of(indices, [](int n) { return n >= 1 && n <= kBinderHighestNumber; });
    if (!numbersValid)
        co_return SequenceAttempt{std::nullopt, QStringLiteral("computer_control_sequence_numbers_invalid")};
    const std::optional<ControlSnapshot> snapshot = validSnapshot(snapshotToken, call, std::nullopt);
    if (!snapshot) co_return SequenceAttempt{std::nullopt, sequenceFailure(snapshotToken, call)};
    std::vector<Control> bound;
    for (int number : indices) {
        std::optional<Control> control = enabledControl(*snapshot, number);
        if (!control)
            co_return SequenceAttempt{std::nullopt, QStringLiteral("computer_control_sequence_control_missing")};
        bound.push_back(std::move(*control));
    }
    if (!std::ranges::all_of(bound, [](const Control& c) { return ComputerControlSequencePolicy::allows(c.axRole); }))
        co_return SequenceAttempt{std::nullopt, QStringLiteral("computer_control_sequence_role_unsupported")};
    m_store.setControlSnapshot(*snapshot);
    m_store.reserveSequenceSnapshot(*snapshot);

    QJsonArray titles, roles, axRoles, tokens;
    for (const Control& control : bound) {
        titles.append(control.title);
        roles.append(control.roleLabel);
        axRoles.append(control.axRole);
        tokens.append(control.elementToken);
    }
    QJsonObject fields = windowFields(*snapshot);
    fields.insert(GateKeys::kElementEnabled, true);
    fields.insert(GateKeys::kElementTitles, titles);
    fields.insert(GateKeys::kElementRoles, roles);
    fields.insert(GateKeys::kElementAxRoles, axRoles);
    fields.insert(GateKeys::kComputerControlSequenceTokens, tokens);
    TaskAuthority::appendTaskBinding(*snapshot, fields);
    co_return SequenceAttempt{fields, QString()};
}

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::windowBinding(QString snapshotToken,
                                                                      std::optional<ComputerUseCallIdentity> call) {
    const std::weak_ptr<int> alive = m_liveness;
    std::optional<ControlSnapshot> snapshot = validSnapshot(snapshotToken, call, std::nullopt);
    if (!snapshot) co_return std::nullopt;
    // The state itself is not used: the read proves the window is still there and readable.
    auto reading = m_reader.windowState(
        WindowStateReader::Read{snapshot->target, snapshot->windowID, std::nullopt, maximumElements, true, {}});
    const std::expected<QJsonObject, ComputerUseDriverError> state = co_await reading;
    if (alive.expired()) co_return std::nullopt;
    if (!state) {
        m_store.setControlSnapshot(std::nullopt);
        co_return std::nullopt;
    }
    ControlSnapshot adopted = refreshed(std::move(*snapshot), binderNow(m_environment));
    QJsonObject fields = windowFields(adopted);
    TaskAuthority::appendTaskBinding(adopted, fields);
    if (!adoptSnapshot(std::move(adopted))) co_return std::nullopt;  // spent while the window was read
    co_return fields;
}

std::optional<ControlSnapshot> SnapshotBinder::activeTaskSnapshot(const ComputerUseCallIdentity& call) const {
    const std::optional<ControlSnapshot>& current = m_store.controlSnapshot();
    const std::optional<TaskScope> scope = TaskAuthority::taskScope(call);
    if (!current || !scope || !current->taskScope || !(*current->taskScope == *scope) || !current->taskToken)
        return std::nullopt;
    if (!m_tasks.validTask(*current->taskToken, *scope)) return std::nullopt;
    return current;
}

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::activeTaskWindowBinding(ComputerUseCallIdentity call) {
    const std::optional<ControlSnapshot> current = activeTaskSnapshot(call);
    if (!current) co_return std::nullopt;
    const QString token = current->publicToken;
    auto binding = windowBinding(token, call);
    std::optional<QJsonObject> fields = co_await binding;
    if (fields) fields->insert(QStringLiteral("snapshot_token"), token);
    co_return fields;
}

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::activeTaskUnambiguousEditorBinding(
    ComputerUseCallIdentity call) {
    const std::weak_ptr<int> alive = m_liveness;
    std::optional<ControlSnapshot> current = activeTaskSnapshot(call);
    if (!current) co_return std::nullopt;
    auto reading = freshRead(current->target, current->windowID, maximumElements);
    const std::optional<FreshRead> read = co_await reading;
    if (alive.expired() || !read) co_return std::nullopt;
    std::optional<Control> editor;
    for (const Control& control : read->parsed.controls) {
        if (!control.enabled || !control.editable || isSecureField(control)) continue;
        if (editor) co_return std::nullopt;
        editor = control;
    }
    if (!editor) co_return std::nullopt;
    const ControlSnapshot adopted = withFreshControls(std::move(*current), read->parsed, binderNow(m_environment));
    if (!adoptSnapshot(adopted)) co_return std::nullopt;  // spent while the window was read

    QJsonObject fields = controlBindingResult(adopted, *editor);
    fields.remove(GateKeys::kEditorDestination);
    fields.insert(GateKeys::kComputerControlRepair, QStringLiteral("unambiguous_latest_editor"));
    fields.insert(QStringLiteral("number"), editor->number);
    fields.insert(QStringLiteral("snapshot_token"), adopted.publicToken);
    co_return fields;
}

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::activeTaskRecoveryObservation(ComputerUseCallIdentity call) {
    const std::optional<ControlSnapshot> current = activeTaskSnapshot(call);
    if (!current) co_return std::nullopt;
    ControlObservationRequest request;
    request.appName = current->target.appName;
    request.window = current->windowTitle;
    request.taskToken = current->taskToken;
    auto observing = m_listing.observeControls(std::move(request), std::move(call), {});
    QJsonObject observed = co_await observing;
    co_return ComputerControlRecoveryObservationPolicy::afterUnexecutedEffect(std::move(observed));
}

}  // namespace qm::ComputerControl
