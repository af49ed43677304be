#include "ComputerUse/Accessibility/AXControl.h"
#include "Core/Tools/ToolCallKeys.h"

#include <QCryptographicHash>
#include <QUuid>

#include "Foundation/Text/UnicodeText.h"
#include "Platform/RunningApplications.h"

namespace qm {
namespace {

// How many controls a listing numbers from the window and menu bar, and how many
// request-named menu items it may add after them.
constexpr std::size_t kListedControls = 100;
constexpr std::size_t kNamedMenuItems = 40;
// How long a press has to show in the window's values, and how often they are read again
// until it does.
constexpr std::chrono::milliseconds kPressSettle{300};
constexpr std::chrono::milliseconds kPressSettlePoll{15};
// A listing and a press need only what the window shows: its roles, titles, states and values.
constexpr AccessibilityTreeLimits kShownLimits{.detail = AccessibilityTreeDetail::shown};

// The roles a listing numbers, with the label it shows for each.
struct ListedRole {
    QLatin1StringView axRole;
    QLatin1StringView label;
};

constexpr ListedRole kListedRoles[] = {
    {QLatin1StringView("AXButton"), QLatin1StringView("button")},
    {QLatin1StringView("AXTextField"), QLatin1StringView("text field")},
    {QLatin1StringView("AXTextArea"), QLatin1StringView("text area")},
    {QLatin1StringView("AXSearchField"), QLatin1StringView("search field")},
    {QLatin1StringView("AXCheckBox"), QLatin1StringView("checkbox")},
    {QLatin1StringView("AXRadioButton"), QLatin1StringView("radio")},
    {QLatin1StringView("AXPopUpButton"), QLatin1StringView("menu")},
    {QLatin1StringView("AXComboBox"), QLatin1StringView("combo box")},
    {QLatin1StringView("AXLink"), QLatin1StringView("link")},
    {QLatin1StringView("AXMenuButton"), QLatin1StringView("menu button")},
    {QLatin1StringView("AXMenuBarItem"), QLatin1StringView("menu bar item")},
    {QLatin1StringView("AXMenuItem"), QLatin1StringView("menu item")},
    {QLatin1StringView("AXTabGroup"), QLatin1StringView("tabs")},
    {QLatin1StringView("AXSlider"), QLatin1StringView("slider")},
    {QLatin1StringView("AXRow"), QLatin1StringView("row")},
    {QLatin1StringView("AXCell"), QLatin1StringView("cell")},
    {QLatin1StringView("AXDisclosureTriangle"), QLatin1StringView("disclosure")},
    {QLatin1StringView("AXIncrementor"), QLatin1StringView("stepper")},
    {QLatin1StringView("AXColorWell"), QLatin1StringView("color well")},
};

QString readableTitle(const AccessibilityElement& element) { return element.title.simplified(); }

QString staleTokenError() {
    return QStringLiteral(
        "That screen-element token is no longer current. List the screen elements again before "
        "clicking.");
}

QString mismatchError() {
    return QStringLiteral(
        "The bound screen control no longer matches its one-use listing. List the screen elements "
        "again before clicking.");
}

QJsonObject errorResult(const QString& message) { return QJsonObject{{QStringLiteral("error"), message}}; }

// Depth first, hidden subtrees skipped; `visit` says whether to go on.
template <typename Visit>
bool walkShowing(const AccessibilityElement& element, Visit&& visit) {
    if (element.hidden) return true;
    if (!visit(element)) return false;
    for (const AccessibilityElement& child : element.children)
        if (!walkShowing(child, visit)) return false;
    return true;
}

const AccessibilityElement* elementIn(const AccessibilityElement& root, AccessibilityElementId id) {
    if (root.id == id) return &root;
    for (const AccessibilityElement& child : root.children)
        if (const AccessibilityElement* found = elementIn(child, id)) return found;
    return nullptr;
}

}  // namespace

AXControl::AXControl(Services services) : m_desktop(std::move(services)), m_typing(m_desktop) {}

QString AXControl::roleLabel(const QString& axRole) {
    for (const ListedRole& role : kListedRoles)
        if (axRole == role.axRole) return role.label;
    return {};
}

// --- Listing -------------------------------------------------------------------------

std::optional<AXControl::Frontmost> AXControl::pressTarget(const Listing& listing) const {
    if (listing.named) return Frontmost{listing.pid, listing.applicationName, {}};
    return frontmostApplication();
}

AXControl::SnapshotResult AXControl::snapshotFrontmostWindow(const QSet<QString>& menuItemsNaming, ListingSlot slot,
                                                             std::optional<Frontmost> boundTarget) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto at = static_cast<std::size_t>(slot);
    {
        std::lock_guard lock(m_snapshotLock);
        m_listings[at].reset();
        m_listingAttemptTokens[at] = token;
    }
    const auto fail = [&](QString message) -> SnapshotResult {
        std::lock_guard lock(m_snapshotLock);
        if (m_listingAttemptTokens[at] == token) m_listingAttemptTokens[at].clear();
        return SnapshotFailure{std::move(message)};
    };

