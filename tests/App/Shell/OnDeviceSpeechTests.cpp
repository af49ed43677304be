#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "App/Shell/OnDeviceSpeech.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/LoopbackModelHub.h"
#include "UI/Hud/VoiceHudViewModel.h"
#include "Voice/Speech/SpeechModelStore.h"

namespace qm::ondevicespeechtests {
namespace {

using test::LoopbackModelHub;

// The first voice session fetches the speech model while another part's hint stands (speaker
// isolation starting, as it does at that moment): the pill shows the download beside it rather
// than the other hint alone throughout, and the other hint is whole again once the model is there.
TEST(OnDeviceSpeech, TheFirstDownloadShowsItsProgressInThePillBesideAnotherHint) {
    const struct {
        const char* name;
        const char* standing;  // another part's hint, "" for none
    } cases[] = {
        {"speaker isolation starting", "Starting speaker isolation\u2026"},
        {"no other hint", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir cache;
        LoopbackModelHub hub(SpeechModelStore::modelFiles());
        const test::HubVariables variables(hub.endpoint(), cache.path());
        ManualClock clock;
        AppState state;
        InMemoryUserDefaults defaults;
        SettingsStore settings(defaults);
        VoiceHudViewModel pill(state, clock, &settings, nullptr, nullptr, {}, [](const QString&) {});
        state.setVoicePhase(VoicePhase::connecting());
        const QString standing = QString::fromUtf8(c.standing);
        state.setActivityHint(standing);
        OnDeviceSpeech speech(settings, state, [] {});
        SpeechModelStore& store = speech.models();
        ASSERT_EQ(store.state(), SpeechModelStore::State::absent);

        QStringList shown;
        QObject::connect(&pill, &VoiceHudViewModel::changed, [&] {
            if (shown.isEmpty() || shown.back() != pill.hintLine()) shown.append(pill.hintLine());
        });
        QEventLoop loop;
        QObject::connect(&store, &SpeechModelStore::changed, &loop, [&] {
            if (store.state() != SpeechModelStore::State::downloading) loop.quit();
        });
        // A bound for a broken fetch, never a wait the test counts on.
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        store.ensure();
        loop.exec();
        ASSERT_EQ(store.state(), SpeechModelStore::State::ready) << store.problem().toStdString();

        const QString prefix = standing.isEmpty() ? QString() : standing + QStringLiteral(" \u00B7 ");
        const QStringList downloads = shown.filter(prefix + QStringLiteral("Downloading the speech model\u2026 "));
        EXPECT_GE(downloads.size(), 2) << shown.join(QLatin1String(" | ")).toStdString();
        // The download's words go with it; the other part's hint stands as it set it.
        EXPECT_EQ(state.activityHint(), standing);
        EXPECT_FALSE(pill.hintLine().contains(QLatin1String("Downloading"))) << pill.hintLine().toStdString();
    }
}

}  // namespace
}  // namespace qm::ondevicespeechtests
