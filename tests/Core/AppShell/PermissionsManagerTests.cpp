#include <gtest/gtest.h>

#include <chrono>

#include <QCoreApplication>

#include "Core/AppShell/PermissionsManager.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"

namespace qm::permissionsmanagertests {
namespace {

using namespace std::chrono_literals;
using Result = BoundedProcessRunner::Result;

// Panels of the desktop's Settings.
const QString sound = QStringLiteral("sound");
const QString privacy = QStringLiteral("privacy");
const QString keyboard = QStringLiteral("keyboard");
const QString spotify = QStringLiteral("com.spotify.client");
const QString music = QStringLiteral("com.apple.Music");

Result clean() {
    Result result;
    result.processStarted = true;
    result.terminationStatus = 0;
    result.standardOutput = QStringLiteral("playing\n");
    return result;
}

Result refused() {
    Result result = clean();
    result.terminationStatus = 1;
    result.standardOutput.clear();
    result.standardError = QStringLiteral("execution error: Not authorized to send Apple events to Spotify. (-1743)");
    return result;
}

// Probe answers in call order, each after an optional wait on the test's clock.
struct ScriptedProbes {
    struct Answer {
        Result result;
        Nanoseconds delay{0};
    };
    QList<Answer> answers;
    QHash<QString, Result> byApplication;
    QStringList asked;
    ManualClock* clock = nullptr;
};

QCoro::Task<Result> answerProbe(ScriptedProbes* probes, QString script) {
    const QString application = script.section(u'"', 1, 1);
    probes->asked.append(application);
    if (probes->answers.isEmpty()) co_return probes->byApplication.value(application);
    const ScriptedProbes::Answer answer = probes->answers.takeFirst();
    if (answer.delay > Nanoseconds::zero()) {
        auto sleeping = probes->clock->sleep(answer.delay);
        co_await sleeping;
    }
    co_return answer.result;
}

AppleEventsAutomationConsent::ScriptRunner runnerFor(ScriptedProbes& probes) {
    return [pointer = &probes](QString script) { return answerProbe(pointer, std::move(script)); };
}

TEST(PermissionKindText, RawValuesRoundTripAndNothingElseNamesAKind) {
    for (const PermissionKind kind : allPermissionKinds) EXPECT_EQ(permissionKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(PermissionKind::screenRecording), QStringLiteral("screenRecording"));
    for (const QString& text : {QString(), QStringLiteral("Microphone"), QStringLiteral("camera")})
        EXPECT_FALSE(permissionKindFromRawValue(text).has_value()) << text.toStdString();
}

TEST(AppleEventsAutomationConsent, AggregatesTheProbesOfEveryApplication) {
    Result timedOut;
    timedOut.processStarted = true;
    timedOut.timedOut = true;
    Result timedOutAfterRefusal = timedOut;
    timedOutAfterRefusal.standardOutput = QStringLiteral("Not Permitted");
    Result refusalOnlyInOutput = refused();
    refusalOnlyInOutput.standardOutput = QStringLiteral("not authorized");
    refusalOnlyInOutput.standardError = QStringLiteral("warning: slow start");
    Result killedDescendants = clean();
    killedDescendants.survivingDescendantsWereTerminated = true;
    Result notLaunched;
    notLaunched.launchError = QStringLiteral("No such file or directory");

    const struct {
        const char* name;
        QStringList appIds;
        QHash<QString, Result> answers;
        PermissionStatus expected;
        QStringList asked;
    } cases[] = {
        {"nothing running", {}, {}, PermissionStatus::notDetermined, {}},
        {"one clean", {spotify}, {{"Spotify", clean()}}, PermissionStatus::granted, {"Spotify"}},
        {"all clean",
         {spotify, music},
         {{"Spotify", clean()}, {"Music", clean()}},
         PermissionStatus::granted,
         {"Spotify", "Music"}},
        {"first refusal ends it",
         {spotify, music},
         {{"Spotify", refused()}, {"Music", clean()}},
         PermissionStatus::denied,
         {"Spotify"}},
        {"later refusal wins",
         {spotify, music},
         {{"Spotify", timedOut}, {"Music", refused()}},
         PermissionStatus::denied,
         {"Spotify", "Music"}},
        {"time limit", {spotify}, {{"Spotify", timedOut}}, PermissionStatus::notDetermined, {"Spotify"}},
        {"refusal before the time limit",
         {spotify},
         {{"Spotify", timedOutAfterRefusal}},
         PermissionStatus::denied,
         {"Spotify"}},
        {"error output is read first",
         {spotify},
         {{"Spotify", refusalOnlyInOutput}},
         PermissionStatus::notDetermined,
         {"Spotify"}},
        {"descendants had to be killed",
         {spotify},
         {{"Spotify", killedDescendants}},
         PermissionStatus::notDetermined,
         {"Spotify"}},
        {"could not launch", {spotify}, {{"Spotify", notLaunched}}, PermissionStatus::notDetermined, {"Spotify"}},
        {"no probe for the application",
         {QStringLiteral("com.example.player"), spotify},
         {{"Spotify", clean()}},
         PermissionStatus::notDetermined,
         {"Spotify"}},
    };
    for (const auto& item : cases) {
        ScriptedProbes probes;
        probes.byApplication = item.answers;
        const PermissionStatus status =
            QCoro::waitFor(AppleEventsAutomationConsent::boundedAggregateStatus(item.appIds, runnerFor(probes)));
        EXPECT_EQ(status, item.expected) << item.name;
        EXPECT_EQ(probes.asked, item.asked) << item.name;
    }
}

class PermissionsManagerTest : public ::testing::Test {
protected:
    PermissionsManager& manager() {
        if (!m_manager) {
            m_manager = std::make_unique<PermissionsManager>(m_system, m_defaults, m_clock, runnerFor(m_probes));
        }
        return *m_manager;
    }

