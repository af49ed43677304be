#include "ComputerUse/Actions/EffectVerification.h"

#include <chrono>

#include <QJsonArray>

#include "ComputerUse/Actions/ActionReads.h"
#include "ComputerUse/Observation/ComputerControlText.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "ComputerUse/Observation/WindowStateReader.h"
#include "Core/Execution/WorkerThread.h"
#include "DispatchAuthority/ComputerControl/ComputerControlActivationRecoveryPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlDestinationPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlVerificationPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/RunningApplications.h"

namespace qm::ComputerControl {
namespace {

constexpr auto kVerificationWait = std::chrono::milliseconds(80);
constexpr int kNavigationObservations = 7;
constexpr int kBrowserObservations = 4;
constexpr int kOtherObservations = 3;

// Browsers settle later than other windows; the Linux ids included.
bool verificationTargetsBrowser(const Target& target) {
    const QString id = target.appId.toLower();
    for (const char* name : {"chrome", "chromium", "safari", "firefox"})
        if (id.contains(QLatin1StringView(name))) return true;
    return false;
}

std::vector<const Control*> controlsWithRoleAndTitle(const std::vector<Control>& controls, const Control& like) {
    std::vector<const Control*> found;
    for (const Control& control : controls)
        if (control.axRole == like.axRole && control.title == like.title) found.push_back(&control);
    return found;
}

// The first editor of `controls` that visibly belongs to the named destination.
bool destinationEditorShown(const std::vector<Control>& controls, const QString& destination,
                            const QString& windowTitle) {
    QStringList accountTitles;
    for (const Control& control : controls)
        if (control.axRole == u"AXButton" && control.enabled) accountTitles.append(control.title);
    const std::optional<QString> identity = ComputerControlDestinationPolicy::currentUserIdentity(accountTitles);
    for (const Control& control : controls) {
        if (!control.editable) continue;
        if (ComputerControlDestinationPolicy::editorMatches(destination, control.title, control.value, windowTitle,
                                                            control.destinationContext, identity))
            return true;
    }
    return false;
}

}  // namespace

EffectVerification::EffectVerification(ObservationEnvironment& environment, ObservationHost& host,
                                       WindowStateReader& reader)
    : m_environment(environment), m_host(host), m_reader(reader) {}

int EffectVerification::observationCount(const ControlSnapshot& snapshot, const Control* clicked) {
    if (clicked && ComputerControlActivationRecoveryPolicy::isNavigationContainer(clicked->axRole))
        return kNavigationObservations;
    return verificationTargetsBrowser(snapshot.target) ? kBrowserObservations : kOtherObservations;
}

QCoro::Task<std::optional<ParsedControls>> EffectVerification::observe(const ControlSnapshot& snapshot, int observation,
                                                                       ComputerControlEffectContext effect) {
    if (observation > 0) {
        auto waiting = waitBetweenObservations(effect);
        co_await waiting;
    }
    auto reading = readBoundWindowState(m_reader, snapshot, effect);
    std::expected<QJsonObject, ComputerUseDriverError> state = co_await reading;
    if (!state) co_return std::nullopt;
    auto parsing = WorkerThread::run<ParsedControls>([state = *state] { return parsedControls(state); });
    ParsedControls parsed = co_await parsing;
    co_return parsed;
}

QCoro::Task<void> EffectVerification::waitBetweenObservations(ComputerControlEffectContext effect) {
    if (!m_environment.clock) co_return;
    // A wait cut short by cancellation simply ends; the next read follows at once.
    auto waiting = m_environment.clock->sleep(kVerificationWait, effect.stop);
    co_await waiting;
}

QCoro::Task<bool> EffectVerification::verifyPostClickChange(ControlSnapshot snapshot, Control control,
                                                            std::optional<QString> expectedDestination,
                                                            ComputerControlEffectContext effect) {
    const int observations = observationCount(snapshot, &control);
    const bool navigation = ComputerControlActivationRecoveryPolicy::isNavigationContainer(control.axRole);
    const bool named = expectedDestination && !expectedDestination->trimmed().isEmpty();
    // An editor the window already showed before the click proves no arrival.
    const bool destinationAlreadyShown =
        named && destinationEditorShown(snapshot.controls, *expectedDestination, snapshot.windowTitle);
    const std::vector<const Control*> before = controlsWithRoleAndTitle(snapshot.controls, control);
    for (int observation = 0; observation < observations; ++observation) {
        auto observing = observe(snapshot, observation, effect);
        const std::optional<ParsedControls> fresh = co_await observing;
        if (!fresh) {
            auto transition = exactWindowTransitionObserved(snapshot, effect);
            if (co_await transition) co_return true;
            continue;
        }
        if (named && !destinationAlreadyShown &&
            destinationEditorShown(fresh->controls, *expectedDestination, snapshot.windowTitle))
            co_return true;
        if (before.size() == 1 && !navigation) {
            const std::vector<const Control*> after = controlsWithRoleAndTitle(fresh->controls, control);
            if (after.empty()) co_return true;
            if (after.size() == 1 &&
                (after.front()->value != control.value || after.front()->enabled != control.enabled))
                co_return true;
        }
        const QString signature = semanticSignature(fresh->controls, fresh->context, snapshot.windowTitle);
        if (signature == snapshot.semanticSignature) continue;
        if (ComputerControlVerificationPolicy::acceptsWindowSemanticChange(control.axRole)) co_return true;
        auto transition = exactWindowTransitionObserved(snapshot, effect);
        if (co_await transition) co_return true;
    }
    co_return false;
}

QCoro::Task<bool> EffectVerification::verifyPostWindowChange(ControlSnapshot snapshot,
                                                             ComputerControlEffectContext effect) {
    const int observations = observationCount(snapshot, nullptr);
    for (int observation = 0; observation < observations; ++observation) {
        auto observing = observe(snapshot, observation, effect);
        const std::optional<ParsedControls> fresh = co_await observing;
        if (fresh &&
            semanticSignature(fresh->controls, fresh->context, snapshot.windowTitle) != snapshot.semanticSignature)
            co_return true;
        auto transition = exactWindowTransitionObserved(snapshot, effect);
        if (co_await transition) co_return true;
    }
    co_return false;
}

QCoro::Task<bool> EffectVerification::exactWindowTransitionObserved(ControlSnapshot snapshot,
                                                                    ComputerControlEffectContext effect) {
    auto listing = m_host.callDaemon(QStringLiteral("list_windows"),
                                     QJsonObject{{"pid", snapshot.target.processIdentifier}}, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> reply = co_await listing;
    if (!reply) co_return false;
    // A reply without a window list says nothing about the window: not a sign that it went.
    const std::optional<QJsonArray> windows = findArray(QStringLiteral("windows"), *reply);
    if (!windows) co_return false;
    for (const QJsonValue& entry : *windows) {
        if (!entry.isObject()) continue;
        const QJsonObject window = entry.toObject();
        std::optional<qint64> id = integerValue(window.value("window_id"));
        if (!id) id = integerValue(window.value("id"));
        if (!id || *id != snapshot.windowID) continue;
        const QString title = ComputerControlText::sanitizedText(window.value("title").toString());
        co_return !title.isEmpty() && title.normalized(QString::NormalizationForm_C) !=
                                          snapshot.windowTitle.normalized(QString::NormalizationForm_C);
    }
    const std::shared_ptr<RunningApplications>& running = m_environment.desktop.running;
    co_return running && running->isAlive(snapshot.target.processIdentifier);
}

}  // namespace qm::ComputerControl
