#include "Orchestrator/Toolkit/SystemTools.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStorageInfo>

#include "DispatchAuthority/Authority/VoiceSessionDeactivationIntentPolicy.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Platform/RunningApplications.h"

namespace qm {

namespace {

using Token = EffectCancellationTokenPtr;

const QString env = QStringLiteral("/usr/bin/env");
const QString pactl = QStringLiteral("/usr/bin/pactl");
const QString gsettings = QStringLiteral("/usr/bin/gsettings");
const QString loginctl = QStringLiteral("/usr/bin/loginctl");
const QString gdbus = QStringLiteral("/usr/bin/gdbus");
const QString defaultSink = QStringLiteral("@DEFAULT_SINK@");
const QStringList colorScheme{QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme")};

constexpr double volumeTimeout = 15;
constexpr double lockTimeout = 15;
constexpr double appearanceTimeout = 15;
constexpr double screensaverTimeout = 5;
constexpr double wifiTimeout = 8;

QStringList networkManagerCall(const QString& method, const QStringList& arguments) {
    return QStringList{"call",
                       "--system",
                       "--dest",
                       "org.freedesktop.NetworkManager",
                       "--object-path",
                       "/org/freedesktop/NetworkManager",
                       "--method",
                       "org.freedesktop.DBus.Properties." + method,
                       "org.freedesktop.NetworkManager",
                       "WirelessEnabled"} +
           arguments;
}

// pactl translates its words ("Mute: yes"); the readback compares them in the C locale.
QCoro::Task<ProcessExecutionResult> runPactl(QStringList arguments, Token token) {
    return DesktopToolkit::runProcess(env, QStringList{"LC_ALL=C", pactl} + arguments, volumeTimeout, std::move(token));
}

QJsonObject uncertainReadback(const QString& note) {
    return {{"status", "uncertain"},
            {"verified", false},
            {"partial_changes_possible", true},
            {"side_effect_may_have_started", true},
            {"note", note}};
}

std::optional<qint64> integerArgument(const QJsonObject& args, QLatin1String key) {
    const QJsonValue value = args.value(key);
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || std::abs(number) > 9.0e15) return std::nullopt;
    return qint64(number);
}

std::optional<bool> flagArgument(const QJsonObject& args, QLatin1String key) {
    const QJsonValue value = args.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

QString readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

}  // namespace

SystemTools::SystemTools(DesktopToolkit& toolkit) : m_toolkit(toolkit) {}

void SystemTools::install(ToolRouter& router) {
    router.setHandler(ToolName::setVolume, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return setVolume(integerArgument(args, QLatin1String("level")), flagArgument(args, QLatin1String("mute")),
                         std::move(token));
    });
    router.setHandler(ToolName::systemControl, [this](QJsonObject args, ToolExecutionContext context, Token token) {
        const QJsonValue action = args.value(QLatin1String("action"));
        return systemControl(action.isString() ? action.toString().toLower() : QString(), std::move(context),
                             std::move(token));
    });
    router.setHandler(ToolName::systemStatus,
                      [this](QJsonObject, ToolExecutionContext, Token) { return systemStatus(); });
    router.setHandler(ToolName::setWifi, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return setWiFi(flagArgument(args, QLatin1String("on")), std::move(token));
    });
}

// --- Readings ------------------------------------------------------------------------------------

