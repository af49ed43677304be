#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "AppDesktop.h"
#include "Core/AppShell/TerminalPresentationMode.h"
#include "Platform/AccessibilityClient.h"
#include "Support/FakeLiveServer.h"
#include "Support/HttpsFixture.h"
#include "Support/SavedCanvas.h"
#include "Support/TlsTestIdentity.h"

namespace qm::test {

class FakeModelServer;

// The object on one line, for failure messages.
QString compact(const QJsonObject& object);
// Keys beginning "_" anywhere in a value: the gate's own, never for the model.
QStringList privateKeys(const QJsonValue& value);

// What the fake agent of one card recorded: its arguments, every chunk it read and
// every prompt it submitted, one line each.
struct AgentRecord {
    QString path;

    QStringList lines() const;
    bool started() const { return !lines().isEmpty(); }
    // The lines of one kind from line `from` on, without their kind word.
    QStringList of(const QString& kind, qsizetype from = 0) const;
};

// The arguments each start of a card's agent program was given, one list per start.
struct AgentLaunches {
    QString path;

    QList<QStringList> launches() const;
};

// Whether `words` reached the service in a frame of `session` other than its setup, within 30 s.
bool reachedService(const FakeLiveServer::Connection& session, const char* words);

// Saves `image` as <name>.png in the folder QM_UI_SCREENSHOT_DIR names, when it names one.
void saveScreenshotIfAsked(const QImage& image, const QString& name);
// The same for the screen once it has stopped changing (two of `take`'s pictures alike, within
// 10 s); nothing is taken when no folder is named.
void saveSettledScreenshotIfAsked(const std::function<QImage()>& take, const QString& name);

// Whether each channel of `pixel` is within `tolerance` of `colour`'s.
bool colourNear(QRgb pixel, QRgb colour, int tolerance);

// The colour of a capture a run shows in an image card, found again on the screen by
// `shotOnScreen`.
inline const QColor shotColour{230, 20, 230};
// The part of the screen the capture's colour covers: the largest block of rows where it
// spans at least 20 pixels (a thumbnail darkens towards its bottom edge, a stray pixel of
// the wallpaper is no picture, a smaller copy elsewhere is not the card); none when it
// shows nowhere.
std::optional<QRect> shotOnScreen(const QImage& screen);

// One line for the scripted chat agent to write: `record` as compact JSON and a line feed,
// its backslashes kept for the agent's own escapes.
QString chatAgentOutput(const QJsonObject& record);

// A web page's own ground: a shade nothing else in the window takes.
inline constexpr QRgb pageGround = 0xFFE05A1E;
// A page of `title` on the page's ground, `bodyHtml` placed after its heading.
HttpsFixture::Response pageOnGround(const QString& title, const QString& bodyHtml = {});
// How much of the screen shows the page's ground, in pixels (every fourth one counted).
int pageGroundArea(const QImage& screen);

// The first element in `element`'s tree, itself included, that matches and shows on the
// screen (it has a frame and is not hidden); null when none does.
const AccessibilityElement* findShowingElement(const AccessibilityElement& element,
                                               const std::function<bool(const AccessibilityElement&)>& matches);

// The lines the scripted chat agent recording into `record` read, its escapes undone.
QStringList chatAgentInputs(const QString& record);

// A run's home: a temporary folder with a "project" folder for the cards and a "programs"
// folder for the application's PATH; the application keeps its data in "data/Quillmere".
struct RunHome {
    QTemporaryDir folder;

    QString path() const { return folder.path(); }
    QString filePath(const QString& name) const { return folder.filePath(name); }
    QString project() const { return filePath(QStringLiteral("project")); }
    QString programs() const { return filePath(QStringLiteral("programs")); }
    QString support() const { return filePath(QStringLiteral("data/Quillmere")); }
};

// The real application on a private X display, driven with synthesised X input as a
// user would drive it.
class DesktopRunTest : public ::testing::Test {
protected:
    DesktopRunTest();
    ~DesktopRunTest() override;

    // Whatever this machine lacks for the run, or none.
    static std::optional<QString> missingTool();

    // A private display of `screen`, and a sound server whose default microphone and
    // speakers go nowhere: a voice session needs a microphone.
    void startDesktop(QSize screen);
    // Openbox on the private display; false when it is missing or did not start.
    bool startWindowManager();
    // A home past onboarding whose key, `apiKey`, is in the private keyring.
    static void prepareHome(const QString& home, const QString& apiKey);
    // The same for a run's home, with its project and programs folders made.
    static void prepareHome(const RunHome& home, const QString& apiKey);
    // Before `start`: the application on this display, drawn as `drawing` says, with
    // `programs` first on its PATH.
    void showOnDesktop(AppProcess& app, const QString& programs, Drawing drawing = Drawing::software) const;
    // The voice pill's microphone button once the pill shows, within 30 s; none when it
    // never did (`shown` then holds the last screenshot).
    std::optional<QPoint> waitForPill(QImage* shown = nullptr);

    QImage screenshot();
    // Presses keys or clicks as a user would; false when that failed.
    bool xInput(const QStringList& words);
    // Clicks at `at`, then waits until the window manager has handed the click on, so keys
    // typed next reach the window clicked; false when that failed.
    bool click(QPoint at);
    // Opens the pill's composer with its keyboard button, types `text` and sends it with
    // Ctrl+Return; false when the composer did not open.
    bool typeRequest(const QString& text);

