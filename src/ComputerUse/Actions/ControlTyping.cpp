#include "ComputerUse/Actions/ControlTyping.h"

#include <QJsonArray>

#include "ComputerUse/Actions/ActionReads.h"
#include "ComputerUse/Actions/ControlTypingResults.h"
#include "ComputerUse/Actions/EffectVerification.h"
#include "ComputerUse/Actions/HostAXBridge.h"
#include "ComputerUse/Actions/TypedTextProof.h"
#include "ComputerUse/Observation/ObservationResults.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComposerSubmissionPlan.h"
#include "DispatchAuthority/ComputerControl/ComputerControlDestinationPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlTextProofPolicy.h"
#include "DispatchAuthority/Driver/CuaDaemonToolNames.h"

namespace qm::ComputerControl {
namespace {

namespace Results = ControlTypingResults;

std::optional<QString> typingText(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

bool typingFlag(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    return value.isBool() && value.toBool();
}

bool typingTextsEqual(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// The signed-in user as the window's enabled account buttons name them.
std::optional<QString> typingAccountIdentity(const ControlSnapshot& snapshot) {
    QStringList titles;
    for (const Control& control : snapshot.controls)
        if (control.axRole == QLatin1String("AXButton") && control.enabled) titles.append(control.title);
    return ComputerControlDestinationPolicy::currentUserIdentity(titles);
}

QJsonObject typingKeyPress(const Control& control, const ControlSnapshot& snapshot, const QString& key,
                           const QStringList& modifiers) {
    return {
        {"element_token", control.elementToken},
        {"pid", snapshot.target.processIdentifier},
        {"window_id", snapshot.windowID},
        {"key", key},
        {"modifiers", QJsonArray::fromStringList(modifiers)},
        {"delivery_mode", "background"},
    };
}

// The driver went away under a running call: whatever was sent may have landed.
QJsonObject typingGone() {
    return ObservationResults::failureResult(ComputerUseDriverError::make(ComputerUseDriverError::Kind::cancelled),
                                             PartialChanges::possible, EarlierEffect::sent);
}

Results::Outcome typingOutcomeOf(const ControlSnapshot& snapshot, bool navigationQuery, bool replacing,
                                 bool typingConfirmed) {
    return {snapshot.target.appName, snapshot.windowTitle, navigationQuery, replacing, typingConfirmed, false, false};
}

}  // namespace

ControlTyping::ControlTyping(ActionServices services, TypedTextProof& proof) : m_services(services), m_proof(proof) {}

std::variant<ControlTyping::Call, QJsonObject> ControlTyping::prepare(const QJsonObject& args) const {
    const std::optional<QString> text = typingText(args, QStringLiteral("text"));
    if (!text || !ComputerControlPolicy::textIsAllowed(*text)) return Results::inputRejected();
    std::optional<BoundControl> bound = BoundControl::fromArguments(args, true, m_services);
    if (!bound) return ObservationResults::staleControlResult();
    Call call{*text, std::move(*bound)};
    const ControlSnapshot& snapshot = call.bound.snapshot;
    const Control& control = call.bound.control;
    call.submit = typingFlag(args, QStringLiteral("submit"));
    const std::optional<QString> context = typingText(args, QStringLiteral("context"));
    // The destination the gate bound from the user's own words wins over the model's.
    const std::optional<QString> gateDestination = typingText(args, GateKeys::kExpectedDestination);
    if (gateDestination && !gateDestination->trimmed().isEmpty() &&
        (!context || !typingTextsEqual(*context, *gateDestination)))
        return Results::destinationNotVerified(*gateDestination, control.title);
    call.destination = context.value_or(QString());

    const std::optional<QString> identity = typingAccountIdentity(snapshot);
    call.navigationQuery = ComputerControlDestinationPolicy::permitsNavigationQuery(
        call.destination, call.text, control.axRole, control.title, identity);
    if (context && !context->trimmed().isEmpty() && !call.navigationQuery &&
        !ComputerControlDestinationPolicy::editorMatches(call.destination, control.title, control.value,
                                                         snapshot.windowTitle, control.destinationContext, identity))
        return Results::destinationNotVerified(call.destination, control.title);

    call.replacing = typingFlag(args, QStringLiteral("replace")) || call.navigationQuery;
    if (call.submit && !call.replacing) {
        const ComposerSubmissionPlan plan = ComposerSubmissionPlan::plan(control.value, call.text);
        switch (plan.kind) {
        case ComposerSubmissionPlan::Kind::empty: break;
        case ComposerSubmissionPlan::Kind::holdsMessage:
            call.skipTyping = true;
            call.messagePresent = true;
            break;
        case ComposerSubmissionPlan::Kind::draftInsideMessage: call.replacing = true; break;
        case ComposerSubmissionPlan::Kind::otherDraft:
            // A draft of several lines cannot be typed back as it was.
            if (plan.draft.contains(u'\n')) return Results::existingText();
            call.replacing = true;
            call.setAsideDraft = plan.draft;
            break;
        case ComposerSubmissionPlan::Kind::draftTooLong: return Results::existingText();
        }
    }
    if (call.replacing && !typingFlag(args, QStringLiteral("allow_repeat")) && call.text == control.value) {
        if (!call.submit) {
            m_services.store.setControlSnapshot(std::nullopt);
            return Results::existingExactPayload(snapshot.target.appName, snapshot.windowTitle);
        }
        call.skipTyping = true;
    }
    return call;
}

QCoro::Task<QJsonObject> ControlTyping::typeIntoBoundControl(QJsonObject args, ComputerControlEffectContext effect) {
    std::variant<Call, QJsonObject> prepared = prepare(args);
    if (auto* answer = std::get_if<QJsonObject>(&prepared)) co_return *answer;
    auto delivering = deliver(std::get<Call>(std::move(prepared)), effect);
    QJsonObject result = co_await delivering;
    co_return result;
}

QCoro::Task<QJsonObject> ControlTyping::deliver(Call call, ComputerControlEffectContext effect) {
    const std::weak_ptr<int> alive = m_liveness;
    const ControlSnapshot snapshot = call.bound.snapshot;
    const Control control = call.bound.control;
    // Read on every path that gets here, also when the answer goes unused.
    auto selecting = m_services.hostAX.selectedTextRange(snapshot, control);
    const std::optional<SelectedTextRange> selection = co_await selecting;
    if (alive.expired()) co_return typingGone();

    std::optional<QString> expected;
    if (call.skipTyping) {
        expected = control.value;
    } else {
        std::optional<ComputerControlTextProofPolicy::TextSelection> range;
        if (selection) range = ComputerControlTextProofPolicy::TextSelection{selection->location, selection->length};
        expected = ComputerControlTextProofPolicy::expectedValue(control.value, call.text, call.replacing, range);
    }

    // One snapshot, one effect: spent before anything is sent.
    m_services.store.setControlSnapshot(std::nullopt);
    if (!effect.checkCancellation())
        co_return ObservationResults::failureResult(
            ComputerUseDriverError::make(ComputerUseDriverError::Kind::cancelled), PartialChanges::possible,
            EarlierEffect::none);

    if (!call.skipTyping) {
        if (call.replacing) {
            auto selectingAll = m_services.host.callDaemon(QStringLiteral("press_key"),
                                                           typingKeyPress(control, snapshot, "a", {"cmd"}), effect);
            const std::expected<QJsonObject, ComputerUseDriverError> selected = co_await selectingAll;
            if (alive.expired()) co_return typingGone();
            if (!selected)
                co_return withDraft(
                    ObservationResults::failureResult(selected.error(), PartialChanges::possible, EarlierEffect::none),
                    call, false);
        }
        const QJsonObject typing{
            {"element_token", control.elementToken}, {"pid", snapshot.target.processIdentifier},
            {"window_id", snapshot.windowID},        {"text", call.text},
            {"delivery_mode", "background"},
        };
        auto sending = m_services.host.callDaemon(CuaDaemonToolNames::typeText, typing, effect);
        const std::expected<QJsonObject, ComputerUseDriverError> typed = co_await sending;
        if (alive.expired()) co_return typingGone();
        if (!typed)
            co_return withDraft(ObservationResults::failureResult(typed.error(), PartialChanges::possible,
                                                                  EarlierEffect{call.replacing}),
                                call, false);
        call.textSent = true;
        call.typingConfirmed = deliveryConfirmed(*typed);
    } else {
        call.typingConfirmed = true;
    }

    auto proving = m_proof.verifiedPostTypeBinding(snapshot, control, call.text, call.replacing, expected, effect);
    std::optional<VerifiedTypeBinding> proof = co_await proving;
    if (alive.expired()) co_return typingGone();
    const Results::Outcome outcome =
        typingOutcomeOf(snapshot, call.navigationQuery, call.replacing, call.typingConfirmed);
    if (!call.submit) co_return Results::typed(outcome, proof.has_value());
    // Without a read-back Return would send whatever the box holds.
    if (!proof) co_return withDraft(Results::submitUnproven(outcome), call, false);
    auto submitting = submit(std::move(call), std::move(*proof), effect);
    QJsonObject result = co_await submitting;
    co_return result;
}

QCoro::Task<QJsonObject> ControlTyping::submit(Call call, VerifiedTypeBinding proof,
                                               ComputerControlEffectContext effect) {
    const std::weak_ptr<int> alive = m_liveness;
    if (call.navigationQuery && !ComputerControlDestinationPolicy::permitsNavigationQuery(
                                    call.destination, call.text, proof.control.axRole, proof.control.title,
                                    typingAccountIdentity(proof.snapshot)))
        co_return Results::searchIdentityChanged();

    auto pressing = m_services.host.callDaemon(QStringLiteral("press_key"),
                                               typingKeyPress(proof.control, proof.snapshot, "return", {}), effect);
    const std::expected<QJsonObject, ComputerUseDriverError> pressed = co_await pressing;
    if (alive.expired()) co_return typingGone();
    if (!pressed)
        co_return withDraft(
            ObservationResults::failureResult(pressed.error(), PartialChanges::possible, EarlierEffect{call.textSent}),
            call, false);

    Results::Outcome outcome =
        typingOutcomeOf(call.bound.snapshot, call.navigationQuery, call.replacing, call.typingConfirmed);
    outcome.returnConfirmed = deliveryConfirmed(*pressed);
    auto checking = m_services.verification.verifyPostWindowChange(proof.snapshot, effect);
    outcome.changeSeen = co_await checking;
    if (alive.expired()) co_return typingGone();

    bool restored = false;
    if (call.setAsideDraft && outcome.changeSeen) {
        auto restoring = m_proof.restoreSetAsideDraft(*call.setAsideDraft, proof.snapshot, proof.control, effect);
        restored = co_await restoring;
        if (alive.expired()) co_return typingGone();
    }
    QJsonObject result = Results::submitted(outcome);
    if (call.messagePresent) result.insert("existing_message_sent", true);
    co_return withDraft(std::move(result), call, restored);
}

QJsonObject ControlTyping::withDraft(QJsonObject result, const Call& call, bool restored) const {
    // A draft that was set aside and is not back in the box goes back to the model, so
    // that it is never lost.
    if (call.setAsideDraft) Results::addDraft(result, *call.setAsideDraft, restored);
    return result;
}

}  // namespace qm::ComputerControl
