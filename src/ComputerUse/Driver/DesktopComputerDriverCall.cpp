#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include "ComputerUse/Driver/DesktopComputerDriver.h"
#include "ComputerUse/Driver/DriverResultShaping.h"
#include "ComputerUse/Runtime/CuaDaemonProcess.h"
#include "ComputerUse/Runtime/CuaDaemonTransport.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Execution/WorkerThread.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/SystemPermissions.h"

namespace qm {

namespace {

namespace Vocabulary = DriverToolVocabulary;

const QString kGetWindowState = QStringLiteral("get_window_state");
const QString kGetDesktopState = QStringLiteral("get_desktop_state");
const QString kScreenshotOutFile = QStringLiteral("screenshot_out_file");
const QString kIncludeScreenshot = QStringLiteral("include_screenshot");

// How long a daemon whose connection broke may take to be seen ending: its socket closes
// a moment before the system reports its exit.
constexpr std::chrono::milliseconds kEndGrace{300};
constexpr std::chrono::milliseconds kEndPoll{10};
constexpr int kDesktopCaptureDimension = 1600;

// The screenshot file of one call goes with the call, whichever way it ends.
struct ScreenshotFile {
    std::optional<QString> path;
    ScreenshotFile() = default;
    ScreenshotFile(const ScreenshotFile&) = delete;
    ScreenshotFile& operator=(const ScreenshotFile&) = delete;
    ~ScreenshotFile() {
        if (path) QFile::remove(*path);
    }
};

QString desktopScreenshotPath(const QString& directory) {
    return directory + QStringLiteral("/shot-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
           QStringLiteral(".png");
}

// What the worker gives back of a daemon result: its sanitised form and its images.
struct SanitisedResult {
    QJsonObject result;
    std::optional<QByteArray> screenshot;
    QList<QByteArray> images;
};

SanitisedResult sanitisedResult(const QJsonObject& result, const std::optional<QString>& screenshotFile) {
    SanitisedResult shaped;
    if (screenshotFile) {
        QFile file(*screenshotFile);
        if (file.open(QIODevice::ReadOnly)) shaped.screenshot = DriverResultShaping::jpeg(file.readAll());
    }
    const QJsonValue sanitised = DriverResultShaping::sanitized(result, shaped.images);
    if (sanitised.isObject()) shaped.result = sanitised.toObject();
    return shaped;
}

// The windows of the list without those of the daemon's own process, in their order;
// the list as it is unless every entry is an object.
QJsonObject withoutOwnWindows(QJsonObject result, qint64 daemonPID) {
    const QJsonValue windows = result.value(QLatin1String("windows"));
    if (!windows.isArray()) return result;
    QJsonArray kept;
    for (const QJsonValue& window : windows.toArray()) {
        if (!window.isObject()) return result;
        if (Vocabulary::intValue(window.toObject().value(QLatin1String("pid"))) == daemonPID) continue;
        kept.append(window);
    }
    result.insert(QStringLiteral("windows"), kept);
    return result;
}

// The success envelope around the shaped result.
QJsonObject successResult(const QString& tool, const QJsonObject& bounded, bool verified, bool readOnly,
                          bool delivered) {
    QJsonObject success{{"status", "succeeded"},
                        {"tool", tool},
                        {"verified", verified},
                        {"effect_committed", !readOnly},
                        {"result", bounded}};
    if (readOnly) {
        success.insert("summary", tool + QStringLiteral(" returned the current state."));
    } else {
        success.insert("summary", tool + (verified ? QStringLiteral(" done; the app confirmed it.")
                                                   : QStringLiteral(" was sent; the app did not confirm a change.")));
        success.insert("requested_outcome_verified", verified);
        success.insert("next", verified ? QStringLiteral("If the user's request is now done, tell them briefly and "
                                                         "stop. Otherwise take the next different step, observing "
                                                         "first only when you need to check the screen. Never repeat "
                                                         "this same action.")
                                        : QStringLiteral("Observe once to check whether it worked before saying it "
                                                         "is done or taking the next step. Never repeat this same "
                                                         "action."));
    }
    if (delivered) {
        success.insert("screenshot",
                       "The screenshot was sent to you as an image. Coordinates you read from it apply "
                       "to this window or desktop capture.");
    }
    return success;
}

}  // namespace

const QSet<QString>& DesktopComputerDriver::screenCaptureTools() {
    static const QSet<QString> tools{kGetDesktopState, QStringLiteral("zoom"), QStringLiteral("parse_visual_regions")};
    return tools;
}

const QStringList& DesktopComputerDriver::staleTargetRefusalCodes() {
    static const QStringList codes{"stale_element_token", "snapshot_id_required", "window_id_not_found",
                                   "element_not_found", "stale_snapshot"};
    return codes;
}

QString DesktopComputerDriver::serviceWording(const QString& text) {
    static const QList<QRegularExpression> spellings = [] {
        QList<QRegularExpression> patterns;
        for (const char* name : {"cua-driver", "cua_driver", "cua driver", "cuadriver", "cua"})
            patterns.append(QRegularExpression(QRegularExpression::escape(QLatin1String(name)),
                                               QRegularExpression::CaseInsensitiveOption));
        return patterns;
    }();
    QString worded = text;
    for (const QRegularExpression& pattern : spellings)
        worded.replace(pattern, QStringLiteral("local control service"));
    return worded;
}

QJsonObject DesktopComputerDriver::failure(const QString& message, const QString& code) {
    return {{"error", message},
            {"status", "failed"},
            {"verified", true},
            {"effect_committed", false},
            {"failure_code", code}};
}

QJsonObject DesktopComputerDriver::transportFailureResult(const QString& tool, const QString& detail) {
    QJsonObject result{{"error", detail},
                       {"verified", false},
                       {"effect_committed", false},
                       {"failure_code", "computer_driver_transport_failed"}};
    if (Vocabulary::readOnlyTools().contains(tool)) {
        result.insert("status", "failed");
        return result;
    }
    result.insert("status", "uncertain");
    result.insert("side_effect_may_have_started", true);
    result.insert(
        "hint", "The action may or may not have happened. Observe the app again before deciding whether to repeat it.");
    return result;
}

std::optional<QJsonObject> DesktopComputerDriver::refusedBeforeStart(const QString& tool, const QJsonObject& arguments,
                                                                     bool screenCapture) const {
    if (tool == QLatin1String("kill_app") &&
        Vocabulary::intValue(arguments.value(QLatin1String("pid"))) == QCoreApplication::applicationPid())
        return failure(QStringLiteral("Quillmere cannot quit itself this way."),
                       QStringLiteral("computer_driver_self_target"));
    if (!screenCapture && screenCaptureTools().contains(tool)) {
        return QJsonObject{
            {"error",
             "Seeing the screen needs screen capture, which Quillmere has only in an X11 session or through the "
             "desktop portal on Wayland. Ask the user to run Quillmere in such a session. Accessibility tools such as "
             "get_window_state still "
             "work without it."},
            {"status", "needs_user"},
            {"verified", true},
            {"effect_committed", false},
            {"failure_code", "screen_recording_permission_missing"}};
    }
    return std::nullopt;
}

QCoro::Task<QJsonObject> DesktopComputerDriver::call(QString rawTool, QJsonValue rawArguments,
                                                     std::shared_ptr<EffectCancellationToken> cancellationToken,
                                                     VisionFrameHandler visionFrameHandler) {
    const QString tool = Vocabulary::canonicalToolName(rawTool);
    if (!Vocabulary::toolNames().contains(tool)) {
        co_return failure(QStringLiteral("Unknown Computer Use tool \"%1\". Valid tools: %2.")
                              .arg(tool, Vocabulary::toolNames().join(QStringLiteral(", "))),
                          QStringLiteral("computer_driver_unknown_tool"));
    }
    const std::optional<QJsonObject> decoded = Vocabulary::decodedArguments(rawArguments);
    if (!decoded) {
        co_return failure(
            QStringLiteral("driver_arguments must be a JSON object, for example {\"pid\": 123, \"window_id\": 456}."),
            QStringLiteral("computer_driver_invalid_arguments"));
    }
    QJsonObject arguments = *decoded;
    const bool screenCapture = m_services.permissions && m_services.permissions->screenCapturePreflight();
    if (auto refused = refusedBeforeStart(tool, arguments, screenCapture)) co_return *refused;
    if (Vocabulary::sessionTools().contains(tool) && !arguments.contains(QLatin1String("session")))
        arguments.insert(QStringLiteral("session"), QStringLiteral("quillmere-voice"));
    if (tool == QLatin1String("clipboard_read") && !arguments.contains(QLatin1String("include_text")))
        arguments.insert(QStringLiteral("include_text"), true);

    QPointer<DesktopComputerDriver> self(this);
    auto ensuring = ensureRunning();
    const StartOutcome socket = co_await ensuring;
    if (!self) co_return failure(QStringLiteral("Stopped."), QStringLiteral("cancelled"));
    if (!socket)
        co_return failure(serviceWording(socket.error().description()), QStringLiteral("computer_driver_unavailable"));

    ScreenshotFile screenshot;
    if (screenCapture && m_directory) {
        const bool windowShot = tool == kGetWindowState && arguments.value(kIncludeScreenshot) != QJsonValue(false);
        if (tool == kGetDesktopState || windowShot) {
            screenshot.path = desktopScreenshotPath(*m_directory);
            arguments.insert(kScreenshotOutFile, *screenshot.path);
        }
        if (tool == kGetDesktopState && !arguments.contains(QLatin1String("max_image_dimension")))
            arguments.insert(QStringLiteral("max_image_dimension"), kDesktopCaptureDimension);
    } else if (!screenCapture && tool == kGetWindowState) {
        arguments.insert(kIncludeScreenshot, false);
    }

    const std::shared_ptr<CuaDaemonProcess> daemon = m_process;
    auto calling = CuaDaemonTransport::callTool(*socket, tool, arguments, cancellationToken);
    auto answer = co_await calling;
    if (!self) co_return failure(QStringLiteral("Stopped."), QStringLiteral("cancelled"));
    std::optional<qint64> daemonPID;
    if (daemon) daemonPID = daemon->pid();
    if (!answer) {
        const CuaTransportError& error = answer.error();
        if (error.kind == CuaTransportError::Kind::cancelled)
            co_return failure(QStringLiteral("Stopped."), QStringLiteral("cancelled"));
        if (error.kind == CuaTransportError::Kind::daemonRejected)
            co_return failure(serviceWording(error.detail), QStringLiteral("computer_driver_rejected"));
        const QString detail = serviceWording(error.description());
        // Only a read can be asked again: an effect may already have happened.
        if (!Vocabulary::readOnlyTools().contains(tool)) co_return transportFailureResult(tool, detail);
        auto ending = daemonHasEnded(daemon);
        const bool ended = co_await ending;
        if (!self) co_return failure(QStringLiteral("Stopped."), QStringLiteral("cancelled"));
        if (!ended) co_return transportFailureResult(tool, detail);
        auto restarting = ensureRunning();
        const StartOutcome restarted = co_await restarting;
        if (!self) co_return failure(QStringLiteral("Stopped."), QStringLiteral("cancelled"));
        if (!restarted || !m_directory) co_return transportFailureResult(tool, detail);
        // The first daemon's folder went with it: the screenshot goes into the new one.
        if (screenshot.path) {
            screenshot.path = *m_directory + u'/' + QFileInfo(*screenshot.path).fileName();
            arguments.insert(kScreenshotOutFile, *screenshot.path);
        }
        daemonPID = daemonProcessIdentifier();
        auto retrying = CuaDaemonTransport::callTool(*restarted, tool, arguments, cancellationToken);
        answer = co_await retrying;
        if (!self) co_return failure(QStringLiteral("Stopped."), QStringLiteral("cancelled"));
        if (!answer) co_return transportFailureResult(tool, detail);
    }
    if (ComputerControlPolicy::driverRefusal(*answer)) co_return refusalResult(tool, *answer);
    auto shaping = shapedSuccess(tool, *answer, screenshot.path, std::move(visionFrameHandler), daemonPID);
    co_return co_await shaping;
}

QCoro::Task<bool> DesktopComputerDriver::daemonHasEnded(std::shared_ptr<CuaDaemonProcess> process) {
    if (!process) co_return true;
    Clock& timing = clock();
    const Nanoseconds deadline = timing.uptime() + kEndGrace;
    while (process->isRunning()) {
        if (timing.uptime() >= deadline) co_return false;
        auto sleeping = timing.sleep(kEndPoll);
        co_await sleeping;
    }
    co_return true;
}

QJsonObject DesktopComputerDriver::refusalResult(const QString& tool, const QJsonObject& result) const {
    const auto refusal = ComputerControlPolicy::driverRefusal(result);
    QJsonObject refused =
        failure(serviceWording(refusal->message), refusal->code.value_or(QStringLiteral("computer_driver_refused")));
    refused.insert("tool", tool);
    const QJsonValue suggestion = result.value(QLatin1String("suggestion"));
    if (suggestion.isString()) refused.insert("suggestion", serviceWording(suggestion.toString()));
    if (refusal->backgroundUnavailable) {
        refused.insert("hint", "Retry the same call with delivery_mode \"foreground\".");
    } else if (refusal->code && staleTargetRefusalCodes().contains(*refusal->code)) {
        refused.insert("hint", "Call list_windows or get_window_state again, then retry with the fresh ids.");
    }
    return refused;
}

QCoro::Task<QJsonObject> DesktopComputerDriver::shapedSuccess(QString tool, QJsonObject result,
                                                              std::optional<QString> screenshotFile,
                                                              VisionFrameHandler visionFrameHandler,
                                                              std::optional<qint64> daemonPID) {
    auto sanitising = WorkerThread::run<SanitisedResult>(
        [result, screenshotFile] { return sanitisedResult(result, screenshotFile); });
    SanitisedResult shaped = co_await sanitising;

    bool delivered = false;
    if (visionFrameHandler) {
        if (shaped.screenshot) delivered = visionFrameHandler(*shaped.screenshot);
        if (!delivered && !shaped.images.isEmpty()) delivered = visionFrameHandler(shaped.images.first());
    }
    shaped.result.remove(QStringLiteral("screenshot_file_path"));
    if (tool == QLatin1String("list_windows") && daemonPID)
        shaped.result = withoutOwnWindows(shaped.result, *daemonPID);

    const bool readOnly = Vocabulary::readOnlyTools().contains(tool);
    const bool verified =
        readOnly || shaped.result.value(QLatin1String("effect")) == QJsonValue(QStringLiteral("confirmed"));
    auto bounding =
        WorkerThread::run<QJsonObject>([unbounded = shaped.result] { return DriverResultShaping::bounded(unbounded); });
    const QJsonObject bounded = co_await bounding;

    co_return successResult(tool, bounded, verified, readOnly, delivered);
}

}  // namespace qm