    PermissionStatus status(PermissionKind kind) { return manager().statuses().value(kind); }

    SimulatedSystemPermissions m_system;
    InMemoryUserDefaults m_defaults;
    ManualClock m_clock;
    ScriptedProbes m_probes{.clock = &m_clock};
    std::unique_ptr<PermissionsManager> m_manager;
};

TEST_F(PermissionsManagerTest, FreshManagerKnowsOnlyTheRefusalsTheSystemReports) {
    const struct {
        SystemAuthorization system;
        PermissionStatus microphone;
        PermissionStatus speech;
    } cases[] = {
        {SystemAuthorization::notDetermined, PermissionStatus::notDetermined, PermissionStatus::notDetermined},
        {SystemAuthorization::restricted, PermissionStatus::denied, PermissionStatus::denied},
        {SystemAuthorization::denied, PermissionStatus::denied, PermissionStatus::denied},
        {SystemAuthorization::authorized, PermissionStatus::granted, PermissionStatus::granted},
    };
    for (const auto& item : cases) {
        m_system.microphone = item.system;
        m_system.speechRecognition = item.system;
        m_manager.reset();
        EXPECT_EQ(manager().statuses().size(), 5);
        EXPECT_EQ(status(PermissionKind::microphone), item.microphone);
        EXPECT_EQ(status(PermissionKind::speechRecognition), item.speech);
        EXPECT_EQ(status(PermissionKind::screenRecording), PermissionStatus::notDetermined);
        EXPECT_EQ(status(PermissionKind::accessibility), PermissionStatus::notDetermined);
        EXPECT_EQ(status(PermissionKind::automation), PermissionStatus::notDetermined);
    }

    m_system.screenCaptureAllowed = true;
    m_system.accessibilityTrusted = true;
    manager().refresh();
    EXPECT_TRUE(manager().isGranted(PermissionKind::screenRecording));
    EXPECT_TRUE(manager().isGranted(PermissionKind::accessibility));
    EXPECT_FALSE(manager().isGranted(PermissionKind::automation));
}

TEST_F(PermissionsManagerTest, SystemSpeechSwitchedOffReadsDeniedUntilRequested) {
    m_system.speechRecognition = SystemAuthorization::authorized;
    manager().noteSystemSpeechDisabled();
    EXPECT_EQ(status(PermissionKind::speechRecognition), PermissionStatus::denied);
    manager().refresh();
    manager().refresh();
    EXPECT_EQ(status(PermissionKind::speechRecognition), PermissionStatus::denied);

    manager().request(PermissionKind::speechRecognition);
    EXPECT_FALSE(manager().observedSystemSpeechFailure());
    EXPECT_EQ(status(PermissionKind::speechRecognition), PermissionStatus::granted);
    EXPECT_EQ(m_system.openedAddresses, QStringList{keyboard});
    manager().refresh();
    EXPECT_EQ(status(PermissionKind::speechRecognition), PermissionStatus::granted);
}

TEST_F(PermissionsManagerTest, RequestAsksTheSystemOrOpensTheMatchingPane) {
    using Setup = std::function<void(SimulatedSystemPermissions&)>;
    const struct {
        const char* name;
        PermissionKind kind;
        Setup setup;
        QStringList opened;
        PermissionStatus after;
    } cases[] = {
        {"microphone undecided", PermissionKind::microphone, [](auto&) {}, {}, PermissionStatus::notDetermined},
        {"microphone refused",
         PermissionKind::microphone,
         [](auto& s) { s.microphone = SystemAuthorization::denied; },
         {sound},
         PermissionStatus::denied},
        {"microphone restricted",
         PermissionKind::microphone,
         [](auto& s) { s.microphone = SystemAuthorization::restricted; },
         {sound},
         PermissionStatus::denied},
        {"microphone allowed",
         PermissionKind::microphone,
         [](auto& s) { s.microphone = SystemAuthorization::authorized; },
         {},
         PermissionStatus::granted},
        {"speech undecided", PermissionKind::speechRecognition, [](auto&) {}, {}, PermissionStatus::notDetermined},
        {"speech refused",
         PermissionKind::speechRecognition,
         [](auto& s) { s.speechRecognition = SystemAuthorization::denied; },
         {privacy},
         PermissionStatus::denied},
        {"screen refused", PermissionKind::screenRecording, [](auto&) {}, {privacy}, PermissionStatus::notDetermined},
        {"screen allowed on request",
         PermissionKind::screenRecording,
         [](auto& s) { s.screenCaptureRequestGrants = true; },
         {},
         PermissionStatus::granted},
        {"control untrusted",
         PermissionKind::accessibility,
         [](auto&) {},
         {QStringLiteral("universal-access")},
         PermissionStatus::notDetermined},
        {"control trusted",
         PermissionKind::accessibility,
         [](auto& s) { s.accessibilityTrusted = true; },
         {},
         PermissionStatus::granted},
        {"automation without music running",
         PermissionKind::automation,
         [](auto&) {},
         {QStringLiteral("applications")},
         PermissionStatus::notDetermined},
    };
    for (const auto& item : cases) {
        m_system = SimulatedSystemPermissions();
        item.setup(m_system);
        m_manager.reset();
        manager().request(item.kind);
        EXPECT_EQ(m_system.openedAddresses, item.opened) << item.name;
        EXPECT_EQ(status(item.kind), item.after) << item.name;
    }
    EXPECT_TRUE(m_probes.asked.isEmpty());
}

TEST_F(PermissionsManagerTest, SystemAnswerRefreshesOnTheMainLoopWhileTheManagerLives) {
    manager().request(PermissionKind::microphone);
    manager().request(PermissionKind::speechRecognition);
    ASSERT_EQ(m_system.microphoneRequests, 1);
    ASSERT_EQ(m_system.speechRequests, 1);

    m_system.answerMicrophone(true);
    m_system.answerSpeechRecognition(SystemAuthorization::denied);
    EXPECT_EQ(status(PermissionKind::microphone), PermissionStatus::notDetermined) << "not before the loop runs";
    QCoreApplication::processEvents();
    EXPECT_EQ(status(PermissionKind::microphone), PermissionStatus::granted);
    EXPECT_EQ(status(PermissionKind::speechRecognition), PermissionStatus::denied);

    m_system = SimulatedSystemPermissions();
    manager().request(PermissionKind::microphone);
    m_manager.reset();
    m_system.answerMicrophone(true);
    QCoreApplication::processEvents();  // must not touch the ended manager
}

TEST_F(PermissionsManagerTest, AutomationProbeAddressesTheRunningMusicApplications) {
    m_system.running = {music, spotify};
    m_probes.byApplication = {{QStringLiteral("Spotify"), refused()}, {QStringLiteral("Music"), clean()}};
    manager().request(PermissionKind::automation);
    QCoreApplication::processEvents();
    EXPECT_EQ(status(PermissionKind::automation), PermissionStatus::denied);
    EXPECT_EQ(m_probes.asked, QStringList{QStringLiteral("Spotify")});
    EXPECT_TRUE(m_system.openedAddresses.isEmpty());

    // A refresh leaves what the probe found.
    manager().refresh();
    EXPECT_EQ(status(PermissionKind::automation), PermissionStatus::denied);
}

TEST_F(PermissionsManagerTest, OnlyTheLatestAutomationProbeIsStored) {
    m_system.running = {spotify};
    m_probes.answers = {{refused(), 5s}, {clean(), 1s}};
    manager().request(PermissionKind::automation);
    manager().request(PermissionKind::automation);
    m_clock.advance(10s);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_probes.asked.size(), 2);
    EXPECT_EQ(status(PermissionKind::automation), PermissionStatus::granted);
}

TEST_F(PermissionsManagerTest, PrimingAsksOncePerInstallButProbesEveryTime) {
    m_system.running = {spotify};
    m_probes.byApplication = {{QStringLiteral("Spotify"), clean()}};

    manager().primeProactivelyOncePerInstall();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_system.microphoneRequests, 1);
    EXPECT_EQ(m_system.screenCaptureRequests, 1);
    EXPECT_EQ(m_system.accessibilityPrompts, 1);
    EXPECT_EQ(m_system.speechRequests, 0);
    EXPECT_TRUE(m_system.openedAddresses.isEmpty());
    EXPECT_EQ(m_defaults.stored<bool>(PermissionsManager::didProactivelyPrimeKey), true);
    EXPECT_EQ(m_probes.asked.size(), 1);
    EXPECT_TRUE(manager().isGranted(PermissionKind::automation));

