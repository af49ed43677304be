#include "Orchestrator/Toolkit/KeyboardTools.h"

#include <chrono>
#include <limits>

#include <QPointer>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Execution/WorkerThread.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Toolkit/ApplicationTools.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/KeyboardOutsideText.h"
#include "Orchestrator/Tools/OutsideData.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Platform/AccessibilityClient.h"
#include "Platform/Clipboard.h"
#include "Platform/DesktopEvents.h"
#include "Platform/RunningApplications.h"
#include "Platform/WindowServer.h"

namespace qm {

namespace {

// The modifier masks the desktop's key path takes.
const QHash<QString, quint32>& modifierFlags() {
    static const QHash<QString, quint32> flags{
        {QStringLiteral("cmd"), 0x100},   {QStringLiteral("shift"), 0x200}, {QStringLiteral("opt"), 0x800},
        {QStringLiteral("ctrl"), 0x1000}, {QStringLiteral("fn"), 0x20000},
    };
    return flags;
}

constexpr int screenTextDepth = 11;
constexpr qsizetype screenTextLines = 250;
constexpr qsizetype repeatWindow = 5;

const QString notExposingSelection = QStringLiteral(
    "The focused app does not expose its selection through Accessibility. Quillmere left the clipboard untouched.");

QJsonObject keyboardRefusal(const QString& text) { return {{"error", text}}; }

QString keyboardCapped(const QString& text, qsizetype limit) { return text.size() > limit ? text.left(limit) : text; }

void collectText(const AccessibilityElement& element, int depth, QStringList& lines) {
    if (depth > screenTextDepth || lines.size() >= screenTextLines) return;
    for (const QString& candidate : {element.value.value_or(QString()), element.title}) {
        const QString text = candidate.trimmed();
        if (text.size() <= 2) continue;
        if (lines.sliced(std::max<qsizetype>(0, lines.size() - repeatWindow)).contains(text)) continue;
        lines.append(text);
        break;
    }
    if (element.role == QLatin1String("AXStaticText")) return;
    for (const AccessibilityElement& child : element.children) collectText(child, depth + 1, lines);
}

}  // namespace

KeyboardTools::KeyboardTools(DesktopToolkit& toolkit) : m_toolkit(toolkit) {}

const QHash<QString, quint16>& KeyboardTools::keyCodes() {
    static const QHash<QString, quint16> codes{
        {"a", 0},       {"b", 11},     {"c", 8},        {"d", 2},          {"e", 14},      {"f", 3},
        {"g", 5},       {"h", 4},      {"i", 34},       {"j", 38},         {"k", 40},      {"l", 37},
        {"m", 46},      {"n", 45},     {"o", 31},       {"p", 35},         {"q", 12},      {"r", 15},
        {"s", 1},       {"t", 17},     {"u", 32},       {"v", 9},          {"w", 13},      {"x", 7},
        {"y", 16},      {"z", 6},      {"0", 29},       {"1", 18},         {"2", 19},      {"3", 20},
        {"4", 21},      {"5", 23},     {"6", 22},       {"7", 26},         {"8", 28},      {"9", 25},
        {"return", 36}, {"enter", 36}, {"tab", 48},     {"space", 49},     {"delete", 51}, {"backspace", 51},
        {"escape", 53}, {"esc", 53},   {"left", 123},   {"right", 124},    {"down", 125},  {"up", 126},
        {"home", 115},  {"end", 119},  {"pageup", 116}, {"pagedown", 121}, {"f1", 122},    {"f2", 120},
        {"f3", 99},     {"f4", 118},   {"f5", 96},      {"f6", 97},        {"f7", 98},     {"f8", 100},
        {"f9", 101},    {"f10", 109},  {"f11", 103},    {"f12", 111},      {",", 43},      {".", 47},
        {"/", 44},      {";", 41},     {"'", 39},       {"[", 33},         {"]", 30},      {"\\", 42},
        {"-", 27},      {"=", 24},     {"`", 50},
    };
    return codes;
}

bool KeyboardTools::trusted() const {
    const auto& check = m_toolkit.services().accessibilityTrusted;
    return check && check();
}

std::optional<KeyboardTools::Front> KeyboardTools::frontmost() const {
    const auto& running = m_toolkit.desktop().running;
    if (!running) return std::nullopt;
    const auto front = running->frontmostApplication();
    if (!front || !*front || (*front)->pid <= 0) return std::nullopt;
    return Front{(*front)->pid, (*front)->name};
}

std::optional<QString> KeyboardTools::focusedWindowTitle(qint64 pid) const {
    const auto& windows = m_toolkit.desktop().windows;
    if (!windows) return std::nullopt;
    const auto active = windows->activeWindow();
    if (!active || !*active || (*active)->ownerPid != pid) return std::nullopt;
    return (*active)->title;
}

std::optional<KeyboardTools::Front> KeyboardTools::namedApplication(const QString& userIntent) const {
    const QString said = QLatin1Char(' ') + ApplicationTools::normalizedName(userIntent) + QLatin1Char(' ');
    if (said.trimmed().isEmpty()) return std::nullopt;
    std::optional<Front> named;
    for (const RunningApplication& application : ApplicationTools::regularApplications(m_toolkit.desktop())) {
        const QString name = ApplicationTools::normalizedName(application.name);
        if (name.isEmpty() || !said.contains(QLatin1Char(' ') + name + QLatin1Char(' '))) continue;
        if (named && named->pid != application.pid) return std::nullopt;
        named = Front{application.pid, application.name};
    }
    return named;
}

std::optional<QJsonObject> KeyboardTools::keyboardTargetBinding(const QString& userIntent) const {
    if (!trusted()) return std::nullopt;
    const auto front = frontmost();
    // "clear the calculator" presses Escape in the calculator, whatever window is in front.
    if (const std::optional<Front> named = namedApplication(userIntent);
        named && (!front || front->pid != named->pid)) {
        const auto& windows = m_toolkit.desktop().windows;
        const auto all = windows ? windows->windows() : std::expected<QList<DesktopWindow>, DesktopError>();
        if (all) {
            for (const DesktopWindow& window : *all) {
                if (window.ownerPid != named->pid || window.layer != 0 || !window.onScreen) continue;
                return QJsonObject{{GateKeys::kKeyboardPid, named->pid},
                                   {GateKeys::kKeyboardApp, named->nameOrApp()},
                                   {GateKeys::kKeyboardWindow, window.title},
                                   {GateKeys::kKeyboardNamed, true}};
            }
        }
    }
    if (!front) return std::nullopt;
    const auto title = focusedWindowTitle(front->pid);
    if (!title) return std::nullopt;
    return QJsonObject{{GateKeys::kKeyboardPid, front->pid},
                       {GateKeys::kKeyboardApp, front->nameOrApp()},
                       {GateKeys::kKeyboardWindow, *title}};
}

QJsonObject KeyboardTools::pressKeys(const QString& combo, qint64 expectedPid, const QString& expectedApp,
                                     const QString& expectedWindow, const EffectCancellationTokenPtr& token) {
    if (token && token->isCancelled()) return DesktopToolkit::cancelledBeforeEffect();
    if (!trusted()) return keyboardRefusal(DesktopToolkit::accessibilityOffMessage);
    const auto chord = ComputerControlPolicy::canonicalShortcut(combo);
    const auto code = chord ? keyCodes().constFind(chord->key) : keyCodes().constEnd();
    if (code == keyCodes().constEnd()) {
        return keyboardRefusal(QStringLiteral("I don't know the key \"") + combo +
                               QStringLiteral("\". Use e.g. ctrl+s, ctrl+shift+t, escape."));
    }
    quint32 flags = 0;
    for (const QString& name : chord->modifiers) {
        const auto flag = modifierFlags().constFind(name);
        if (flag == modifierFlags().constEnd())
            return keyboardRefusal(QStringLiteral("Unknown modifier ") + name + u'.');
        flags |= *flag;
    }
    const auto front = frontmost();
    if (!front || front->pid != expectedPid || front->nameOrApp() != expectedApp) {
        return keyboardRefusal(
            QStringLiteral("The frontmost app changed before the shortcut, so Quillmere did not post it."));
    }
    const auto title = focusedWindowTitle(front->pid);
    if (!title) return keyboardRefusal(QStringLiteral("The shortcut's bound window is no longer focused."));
    if (*title != expectedWindow) {
        return keyboardRefusal(
            QStringLiteral("The focused window changed before the shortcut, so Quillmere did not post it."));
    }
    const auto& events = m_toolkit.desktop().events;
    if (!events) return ToolResults::notAvailable();
    std::expected<void, DesktopError> posted;
    const auto post = [&] { posted = events->postKey(*code, flags); };
    if (token) {
        if (!token->performIfActive(post)) return DesktopToolkit::cancelledBeforeEffect();
    } else {
        post();
    }
    if (!posted && posted.error() == DesktopError::awaitingUser) {
        return {{"error", QStringLiteral("GNOME is asking the user in its own dialog whether Quillmere may send "
                                         "keys, so it did not press ") +
                              combo +
                              QStringLiteral(" yet. Once the user turns on remote interaction there and shares, "
                                             "they can ask for the key again.")},
                {"status", "needs_user"},
                {"verified", true}};
    }
    if (!posted && posted.error() == DesktopError::waylandSession) {
        // Nothing went out: say why, so the user hears what would let it.
        return {{"error", QStringLiteral("This is a Wayland session: GNOME lets no app send keys to another, so "
                                         "Quillmere did not press ") +
                              combo +
                              QStringLiteral(". There it presses only controls with an accessibility action of "
                                             "their own and types through an editor's own text; other keys and "
                                             "clicks need an X11 session.")},
                {"status", "failed"},
                {"verified", true}};
    }
    if (!posted) {
        // The key path may have pressed a modifier before it gave up.
        return {
            {"error", "The shortcut could not be posted on this desktop."}, {"status", "failed"}, {"verified", false}};
    }
    // The key went out: an effect is committed even though its result is not read back.
    return {{"status", "uncertain"},
            {"verified", false},
            {"effect_committed", true},
            {"pressed", combo},
            {"target_app", expectedApp},
            {"target_window", expectedWindow},
            {"note", "The shortcut was posted, but the target app's resulting state was not verified."}};
}

QCoro::Task<QJsonObject> KeyboardTools::pressKeysTool(QJsonObject args, EffectCancellationTokenPtr token) {
    if (args.value(GateKeys::kComputerControl).toBool(false)) {
        ComputerUseDriver* driver = m_toolkit.desktop().computerUseDriver;
        if (!driver) co_return ToolResults::notAvailable();
        auto pressing = driver->pressBoundKeys(std::move(args), ComputerControlEffectContext{std::move(token), {}});
        QJsonObject result = co_await pressing;
        co_return result;
    }
    if (args.value(GateKeys::kKeyboardNamed).toBool(false)) {
        auto raising = raiseNamedTarget(args);
        const bool raised = co_await std::move(raising);
        if (!raised)
            co_return keyboardRefusal(
                QStringLiteral("The app the shortcut is for did not come to the front, "
                               "so Quillmere did not post it."));
    }
    co_return pressKeysInFrontmostWindow(args, token);
}

QCoro::Task<bool> KeyboardTools::raiseNamedTarget(const QJsonObject& args) {
    const qint64 pid = qint64(args.value(GateKeys::kKeyboardPid).toDouble(-1));
    const QString window = args.value(GateKeys::kKeyboardWindow).toString();
    const auto inFront = [&] {
        const auto front = frontmost();
        return front && front->pid == pid && focusedWindowTitle(pid) == window;
    };
    if (inFront()) co_return true;
    const auto& running = m_toolkit.desktop().running;
    if (!running || pid <= 0 || !running->activate(pid)) co_return false;
    // A window manager raises and focuses a window within a frame or two; a slow one is given
    // a moment more, never longer than a person would wait for a key.
    constexpr Nanoseconds kStep = std::chrono::milliseconds(50);
    constexpr Nanoseconds kLongest = std::chrono::seconds(2);
    Clock& clock = m_toolkit.services().clock ? *m_toolkit.services().clock : Clock::system();
    const QPointer<DesktopToolkit> alive(&m_toolkit);
    for (Nanoseconds waited{0}; !inFront(); waited += kStep) {
        if (waited >= kLongest) co_return false;
        co_await clock.sleep(kStep);
        if (!alive) co_return false;
    }
    co_return true;
}

QJsonObject KeyboardTools::pressKeysInFrontmostWindow(const QJsonObject& args,
                                                      const EffectCancellationTokenPtr& token) {
    const ToolkitServices& desktop = m_toolkit.desktop();
    if (!desktop.events || !desktop.windows || !desktop.running) return ToolResults::notAvailable();
    const QJsonValue keys = args.value(QLatin1String("keys"));
    const QJsonValue pid = args.value(GateKeys::kKeyboardPid);
    const QJsonValue app = args.value(GateKeys::kKeyboardApp);
    const QJsonValue window = args.value(GateKeys::kKeyboardWindow);
    const double pidValue = pid.toDouble(-1);
    const bool pidIsInteger = pid.isDouble() && pidValue >= 0 && pidValue <= std::numeric_limits<std::int32_t>::max() &&
                              qint64(pidValue) == pidValue;
    if (!keys.isString() || !pidIsInteger || !app.isString() || !window.isString())
        return keyboardRefusal(QStringLiteral("The shortcut was not bound to an exact app window."));
    return pressKeys(keys.toString(), qint64(pidValue), app.toString(), window.toString(), token);
}

QJsonObject KeyboardTools::readClipboard() const {
    const auto& clipboard = m_toolkit.desktop().clipboard;
    if (!clipboard) return ToolResults::notAvailable();
    const ClipboardContents contents = clipboard->read();
    if (contents.text && !contents.text->isEmpty()) {
        const QString text = KeyboardOutsideText::asData(*contents.text);
        return {
            {"text", text.size() > clipboardLimit ? text.left(clipboardLimit) + QStringLiteral("…(truncated)") : text}};
    }
    if (contents.hasImage) return {{"text", ""}, {"note", "The clipboard holds an image, not text."}};
    return {{"text", ""}, {"note", "The clipboard is empty."}};
}

QJsonObject KeyboardTools::setClipboard(const QString& text, const EffectCancellationTokenPtr& token) {
    if (token && token->isCancelled()) return DesktopToolkit::cancelledBeforeEffect();
    const auto& clipboard = m_toolkit.desktop().clipboard;
    if (!clipboard) return ToolResults::notAvailable();
    std::optional<QString> readBack;
    const auto write = [&] {
        if (clipboard->setText(text)) readBack = clipboard->read().text;
    };
    if (token) {
        if (!token->performIfActive(write)) return DesktopToolkit::cancelledBeforeEffect();
    } else {
        write();
    }
    if (readBack == text) {
        return {{"status", "succeeded"}, {"verified", true}, {"copied_characters", qint64(text.toUcs4().size())}};
    }
    return {{"status", "uncertain"},
            {"verified", false},
            {"partial_changes_possible", true},
            {"side_effect_may_have_started", true},
            {"note", "The clipboard was cleared, but it did not retain the requested text."}};
}

QCoro::Task<QJsonObject> KeyboardTools::selectedText() {
    if (!trusted()) co_return keyboardRefusal(DesktopToolkit::accessibilityOffMessage);
    const auto accessibility = m_toolkit.desktop().accessibility;
    const auto running = m_toolkit.desktop().running;
    if (!accessibility || !running) co_return ToolResults::notAvailable();
    auto reading = WorkerThread::run<QJsonObject>([accessibility, running]() -> QJsonObject {
        const auto frontPid = [&running]() -> qint64 {
            const auto front = running->frontmostApplication();
            return front && *front ? (*front)->pid : 0;
        };
        const auto focused = accessibility->focusedElement();
        if (!focused || !*focused)
            return keyboardRefusal(QStringLiteral("No focused control is available to read selected text from."));
        const qint64 pid = frontPid();
        if ((*focused)->pid <= 0 || (*focused)->pid != pid) {
            return keyboardRefusal(QStringLiteral("The focused control's owning app could not be verified."));
        }
        const auto selection = accessibility->selectedText((*focused)->id);
        if (!selection || !*selection || (*selection)->isEmpty()) return keyboardRefusal(notExposingSelection);
        const auto still = accessibility->focusedElement();
        if (frontPid() != pid || !still || !*still || (*still)->id != (*focused)->id) {
            return keyboardRefusal(notExposingSelection);
        }
        return {{"text", keyboardCapped(KeyboardOutsideText::asData(**selection), selectionLimit)}};
    });
    co_return co_await reading;
}

QCoro::Task<QJsonObject> KeyboardTools::readScreenText() {
    if (!trusted()) co_return keyboardRefusal(DesktopToolkit::accessibilityOffMessage);
    const auto front = frontmost();
    if (!front) co_return keyboardRefusal(QStringLiteral("No frontmost app."));
    const auto accessibility = m_toolkit.desktop().accessibility;
    const auto running = m_toolkit.desktop().running;
    if (!accessibility || !running) co_return ToolResults::notAvailable();
    const qint64 pid = front->pid;
    const QString name = front->name;
    auto reading = WorkerThread::run<QJsonObject>([accessibility, running, pid, name]() -> QJsonObject {
        const auto stillFront = [&] {
            const auto now = running->frontmostApplication();
            return now && *now && (*now)->pid == pid;
        };
        if (!stillFront())
            return keyboardRefusal(QStringLiteral("The frontmost app changed before its text could be read."));
        const auto window = accessibility->focusedWindowTree(pid, {.maxNodes = 4000, .maxDepth = screenTextDepth});
        if (!window || !*window) {
            return keyboardRefusal((name.isEmpty() ? QStringLiteral("The app") : name) +
                                   QStringLiteral(" has no focused window."));
        }
        QStringList lines;
        collectText((*window)->root, 0, lines);
        if (!stillFront())
            return keyboardRefusal(QStringLiteral("The frontmost app changed while its text was being read."));
        bool cut = false;
        const QString text = OutsideData::cleaned(lines.join(u'\n'), screenTextLimit, &cut);
        if (text.isEmpty()) {
            return keyboardRefusal(
                QStringLiteral("No readable text in that window — use look_at_screen for a visual read."));
        }
        OutsideData::Cuts cuts;
        if (cut)
            cuts.add(
                QStringLiteral("The window's text past its first %1 characters was left out.").arg(screenTextLimit));
        return OutsideData::marked(cuts.into({{"app", name}, {"text", text}}),
                                   QStringLiteral("another application's window"),
                                   {QStringLiteral("app"), QStringLiteral("text")});
    });
    co_return co_await reading;
}

void KeyboardTools::install(ToolRouter& router) {
    using Token = EffectCancellationTokenPtr;
    // A desktop member left empty leaves its tools answering that they are not available.
    const ToolkitServices& desktop = m_toolkit.desktop();
    if ((desktop.events && desktop.windows && desktop.running) || desktop.computerUseDriver) {
        router.setHandler(ToolName::pressKeys, [this](QJsonObject args, ToolExecutionContext, Token token) {
            return pressKeysTool(std::move(args), std::move(token));
        });
    }
    if (desktop.clipboard) {
        router.setHandler(ToolName::readClipboard,
                          ToolRouter::immediate([this](const QJsonObject&, const Token&) { return readClipboard(); }));
        router.setHandler(ToolName::setClipboard,
                          ToolRouter::immediate([this](const QJsonObject& args, const Token& token) {
                              const QJsonValue text = args.value(QLatin1String("text"));
                              if (!text.isString()) return keyboardRefusal(QStringLiteral("What should I copy?"));
                              return setClipboard(text.toString(), token);
                          }));
    }
    if (desktop.accessibility && desktop.running) {
        router.setHandler(ToolName::getSelectedText,
                          [this](QJsonObject, ToolExecutionContext, Token) { return selectedText(); });
        router.setHandler(ToolName::readScreenText,
                          [this](QJsonObject, ToolExecutionContext, Token) { return readScreenText(); });
    }
}

}  // namespace qm