    // The element of the process `pid` named `name`, or whose text is `name`, within `limit`,
    // read as a screen reader reads it; when there is none, the names it saw are printed.
    static std::optional<AccessibilityElement> accessibleElement(AccessibilityClient& reader, qint64 pid,
                                                                 const QString& name, std::chrono::milliseconds limit);
    // Every title and value the process `pid`'s windows show, read as a screen reader reads
    // them, one a line: the pill's captions and transcript among them.
    static QString accessibleTexts(AccessibilityClient& reader, qint64 pid);
    // Shows the element `find` finds inside the settings sheet, the sheet's column turned a
    // wheel step at a time until it stays put; where it is, or none.
    std::optional<QPoint> revealInSheet(const std::function<std::optional<AccessibilityElement>()>& find);

    // A program on the application's PATH under `name` that runs the fake agent in that
    // agent's style, recording into `record`, whatever the launch passes it; with
    // `launches`, every start's arguments are kept there first; `alongside`, a shell command
    // the program starts in the background before the agent, in the agent's process tree.
    static void writeAgentProgram(const QString& folder, const QString& name, const QString& record,
                                  const QString& launches = {}, const QString& alongside = {});
    // A program on the application's PATH under `name` that runs the scripted chat agent,
    // which takes its steps and record from the variables SCRIPTED_CHAT_AGENT_SCRIPT and
    // SCRIPTED_CHAT_AGENT_RECORD of the application's environment.
    static void writeChatAgentProgram(const QString& folder, const QString& name);
    // The scripted chat agent's steps for a Claude chat that starts its session and then
    // waits for the user's message.
    static void writeWaitingClaudeScript(const QString& path);
    // The active workspace on `folder` with the cards, as the application saved them.
    static void writeCanvas(const QString& support, const QString& home, const QString& folder,
                            const QList<SavedCard>& cards);
    // The active workspace on a run's project with the cards.
    static void writeCanvas(const RunHome& home, const QList<SavedCard>& cards) {
        writeCanvas(home.support(), home.path(), home.project(), cards);
    }

    // How many times the log of `app` says call `id` was settled: every answer it will get
    // has been sent.
    static int settledCount(AppProcess& app, const QString& id);
    // Whether call `id` settled once more than `before` times within 60 s, and every frame the
    // application sent until then reached `session`.
    static bool waitForSettled(AppProcess& app, const FakeLiveServer::Connection& session, const QString& id,
                               int before = 0);
    // How many turns of the model `app` saw completed.
    static qsizetype completedTurns(AppProcess& app);
    // Whether within 60 s `app` saw more than `before` turns of the model completed and its
    // pill came back to waiting for the next request.
    static bool waitForPillWaiting(AppProcess& app, qsizetype before);

    // The sound server of `startDesktop`: its "room" is what the microphone hears.
    PrivatePulseServer& pulse() const { return m_desktop.pulse(); }

    QString m_display;
    AppDesktop m_desktop;
};

// The real application on a private display driving that display's own desktop (X11,
// XTEST and the accessibility bus) as it drives a user's, with the model served by the
// local fake of the Live service.
class RealDesktopRunTest : public DesktopRunTest {
protected:
    ~RealDesktopRunTest() override;

    // Whatever this machine lacks for such a run, or none.
    static std::optional<QString> missingDesktopTool();

    // The desktop, the window manager, the accessibility bus and the application, with
    // `request` typed into the pill: its session is `m_session`. The application drives the
    // display's own desktop when `drivesDisplay`, else the harness's scripted one.
    void startWithRequest(const QString& request, const QString& apiKey, bool drivesDisplay = true);
    // The application in `m_home` on this display with `programs` first on its PATH, the Live
    // service `m_server` and `m_environment` besides, once it booted; driving the display's own
    // desktop when `drivesDisplay`, else the harness's scripted one.
    void startApplication(const QString& programs, bool drivesDisplay);
    // A further request typed into the same session, the application's window brought
    // forward first (another program may have taken the focus).
    void typeFurtherRequest(const QString& request);
    // A desktop entry `id`.desktop named `name` that runs `exec`, where the application
    // looks for installed applications.
    void installApplication(const QString& id, const QString& name, const QString& exec);
    // Asks for the process's window (titled `title`, when given) until it is the active one;
    // false when it never was within 20 s.
    bool bringToFront(qint64 pid, const std::optional<QString>& title = std::nullopt);

    // Sends the call and waits for its first answer.
    void call(const QString& id, const QString& tool, const QJsonObject& args);
    // The one answer to call `id`, once the application settled the call and every frame it
    // sent before has come, without the world's state the session adds.
    std::optional<QJsonObject> onlyAnswer(const QString& id);

    QTemporaryDir m_home;
    const TlsIdentity m_identity = TlsIdentity::selfSigned();
    AccessibilityBusLauncher m_accessibility;
    std::unique_ptr<FakeLiveServer> m_server;
    std::unique_ptr<AppProcess> m_app;
    const FakeLiveServer::Connection* m_session = nullptr;
    // More variables for the application, set when it starts.
    QList<std::pair<QString, QString>> m_environment;
    // When set before the start: the text model's side of the service's address.
    FakeModelServer* m_textModel = nullptr;
    Drawing m_drawing = Drawing::software;
    // For each call sent with `call`: how often it had been settled before.
    QHash<QString, int> m_settledBefore;
};

}  // namespace qm::test