    const std::optional<Frontmost> front = boundTarget ? boundTarget : frontmostApplication();
    if (!front) return fail(QStringLiteral("No app is frontmost right now."));
    const std::optional<AccessibilityWindowTree> window = windowTree(front->pid, kShownLimits);
    if (!window) {
        const QString name = front->name.isEmpty() ? QStringLiteral("The frontmost app") : front->name;
        return fail(name + QStringLiteral(" has no focused window I can read."));
    }

    std::vector<Element> elements;
    QSet<AccessibilityElementId> listed;
    const auto take = [&](const AccessibilityElement& element, const QString& label) {
        elements.push_back(
            {int(elements.size()) + 1, element.role, label, readableTitle(element), element.id, element.enabled});
        listed.insert(element.id);
    };
    const auto listControls = [&](const AccessibilityElement& root) {
        walkShowing(root, [&](const AccessibilityElement& element) {
            if (elements.size() >= kListedControls) return false;
            const QString label = roleLabel(element.role);
            // A password field is never offered; a menu bar inside the window is listed once.
            if (!label.isEmpty() && !element.secure && !readableTitle(element).isEmpty() &&
                !listed.contains(element.id))
                take(element, label);
            return true;
        });
    };
    listControls(window->root);
    std::optional<AccessibilityElement> menuBar;
    if (m_desktop.desktop().accessibility) {
        if (auto bar = m_desktop.desktop().accessibility->menuBar(front->pid, kShownLimits); bar && *bar)
            menuBar = **bar;
    }
    if (menuBar && elements.size() < kListedControls) listControls(*menuBar);
    if (menuBar && !menuItemsNaming.isEmpty()) {
        std::size_t named = 0;
        walkShowing(*menuBar, [&](const AccessibilityElement& element) {
            if (named >= kNamedMenuItems) return false;
            if (element.role != u"AXMenuItem" || listed.contains(element.id) || element.secure) return true;
            const QStringList words = UnicodeText::words(readableTitle(element));
            const bool named_ =
                std::ranges::any_of(words, [&](const QString& w) { return menuItemsNaming.contains(w); });
            if (named_) {
                take(element, QStringLiteral("menu item"));
                named += 1;
            }
            return true;
        });
    }

    std::lock_guard lock(m_snapshotLock);
    if (m_listingAttemptTokens[at] != token)
        return SnapshotFailure{
            QStringLiteral("A newer screen listing replaced this one. Use the newer list before "
                           "clicking.")};
    m_listingAttemptTokens[at].clear();
    if (elements.empty()) {
        return SnapshotFailure{
            QStringLiteral("I can see the window but it exposes no clickable controls — this app "
                           "may need the vision fallback.")};
    }
    const QString applicationName = front->name.isEmpty() ? QStringLiteral("app") : front->name;
    m_listings[at] =
        Listing{elements, front->pid, applicationName, window->windowTitle, token, boundTarget.has_value()};
    return SnapshotSuccess{token, applicationName, window->windowTitle, std::move(elements)};
}

void AXControl::invalidateSnapshot(ListingSlot slot) {
    std::lock_guard lock(m_snapshotLock);
    m_listings[static_cast<std::size_t>(slot)].reset();
    m_listingAttemptTokens[static_cast<std::size_t>(slot)].clear();
}

std::optional<AXControl::Listing>* AXControl::listingWithToken(const QString& snapshotToken) {
    if (snapshotToken.isEmpty()) return nullptr;
    for (std::optional<Listing>& listing : m_listings)
        if (listing && listing->token == snapshotToken) return &listing;
    return nullptr;
}

const std::optional<AXControl::Listing>* AXControl::listingWithToken(const QString& snapshotToken) const {
    return const_cast<AXControl*>(this)->listingWithToken(snapshotToken);
}

std::optional<QJsonObject> AXControl::clickBinding(int index, const QString& snapshotToken) const {
    std::lock_guard lock(m_snapshotLock);
    const std::optional<Listing>* held = listingWithToken(snapshotToken);
    if (!held) return std::nullopt;
    const Listing& listing = **held;
    for (const Element& element : listing.elements) {
        if (element.index != index) continue;
        return QJsonObject{{GateKeys::kSnapshotToken, listing.token},  {GateKeys::kPid, listing.pid},
                           {GateKeys::kApp, listing.applicationName},  {GateKeys::kWindow, listing.windowTitle},
                           {GateKeys::kElementAxRole, element.axRole}, {GateKeys::kElementRole, element.roleLabel},
                           {GateKeys::kElementTitle, element.title},   {GateKeys::kElementEnabled, element.enabled}};
    }
    return std::nullopt;
}

// --- Pressing ------------------------------------------------------------------------

QString AXControl::visibleValuesFingerprint(const AccessibilityWindowTree& window) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(window.windowTitle.toUtf8());
    walkShowing(window.root, [&](const AccessibilityElement& element) {
        hash.addData(QByteArray(1, '\x1f'));
        hash.addData(element.role.toUtf8());
        hash.addData(QByteArray(1, '\0'));
        hash.addData(element.title.toUtf8());
        hash.addData(QByteArray(1, '\0'));
        // A secure field's value is never read, so it never counts.
        if (element.value && !element.secure) hash.addData(element.value->toUtf8());
        hash.addData(QByteArray(1, element.enabled ? '1' : '0'));
        return true;
    });
    return QString::fromLatin1(hash.result().toHex());
}

