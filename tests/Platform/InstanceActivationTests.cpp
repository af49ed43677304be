#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <QTemporaryDir>

#include "Platform/InstanceActivation.h"
#include "Support/TestSupport.h"

namespace qm::instanceactivationtests {
namespace {

using namespace std::chrono_literals;

// A second start's request reaches the running instance as the one signal it asks for, and
// is answered; the asking side blocks, so it runs on a thread of its own while this one serves.
TEST(InstanceActivationTest, EachRequestIsTheSignalItAsksForAndIsAnswered) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath(QString::fromLatin1(InstanceActivation::kSocketName));
    auto server = std::make_unique<InstanceActivationServer>();
    ASSERT_TRUE(server->listen(socket));
    int foregrounds = 0;
    int toggles = 0;
    QObject::connect(server.get(), &InstanceActivationServer::activationRequested, server.get(),
                     [&] { ++foregrounds; });
    QObject::connect(server.get(), &InstanceActivationServer::voiceToggleRequested, server.get(), [&] { ++toggles; });

    const struct {
        const char* name;
        bool (*request)(const QString&, std::chrono::milliseconds);
        int foregrounds;
        int toggles;
    } cases[] = {
        {"voice toggle", &InstanceActivation::requestVoiceToggle, 0, 1},
        {"foreground", &InstanceActivation::requestForeground, 1, 1},
        {"voice toggle again", &InstanceActivation::requestVoiceToggle, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answered = std::async(std::launch::async, [&] { return c.request(socket, 5s); });
        ASSERT_TRUE(test::waitUntil([&] { return answered.wait_for(0s) == std::future_status::ready; }));
        EXPECT_TRUE(answered.get());
        EXPECT_TRUE(test::waitUntil([&] { return foregrounds == c.foregrounds && toggles == c.toggles; }));
    }
    // Nobody listening: nothing answers.
    server.reset();
    EXPECT_FALSE(InstanceActivation::requestVoiceToggle(socket, 200ms));
}

}  // namespace
}  // namespace qm::instanceactivationtests
