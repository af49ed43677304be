#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "App/Shell/OnDeviceLanguage.h"
#include "Cognition/OnDevice/LanguageModelStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/LoopbackModelHub.h"

namespace qm::ondevicelanguagetests {
namespace {

using test::LoopbackModelHub;

// What the user is shown as the language model comes by its first use: the pill's hints
// and the toasts, from start to end of the download.
TEST(OnDeviceLanguage, TheFirstFetchShowsItsProgressInThePillAndAToastAsItStartsAndEnds) {
    const struct {
        const char* name;
        bool damaged;
        QStringList titles;
        const char* saying;
    } cases[] = {
        {"whole",
         false,
         {"Downloading the on-device language model", "On-device language model ready"},
         "flan-t5-base now answers"},
        {"damaged",
         true,
         {"Downloading the on-device language model", "On-device language model not downloaded"},
         "checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir cache;
        LoopbackModelHub hub(LanguageModelStore::modelFiles());
        hub.damaged = c.damaged;
        const test::HubVariables variables(hub.endpoint(), cache.path());
        ManualClock clock;
        AppState state;
        InMemoryUserDefaults defaults;
        SettingsStore settings(defaults);
        ErrorCenter errors(clock);
        OnDeviceLanguage language(clock, state, settings, errors);
        LanguageModelStore& store = language.models();
        ASSERT_EQ(store.state(), LanguageModelStore::State::absent);
        EXPECT_TRUE(errors.toasts().isEmpty());

        QStringList hints;
        QObject::connect(&state, &AppState::activityHintChanged, [&] { hints.append(state.activityHint()); });
        QEventLoop loop;
        QObject::connect(&store, &LanguageModelStore::changed, &loop, [&] {
            if (store.state() != LanguageModelStore::State::downloading) loop.quit();
        });
        // A bound for a broken fetch, never a wait the test counts on.
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        store.ensure();
        loop.exec();

        QStringList titles;
        for (const Toast& toast : errors.toasts()) titles.append(toast.title);
        EXPECT_EQ(titles, c.titles);
        ASSERT_FALSE(errors.toasts().isEmpty());
        EXPECT_TRUE(errors.toasts().last().message.contains(QLatin1String(c.saying)))
            << errors.toasts().last().message.toStdString();
        ASSERT_GE(hints.size(), 2);
        EXPECT_TRUE(hints.front().startsWith(QStringLiteral("Downloading the on-device language model\u2026")));
        // The pill's hint goes with the download.
        EXPECT_EQ(state.activityHint(), QString());
    }
}

}  // namespace
}  // namespace qm::ondevicelanguagetests
