#include "ComputerUse/Accessibility/AXControl.h"

#include <algorithm>

#include <QJsonArray>

#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlSequencePolicy.h"

namespace qm {
namespace {

QJsonObject sequenceError(const QString& message) { return QJsonObject{{QStringLiteral("error"), message}}; }

QJsonObject sequenceMismatch() {
    return sequenceError(
        QStringLiteral("The bound screen controls no longer match their one-use listing. List the screen elements "
                       "again before pressing."));
}

const AccessibilityElement* sequenceElement(const AccessibilityElement& root, AccessibilityElementId id) {
    if (root.id == id) return &root;
    for (const AccessibilityElement& child : root.children)
        if (const AccessibilityElement* found = sequenceElement(child, id)) return found;
    return nullptr;
}

bool sequencePressable(const AXControl::Element& element) {
    return element.enabled && ComputerControlSequencePolicy::allows(element.axRole);
}

QJsonObject pressedResult(QJsonObject result, const QStringList& titles, int pressed) {
    result.insert(QStringLiteral("controls_pressed"), pressed);
    result.insert(QStringLiteral("clicked_controls"), QJsonArray::fromStringList(titles.mid(0, pressed)));
    return result;
}

// The result of a run that stopped short of its last press, or none when every press took and
// the first showed its change: what then stands is proved by the window's second reading.
std::optional<QJsonObject> stoppedRunResult(const AccessibilityClient::PressRun& run, bool firstShown,
                                            const QStringList& titles, std::size_t count) {
    if (run.pressed >= 1 && !firstShown)
        return pressedResult(
            QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                        {QStringLiteral("verified"), false},
                        {QStringLiteral("partial_changes_possible"), true},
                        {QStringLiteral("side_effect_may_have_started"), true},
                        {QStringLiteral("sequence_complete"), count == 1},
                        {QStringLiteral("clicked"), titles.first()},
                        {QStringLiteral("note"),
                         QStringLiteral("Accessibility accepted the first press, but the window's visible values did "
                                        "not observably change, so Quillmere pressed nothing after it.")}},
            titles, 1);
    if (run.pressed < int(count)) {
        const DesktopError error = run.error.value_or(DesktopError::elementRefused);
        if (run.pressed == 0 && error != DesktopError::noReply)
            return pressedResult(sequenceError(QStringLiteral("I found ") + titles.first() +
                                               QStringLiteral(", but the app did not expose a semantic Accessibility "
                                                              "press for that exact control.")),
                                 titles, 0);
        // A press with no reply may have happened: it is never pressed again.
        const int mayHave = run.pressed + (error == DesktopError::noReply ? 1 : 0);
        return pressedResult(
            QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                        {QStringLiteral("verified"), false},
                        {QStringLiteral("partial_changes_possible"), true},
                        {QStringLiteral("side_effect_may_have_started"), true},
                        {QStringLiteral("sequence_complete"), false},
                        {QStringLiteral("note"),
                         QStringLiteral("The presses stopped after %1 of %2 controls. Quillmere will not press them "
                                        "again automatically.")
                             .arg(mayHave)
                             .arg(count)}},
            titles, run.pressed);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QJsonObject> AXControl::sequenceBinding(const QList<int>& indices, const QString& snapshotToken) const {
    if (indices.isEmpty() || indices.size() > maximumSequence) return std::nullopt;
    std::lock_guard lock(m_snapshotLock);
    const std::optional<Listing>* held = listingWithToken(snapshotToken);
    if (!held) return std::nullopt;
    const Listing& listing = **held;
    QJsonArray titles, roles, axRoles, tokens;
    for (const int index : indices) {
        const auto found = std::ranges::find(listing.elements, index, &Element::index);
        if (found == listing.elements.end() || !sequencePressable(*found)) return std::nullopt;
        titles.append(found->title);
        roles.append(found->roleLabel);
        axRoles.append(found->axRole);
        tokens.append(QString::number(index));
    }
    return QJsonObject{{GateKeys::kSnapshotToken, listing.token},
                       {GateKeys::kPid, listing.pid},
                       {GateKeys::kApp, listing.applicationName},
                       {GateKeys::kWindow, listing.windowTitle},
                       {GateKeys::kElementEnabled, true},
                       {GateKeys::kElementTitles, titles},
                       {GateKeys::kElementRoles, roles},
                       {GateKeys::kElementAxRoles, axRoles},
                       {GateKeys::kComputerControlSequenceTokens, tokens}};
}

QJsonObject AXControl::clickSequence(const QList<int>& indices, const QString& snapshotToken,
                                     const SequenceExpectation& expected,
                                     const EffectCancellationTokenPtr& cancellation) {
    std::optional<Listing> listing;
    {
        std::lock_guard lock(m_snapshotLock);
        std::optional<Listing>* held = listingWithToken(snapshotToken);
        if (!held)
            return sequenceError(
                QStringLiteral("That screen-element token is no longer current. List the screen elements again "
                               "before pressing."));
        // One use: the listing is spent whatever the run comes to.
        listing = std::move(*held);
        held->reset();
    }
    if (indices.isEmpty() || indices.size() > maximumSequence || expected.titles.size() != indices.size() ||
        expected.axRoles.size() != indices.size() || listing->pid != expected.pid ||
        listing->applicationName != expected.appName || listing->windowTitle != expected.windowTitle)
        return sequenceMismatch();
    std::vector<Element> elements;
    for (qsizetype at = 0; at < indices.size(); ++at) {
        const auto found = std::ranges::find(listing->elements, indices[at], &Element::index);
        if (found == listing->elements.end() || !sequencePressable(*found) || found->title != expected.titles[at] ||
            found->axRole != expected.axRoles[at])
            return sequenceMismatch();
        elements.push_back(*found);
    }

    // One reading of the window in front stands for every control read again and for the
    // state the whole run is judged against.
    const std::optional<Frontmost> front = pressTarget(*listing);
    const std::optional<AccessibilityWindowTree> window =
        front && front->pid == listing->pid
            ? windowTree(front->pid, AccessibilityTreeLimits{.detail = AccessibilityTreeDetail::shown})
            : std::nullopt;
    if (!window || window->windowTitle != listing->windowTitle)
        return sequenceError(
            QStringLiteral("The target app, window, or controls changed before the presses, so Quillmere stopped."));
    std::vector<AccessibilityElementId> ids;
    for (const Element& element : elements) {
        const AccessibilityElement* current = sequenceElement(window->root, element.axElement);
        if (!current || current->hidden || current->role != element.axRole ||
            current->title.simplified() != element.title || !current->enabled || current->pid != listing->pid)
            return sequenceMismatch();
        ids.push_back(element.axElement);
    }
    const QJsonObject cancelled{
        {QStringLiteral("status"), QStringLiteral("cancelled")},
        {QStringLiteral("verified"), false},
        {QStringLiteral("controls_pressed"), 0},
        {QStringLiteral("note"), QStringLiteral("The one-use screen targets were consumed without pressing them.")}};
    if (cancellation && cancellation->isCancelled()) return cancelled;

    // The first press alone, proved by the window's change; then the rest together, proved by
    // a change from what the first showed. Two readings prove every press took, though the
    // window may end as it began (the same sum asked again).
    const QString before = visibleValuesFingerprint(*window);
    struct Run {
        AccessibilityClient::PressRun presses;
        bool firstShown = false;
        QString afterFirst;
    };
    const auto pressAll = [&] {
        AccessibilityClient& accessibility = *m_desktop.desktop().accessibility;
        Run run{accessibility.pressInOrder({ids.front()}), false, {}};
        if (run.presses.pressed < 1) return run;
        run.firstShown = changedAfterPress(listing->pid, before);
        if (!run.firstShown || ids.size() == 1) return run;
        run.afterFirst = visibleValuesFingerprint(listing->pid);
        const AccessibilityClient::PressRun rest =
            accessibility.pressInOrder(std::vector<AccessibilityElementId>(ids.begin() + 1, ids.end()));
        run.presses.pressed += rest.pressed;
        run.presses.error = rest.error;
        return run;
    };
    const std::optional<Run> ran =
        cancellation ? cancellation->performIfActiveReturning(pressAll) : std::optional(pressAll());
    if (!ran) return cancelled;
    const AccessibilityClient::PressRun* run = &ran->presses;
    QStringList titles;
    for (const Element& element : elements) titles.append(element.title);
    if (std::optional<QJsonObject> stopped = stoppedRunResult(*run, ran->firstShown, titles, ids.size()))
        return *stopped;
    if (ids.size() == 1 || changedAfterPress(listing->pid, ran->afterFirst))
        return pressedResult(QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                         {QStringLiteral("verified"), true},
                                         {QStringLiteral("sequence_complete"), true},
                                         {QStringLiteral("clicked"), titles.last()},
                                         {QStringLiteral("note"),
                                          QStringLiteral("The window's visible values changed after the presses.")}},
                             titles, run->pressed);
    return pressedResult(QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                                     {QStringLiteral("verified"), false},
                                     {QStringLiteral("sequence_complete"), true},
                                     {QStringLiteral("clicked"), titles.last()},
                                     {QStringLiteral("note"),
                                      QStringLiteral("Accessibility accepted the presses, but the window's visible "
                                                     "values did not observably change. The app may have ignored "
                                                     "them — do not claim success.")}},
                         titles, run->pressed);
}

}  // namespace qm