std::optional<qint64> SystemTools::volumePercent(const QString& pactlOutput) {
    static const QRegularExpression percent(QStringLiteral("(\\d+)%"));
    const auto match = percent.match(pactlOutput);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<QString> SystemTools::darkModeText(const QString& gsettingsOutput) {
    const QString scheme = gsettingsOutput.trimmed().toLower();
    if (scheme == QLatin1String("'prefer-dark'")) return QStringLiteral("true");
    if (scheme == QLatin1String("'default'") || scheme == QLatin1String("'prefer-light'"))
        return QStringLiteral("false");
    return std::nullopt;
}

// --- Volume --------------------------------------------------------------------------------------

QCoro::Task<QJsonObject> SystemTools::setVolume(std::optional<qint64> level, std::optional<bool> mute, Token token) {
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    if (!mute && !level) co_return QJsonObject{{"error", "Give me a volume level 0-100, or mute."}};
    const qint64 clamped = std::clamp<qint64>(level.value_or(0), 0, 100);
    const QString mutation =
        mute ? QStringLiteral("Changing the mute state") : QStringLiteral("Changing the output volume");
    const QStringList change = mute ? QStringList{"set-sink-mute", defaultSink, *mute ? "1" : "0"}
                                    : QStringList{"set-sink-volume", defaultSink, QString::number(clamped) + u'%'};
    auto changing = runPactl(change, token);
    const ProcessExecutionResult set = co_await changing;
    if (auto cancelled = DesktopToolkit::mutationCancellationOutcome(set, mutation)) co_return *cancelled;
    if (!set.succeeded) co_return DesktopToolkit::inconclusiveMutationFailure(set, mutation);

    auto reading =
        runPactl({mute ? QStringLiteral("get-sink-mute") : QStringLiteral("get-sink-volume"), defaultSink}, token);
    const ProcessExecutionResult readback = co_await reading;
    if (readback.cancelled) co_return DesktopToolkit::interruptedAfterMutation(mutation);
    if (mute) {
        const QString state = readback.output.trimmed().toLower();
        const QString expected = *mute ? QStringLiteral("mute: yes") : QStringLiteral("mute: no");
        if (readback.succeeded && state == expected) co_return ToolResults::succeeded(true, {{"muted", *mute}});
        co_return uncertainReadback(
            QStringLiteral("The mute command completed, but the requested state did not match on readback."));
    }
    if (readback.succeeded && volumePercent(readback.output) == clamped)
        co_return ToolResults::succeeded(true, {{"volume", clamped}});
    co_return uncertainReadback(
        QStringLiteral("The volume command completed, but output volume did not match %1 on readback.").arg(clamped));
}

// --- System actions ------------------------------------------------------------------------------

QCoro::Task<QJsonObject> SystemTools::systemControl(QString action, ToolExecutionContext context, Token token) {
    if (action == QLatin1String("sleep_display") &&
        VoiceSessionDeactivationIntentPolicy::isExplicitStopCommand(context.userIntent)) {
        // The user said stop: that ends listening, it does not darken the screen.
        const auto& endSession = m_toolkit.desktop().endVoiceSession;
        if (!endSession) co_return ToolResults::notAvailable();
        if (!token->performIfActive([&] { endSession(); })) co_return ToolResults::cancelledBeforeLocalCommit();
        co_return ToolResults::succeeded(
            true, {{"effect_committed", true}, {"message", "Stopped listening."}, {"voice_session_deactivated", true}});
    }
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    if (action == QLatin1String("lock_screen")) {
        const QString mutation = QStringLiteral("Asking the session to lock");
        auto locking = DesktopToolkit::runProcess(loginctl, {"lock-session"}, lockTimeout, token);
        const ProcessExecutionResult run = co_await locking;
        if (auto cancelled = DesktopToolkit::mutationCancellationOutcome(run, mutation)) co_return *cancelled;
        if (!run.succeeded) co_return DesktopToolkit::inconclusiveMutationFailure(run, mutation);
        co_return QJsonObject{
            {"status", "uncertain"},
            {"verified", false},
            {"note",
             "The session was asked to lock, but the locked screen cannot be read back safely from this "
             "process."}};
    }
    if (action == QLatin1String("sleep_display")) co_return sleepDisplay(token);
    if (action == QLatin1String("start_screensaver")) co_return co_await startScreensaver(std::move(token));
    if (action == QLatin1String("dark_mode_on") || action == QLatin1String("dark_mode_off") ||
        action == QLatin1String("dark_mode_toggle")) {
        co_return co_await changeDarkMode(std::move(action), std::move(token));
    }
    co_return QJsonObject{{"error", QStringLiteral("Unknown system action ") + action + u'.'}};
}

QJsonObject SystemTools::sleepDisplay(const Token& token) {
    const auto& sleep = m_toolkit.desktop().sleepDisplay;
    if (!sleep) return DesktopToolkit::unavailableService(QStringLiteral("Display sleep"));
    const auto accepted = token->performIfActiveReturning([&] { return sleep(); });
    if (!accepted) return DesktopToolkit::cancelledBeforeEffect();
    if (!*accepted) return {{"error", "The display server did not accept the display-sleep request."}};
    return {{"status", "uncertain"},
            {"verified", false},
            {"note",
             "The display server accepted the display-sleep request, but the display state was not read "
             "back."}};
}

QCoro::Task<QJsonObject> SystemTools::startScreensaver(Token token) {
    const QString mutation = QStringLiteral("Starting the screen saver");
    auto starting = DesktopToolkit::runProcess(
        gdbus,
        {"call", "--session", "--dest", "org.freedesktop.ScreenSaver", "--object-path", "/org/freedesktop/ScreenSaver",
         "--method", "org.freedesktop.ScreenSaver.SetActive", "true"},
        screensaverTimeout, token);
    const ProcessExecutionResult run = co_await starting;
    if (auto cancelled = DesktopToolkit::mutationCancellationOutcome(run, mutation)) co_return *cancelled;
    // The service answers whether it took the request; an error reply changed nothing.
    if (!run.succeeded || !run.output.contains(QLatin1String("true")))
        co_return QJsonObject{{"error", "This computer did not accept the screen-saver request."}};
    co_return QJsonObject{{"status", "pending"},
                          {"verified", false},
                          {"note",
                           "The screen saver accepted the start request; its visible state was not read "
                           "back."}};
}

QCoro::Task<QJsonObject> SystemTools::changeDarkMode(QString action, Token token) {
    auto reading = DesktopToolkit::runProcess(gsettings, QStringList{"get"} + colorScheme, appearanceTimeout, token);
    const ProcessExecutionResult before = co_await reading;
    if (before.cancelled || token->isCancelled())
        co_return DesktopToolkit::cancelledBeforeEffect(
            QStringLiteral("The appearance request was cancelled before dark mode changed."));
    bool target = action == QLatin1String("dark_mode_on");
    if (action == QLatin1String("dark_mode_toggle")) {
        const auto current = before.succeeded ? darkModeText(before.output) : std::nullopt;
        if (!current)
            co_return QJsonObject{{"error", "The current appearance could not be read before toggling dark mode."}};
        target = *current == QLatin1String("false");
    }
    const QString mutation = QStringLiteral("Changing dark mode");
    auto setting = DesktopToolkit::runProcess(
        gsettings, QStringList{"set"} + colorScheme + QStringList{target ? "prefer-dark" : "default"},
        appearanceTimeout, token);
    const ProcessExecutionResult set = co_await setting;
    if (auto cancelled = DesktopToolkit::mutationCancellationOutcome(set, mutation)) co_return *cancelled;
    if (!set.succeeded) co_return DesktopToolkit::inconclusiveMutationFailure(set, mutation);

    auto checking = DesktopToolkit::runProcess(gsettings, QStringList{"get"} + colorScheme, appearanceTimeout, token);
    const ProcessExecutionResult after = co_await checking;
    const QString wanted = target ? QStringLiteral("true") : QStringLiteral("false");
    if (after.succeeded && darkModeText(after.output) == wanted)
        co_return ToolResults::succeeded(true, {{"dark_mode", target}});
    if (after.cancelled || token->isCancelled())
        co_return DesktopToolkit::interruptedAfterMutation(QStringLiteral("The dark-mode change"));
    co_return QJsonObject{
        {"status", "uncertain"},
        {"verified", false},
        {"note", "This computer accepted the appearance request, but dark mode did not match on readback."}};
}

// --- Status --------------------------------------------------------------------------------------

void SystemTools::addPowerStatus(QJsonObject& status) const {
    const QString folder = m_toolkit.desktop().powerSupplyFolder.isEmpty() ? QStringLiteral("/sys/class/power_supply")
                                                                           : m_toolkit.desktop().powerSupplyFolder;
    const QDir supplies(folder);
    if (!supplies.exists()) return;
    bool onMains = false;
    std::optional<QString> battery;
    for (const QString& name : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString supply = supplies.filePath(name);
        const QString type = readSmallFile(supply + QStringLiteral("/type"));
        if (type == QLatin1String("Mains")) {
            onMains = onMains || readSmallFile(supply + QStringLiteral("/online")) == QLatin1String("1");
        } else if (type == QLatin1String("Battery") && !battery) {
            bool ok = false;
            const int capacity = readSmallFile(supply + QStringLiteral("/capacity")).toInt(&ok);
            if (ok) battery = QString::number(capacity) + u'%';
        }
    }
    if (battery) status.insert("battery", *battery);
    status.insert("charging", onMains);
}

QCoro::Task<QJsonObject> SystemTools::systemStatus() {
    QJsonObject status;
    addPowerStatus(status);

    const QString home =
        m_toolkit.services().homeDirectory.isEmpty() ? QDir::homePath() : m_toolkit.services().homeDirectory;
    if (const QStorageInfo volume(home); volume.isValid() && volume.isReady() && volume.bytesAvailable() >= 0)
        status.insert("disk_free_gb", qint64(volume.bytesAvailable() / 1'000'000'000));

    auto volumeReading = runPactl({"get-sink-volume", defaultSink}, {});
    const ProcessExecutionResult volume = co_await volumeReading;
    auto muteReading = runPactl({"get-sink-mute", defaultSink}, {});
    const ProcessExecutionResult mute = co_await muteReading;
    if (volume.succeeded && mute.succeeded)
        status.insert("sound", volume.output.trimmed() + u'\n' + mute.output.trimmed());
    if (volume.succeeded) {
        if (const auto percent = volumePercent(volume.output)) status.insert("output_volume", *percent);
    }

    QString frontmost = QStringLiteral("unknown");
    if (const auto& running = m_toolkit.desktop().running) {
        if (const auto front = running->frontmostApplication(); front && *front && !(*front)->name.isEmpty())
            frontmost = (*front)->name;
    }
    status.insert("frontmost_app", frontmost);

    auto appearanceReading =
        DesktopToolkit::runProcess(gsettings, QStringList{"get"} + colorScheme, appearanceTimeout, {});
    const ProcessExecutionResult appearance = co_await appearanceReading;
    if (appearance.succeeded) status.insert("dark_mode", appearance.output.contains(QLatin1String("dark")));
    co_return status;
}

// --- Wi-Fi ---------------------------------------------------------------------------------------

QCoro::Task<QJsonObject> SystemTools::setWiFi(std::optional<bool> requested, Token token) {
    if (!requested) co_return QJsonObject{{"error", "Wi-Fi on or off?"}};
    const bool on = *requested;
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    const QString mutation = QStringLiteral("Changing Wi-Fi power");
    const QString wanted = on ? QStringLiteral("<true>") : QStringLiteral("<false>");
    const QString word = on ? QStringLiteral("on") : QStringLiteral("off");
    auto setting =
        DesktopToolkit::runProcess(gdbus, networkManagerCall(QStringLiteral("Set"), {wanted}), wifiTimeout, token);
    const ProcessExecutionResult set = co_await setting;
    if (auto cancelled = DesktopToolkit::mutationCancellationOutcome(set, mutation)) co_return *cancelled;
    if (!set.succeeded) co_return DesktopToolkit::inconclusiveMutationFailure(set, mutation);

    auto reading = DesktopToolkit::runProcess(gdbus, networkManagerCall(QStringLiteral("Get"), {}), wifiTimeout, token);
    const ProcessExecutionResult readback = co_await reading;
    const QString evidence = readback.output.trimmed();
    if (readback.succeeded && evidence.contains(wanted))
        co_return ToolResults::succeeded(true, {{"wifi", word}, {"evidence", evidence}});
    if (readback.cancelled || token->isCancelled()) {
        QJsonObject interrupted = DesktopToolkit::interruptedAfterMutation(QStringLiteral("The Wi-Fi power change"));
        interrupted.insert("wifi", word);
        co_return interrupted;
    }
    co_return QJsonObject{{"status", "uncertain"}, {"verified", false}, {"wifi", word}, {"evidence", evidence}};
}

}  // namespace qm
