#include "ComputerUse/Actions/TypedTextProof.h"

#include <chrono>

#include "ComputerUse/Actions/ActionReads.h"
#include "DispatchAuthority/ComputerControl/ComposerEmptinessPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlTextProofPolicy.h"
#include "DispatchAuthority/Driver/CuaDaemonToolNames.h"
#include "Foundation/Runtime/Clock.h"

namespace qm::ComputerControl {
namespace {

constexpr int kProofReads = 3;
constexpr int kProofReadsChrome = 5;
constexpr auto kProofPause = std::chrono::milliseconds(80);

int proofReads(const Target& target) {
    return target.appId.toLower().contains(QLatin1String("chrome")) ? kProofReadsChrome : kProofReads;
}

// The one editable control that is the typed-into one again: by index and role first,
// then by role and title.
std::optional<Control> proofReboundEditor(const Control& typed, const std::vector<Control>& fresh) {
    std::vector<const Control*> byIndex;
    std::vector<const Control*> byIdentity;
    for (const Control& control : fresh) {
        if (!control.editable || control.axRole != typed.axRole) continue;
        if (control.elementIndex == typed.elementIndex) byIndex.push_back(&control);
        if (control.title == typed.title) byIdentity.push_back(&control);
    }
    if (byIndex.size() == 1) return *byIndex.front();
    if (byIdentity.size() == 1) return *byIdentity.front();
    return std::nullopt;
}

bool proofHolds(const QString& value, const Control& typed, const QString& text, bool replacing,
                const std::optional<QString>& expectedValue) {
    if (expectedValue) return ComputerControlTextProofPolicy::valueMatches(value, *expectedValue);
    if (replacing) return ComputerControlTextProofPolicy::valueMatches(value, text);
    return ComputerControlTextProofPolicy::provesInsertion(typed.value, value, text);
}

}  // namespace

TypedTextProof::TypedTextProof(ActionServices services) : m_services(services) {}

QCoro::Task<std::optional<VerifiedTypeBinding>> TypedTextProof::verifiedPostTypeBinding(
    ControlSnapshot snapshot, Control control, QString text, bool replacing, std::optional<QString> expectedValue,
    ComputerControlEffectContext effect) {
    const std::weak_ptr<int> alive = m_liveness;
    const int limit = proofReads(snapshot.target);
    for (int attempt = 0; attempt < limit; ++attempt) {
        if (attempt > 0 && m_services.environment.clock) {
            // A pause cut short by cancellation only brings the next read forward.
            auto pausing = m_services.environment.clock->sleep(kProofPause, effect.stop);
            co_await pausing;
            if (alive.expired()) co_return std::nullopt;
        }
        auto reading = readFreshWindow(m_services, snapshot, effect);
        std::expected<FreshWindow, ComputerUseDriverError> fresh = co_await reading;
        if (alive.expired()) co_return std::nullopt;
        if (!fresh) continue;
        const std::optional<Control> candidate = proofReboundEditor(control, fresh->parsed.controls);
        if (!candidate || !proofHolds(candidate->value, control, text, replacing, expectedValue)) continue;

        ControlSnapshot proven;
        proven.publicToken = snapshot.publicToken;
        proven.taskToken = snapshot.taskToken;
        proven.taskScope = snapshot.taskScope;
        proven.target = snapshot.target;
        proven.windowID = snapshot.windowID;
        proven.windowTitle = snapshot.windowTitle;
        if (m_services.environment.clock) {
            proven.capturedAt = m_services.environment.clock->uptime();
            proven.capturedAtDate = m_services.environment.clock->now();
        }
        proven.semanticSignature = fresh->semanticSignature;
        proven.controls = std::move(fresh->parsed.controls);
        co_return VerifiedTypeBinding{std::move(proven), *candidate};
    }
    co_return std::nullopt;
}

QCoro::Task<bool> TypedTextProof::restoreSetAsideDraft(QString draft, ControlSnapshot snapshot, Control control,
                                                       ComputerControlEffectContext effect) {
    const std::weak_ptr<int> alive = m_liveness;
    if (!effect.checkCancellation()) co_return false;
    auto reading = readFreshWindow(m_services, snapshot, effect);
    const std::expected<FreshWindow, ComputerUseDriverError> fresh = co_await reading;
    if (alive.expired() || !fresh) co_return false;

    std::optional<Control> match;
    int matches = 0;
    for (const Control& candidate : fresh->parsed.controls) {
        if (!candidate.enabled || !candidate.editable || candidate.axRole != control.axRole ||
            candidate.title != control.title)
            continue;
        ++matches;
        match = candidate;
    }
    // A box that still holds text did not take the submission; the draft stays with the model.
    if (matches != 1 || !ComposerEmptinessPolicy::isEffectivelyEmpty(match->value)) co_return false;

    const QJsonObject arguments{
        {"element_token", match->elementToken}, {"pid", snapshot.target.processIdentifier},
        {"window_id", snapshot.windowID},       {"text", draft},
        {"delivery_mode", "background"},
    };
    auto typing = m_services.host.callDaemon(CuaDaemonToolNames::typeText, arguments, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> typed = co_await typing;
    if (alive.expired() || !typed) co_return false;

    auto proving = verifiedPostTypeBinding(snapshot, *match, draft, false, draft, effect);
    const std::optional<VerifiedTypeBinding> proof = co_await proving;
    co_return proof.has_value();
}

}  // namespace qm::ComputerControl