QString AXControl::visibleValuesFingerprint(qint64 pid) const {
    const std::optional<AccessibilityWindowTree> window = windowTree(pid, kShownLimits);
    return window ? visibleValuesFingerprint(*window) : QString();
}

bool AXControl::changedAfterPress(qint64 pid, const QString& before) const {
    // Looked for at once, then again until the settle time is out: a window that shows the
    // press at once answers at once, one that never shows it costs the whole settle.
    const auto deadline = now() + kPressSettle;
    for (;;) {
        if (visibleValuesFingerprint(pid) != before) return true;
        if (now() >= deadline) return false;
        pause(kPressSettlePoll);
    }
}

QJsonObject AXControl::click(int index, const QString& snapshotToken, const ClickExpectation& expected,
                             const EffectCancellationTokenPtr& cancellation) {
    std::optional<Listing> listing;
    {
        std::lock_guard lock(m_snapshotLock);
        std::optional<Listing>* held = listingWithToken(snapshotToken);
        if (!held) return errorResult(staleTokenError());
        // One use: a second press of this listing is refused.
        listing = std::move(*held);
        held->reset();
    }
    const auto found = std::ranges::find(listing->elements, index, &Element::index);
    if (found == listing->elements.end()) return errorResult(mismatchError());
    const Element element = *found;
    const bool listedAsExpected = listing->pid == expected.pid && listing->applicationName == expected.appName &&
                                  listing->windowTitle == expected.windowTitle && element.axRole == expected.axRole &&
                                  element.roleLabel == expected.roleLabel && element.title == expected.title &&
                                  element.enabled == expected.enabled;
    if (!listedAsExpected) return errorResult(mismatchError());

    // One reading of the window in front stands for the control read again (the same role,
    // title and state, showing in the same window of the application still in front) and
    // for the state the press is judged against.
    const auto changed = [] {
        return errorResult(
            QStringLiteral("The target app, window, or control changed before the click, so Quillmere stopped."));
    };
    const std::optional<Frontmost> front = pressTarget(*listing);
    const std::optional<AccessibilityWindowTree> window =
        front && front->pid == listing->pid ? windowTree(front->pid, kShownLimits) : std::nullopt;
    if (!window || window->windowTitle != listing->windowTitle) return changed();
    const AccessibilityElement* current = elementIn(window->root, element.axElement);
    if (!current || current->role != element.axRole || readableTitle(*current) != element.title ||
        current->enabled != element.enabled || current->pid != listing->pid) {
        return errorResult(mismatchError());
    }
    if (current->hidden) return changed();
    if (cancellation && cancellation->isCancelled()) {
        return QJsonObject{
            {QStringLiteral("status"), QStringLiteral("cancelled")},
            {QStringLiteral("verified"), false},
            {QStringLiteral("note"), QStringLiteral("The one-use screen target was consumed without pressing it.")}};
    }

    const QString before = visibleValuesFingerprint(*window);
    std::optional<std::expected<void, DesktopError>> pressed;
    const auto press = [&] { pressed = m_desktop.desktop().accessibility->press(element.axElement); };
    if (cancellation) {
        cancellation->performIfActive(press);
    } else {
        press();
    }
    if (!pressed) {
        return QJsonObject{
            {QStringLiteral("status"), QStringLiteral("cancelled")},
            {QStringLiteral("verified"), false},
            {QStringLiteral("note"), QStringLiteral("The one-use screen target was consumed without pressing it.")}};
    }
    if (!*pressed) {
        if (pressed->error() == DesktopError::noReply) {
            return QJsonObject{
                {QStringLiteral("status"), QStringLiteral("uncertain")},
                {QStringLiteral("verified"), false},
                {QStringLiteral("partial_changes_possible"), true},
                {QStringLiteral("side_effect_may_have_started"), true},
                {QStringLiteral("clicked"), element.title},
                {QStringLiteral("note"),
                 QStringLiteral("Accessibility returned an indeterminate reply. The exact control may have been "
                                "pressed, so Quillmere will not retry it automatically.")}};
        }
        return errorResult(QStringLiteral("I found ") + element.title +
                           QStringLiteral(", but the app did not expose a semantic Accessibility press for that "
                                          "exact control."));
    }
    if (changedAfterPress(listing->pid, before)) {
        return QJsonObject{
            {QStringLiteral("status"), QStringLiteral("succeeded")},
            {QStringLiteral("verified"), true},
            {QStringLiteral("clicked"), element.title},
            {QStringLiteral("note"), QStringLiteral("The window's visible values changed after the press.")}};
    }
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                       {QStringLiteral("verified"), false},
                       {QStringLiteral("clicked"), element.title},
                       {QStringLiteral("note"),
                        QStringLiteral("Accessibility accepted the press, but the window's visible values did not "
                                       "observably change. The app may have ignored the press — do not claim "
                                       "success.")}};
}

}  // namespace qm
