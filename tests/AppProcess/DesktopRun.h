#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Support/FakeLiveServer.h"

namespace qm::test {

class AppProcess;
class PrivatePulseServer;
class PrivateXServer;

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

// The centre of the voice pill's microphone button: a disc 38 pixels across, lighter
// than the pill around it. None while the window shows no pill.
std::optional<QPoint> microphoneButton(const QImage& screen);

// One saved agent card of the active workspace.
struct SavedCard {
    QString title;
    AgentKind agent = AgentKind::shell;
    std::optional<TerminalAgentLaunchConfiguration> launchConfiguration;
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
    // Before `start`: the application on this display, drawn as the display allows, with
    // `programs` first on its PATH.
    void showOnDesktop(AppProcess& app, const QString& programs) const;
    // The voice pill's microphone button once the pill shows, within 30 s; none when it
    // never did (`shown` then holds the last screenshot).
    std::optional<QPoint> waitForPill(QImage* shown = nullptr);

    QImage screenshot();
    // Presses keys or clicks as a user would; false when that failed.
    bool xInput(const QStringList& words);
    // Opens the pill's composer with its keyboard button, types `text` and sends it with
    // Ctrl+Return; false when the composer did not open.
    bool typeRequest(const QString& text);

    // A program on the application's PATH under `name` that runs the fake agent in that
    // agent's style, recording into `record`, whatever the launch passes it; with
    // `launches`, every start's arguments are kept there first.
    static void writeAgentProgram(const QString& folder, const QString& name, const QString& record,
                                  const QString& launches = {});
    // The active workspace on `folder` with the cards, as the application saved them.
    static void writeCanvas(const QString& support, const QString& home, const QString& folder,
                            const QList<SavedCard>& cards);

    QString m_display;

private:
    std::unique_ptr<PrivateXServer> m_xServer;
    std::unique_ptr<PrivatePulseServer> m_pulse;
};

}  // namespace qm::test