    manager().primeProactivelyOncePerInstall();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_system.microphoneRequests, 1);
    EXPECT_EQ(m_system.screenCaptureRequests, 1);
    EXPECT_EQ(m_system.accessibilityPrompts, 1);
    EXPECT_EQ(m_probes.asked.size(), 2);

    // Forgetting the flag primes again; a microphone refused since the last
    // refresh opens its pane.
    m_defaults.removeObject(PermissionsManager::didProactivelyPrimeKey);
    m_system.microphone = SystemAuthorization::denied;
    manager().primeProactivelyOncePerInstall();
    EXPECT_EQ(m_system.openedAddresses, QStringList{sound});
}

TEST_F(PermissionsManagerTest, OnePollLoopRefreshesEveryInterval) {
    manager().stopPolling();
    EXPECT_FALSE(manager().isPolling());
    const int start = m_system.microphoneQueries;

    manager().startPolling();
    manager().startPolling();
    QCoreApplication::processEvents();
    // The replaced loop refreshes once more as it ends.
    EXPECT_EQ(m_system.microphoneQueries, start + 1);

    m_clock.advance(1499ms);
    EXPECT_EQ(m_system.microphoneQueries, start + 1);
    m_system.microphone = SystemAuthorization::authorized;
    m_clock.advance(1ms);
    EXPECT_EQ(m_system.microphoneQueries, start + 2);
    EXPECT_TRUE(manager().isGranted(PermissionKind::microphone));
    m_clock.advance(1500ms);
    EXPECT_EQ(m_system.microphoneQueries, start + 3);

    manager().stopPolling();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_system.microphoneQueries, start + 4);
    m_clock.advance(10s);
    EXPECT_EQ(m_system.microphoneQueries, start + 4);
    EXPECT_EQ(m_clock.pendingTimers(), 0u);
}

TEST_F(PermissionsManagerTest, EndingTheManagerEndsItsPollLoop) {
    manager().startPolling();
    const int queries = m_system.microphoneQueries;
    m_manager.reset();
    QCoreApplication::processEvents();
    m_clock.advance(5s);
    EXPECT_EQ(m_system.microphoneQueries, queries);
    EXPECT_EQ(m_clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace qm::permissionsmanagertests
