#include <mutex>

#include <QCoreApplication>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/CaptionLine.h"
#include "Core/AppShell/VoicePhase.h"
#include "Remote/Host/RemoteConnection.h"
#include "Remote/Host/RemoteFrameLink.h"
#include "Remote/Host/RemoteServerQueue.h"
#include "Remote/Operations/RemoteVoiceLink.h"
#include "RemoteKit/Protocol/RemoteMessage.h"
#include "RemoteKit/Security/RemoteSecureChannel.h"
#include "RemoteOperationFixture.h"

namespace qm::remotevoicetests {
namespace {

using test::waitUntil;

// Keeps every frame the computer sends; called on the listener's queue.
class RecordingLink final : public RemoteFrameLink {
public:
    void sendFrame(const QByteArray& frame, std::function<void()> completion) override {
        {
            const std::lock_guard lock(m_mutex);
            m_frames.append(frame);
        }
        if (completion) completion();
    }
    void close() override {}
    int backlog() const override { return 0; }
    QList<QByteArray> take() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_frames, {});
    }

private:
    std::mutex m_mutex;
    QList<QByteArray> m_frames;
};

// One phone's connection over a real channel and the listener's real queue; the phone
// opens what arrives with its own half of the keys.
struct Phone {
    Phone(const std::shared_ptr<RemoteServerQueue>& queue, const QString& name)
        : link(std::make_shared<RecordingLink>()),
          connection(std::make_shared<RemoteConnection>(
              RemotePeerDevice{name, name, QString()}, link,
              std::make_shared<RemoteSecureChannel>(QByteArray(32, 'a'), QByteArray(32, 'b')), queue)),
          reader(QByteArray(32, 'b'), QByteArray(32, 'a')),
          m_queue(queue) {}

    // The voice events that arrived so far, in order.
    QList<RemoteVoiceEvent> events() {
        QCoreApplication::processEvents();
        m_queue->runAndWait([] {});
        for (const QByteArray& frame : link->take()) {
            const auto message = reader.openMessage(frame);
            EXPECT_TRUE(message);
            if (message && message->event() && message->event()->voice) received.append(*message->event()->voice);
        }
        return received;
    }

    std::shared_ptr<RecordingLink> link;
    std::shared_ptr<RemoteConnection> connection;
    RemoteSecureChannel reader;
    QList<RemoteVoiceEvent> received;

private:
    std::shared_ptr<RemoteServerQueue> m_queue;
};

CaptionLine line(CaptionLine::Speaker speaker, const QString& text) {
    return CaptionLine{QUuid::createUuid(), speaker, text};
}

RemoteVoiceEvent captions(const QString& user, const QString& assistant) {
    RemoteVoiceEvent event;
    event.userText = user;
    event.assistantText = assistant;
    return event;
}

class RemoteVoiceTest : public test::RemoteOperationTest {
protected:
    void SetUp() override {
        RemoteOperationTest::SetUp();
        voice = std::make_unique<RemoteVoiceLink>(*bridgeServices);
    }
    void TearDown() override {
        voice.reset();
        RemoteOperationTest::TearDown();
    }

    std::shared_ptr<RemoteServerQueue> queue = std::make_shared<RemoteServerQueue>();
    std::unique_ptr<RemoteVoiceLink> voice;
};

TEST_F(RemoteVoiceTest, ARefusedStartAnswersTheVoiceSessionsTextAndOnlyCountsTheGeneration) {
    Phone phone(queue, QStringLiteral("p1"));
    const RemoteResponse answer = voice->startRemoteVoice(phone.connection, 4);
    EXPECT_EQ(answer,
              RemoteResponse::failure(4, QStringLiteral("Finish setting up Quillmere on your computer first.")));
    EXPECT_EQ(voice->voiceGeneration(), 1);
    EXPECT_EQ(voice->voiceConnection(), nullptr);
    EXPECT_FALSE(voice->isForwarding());
    EXPECT_TRUE(phone.events().isEmpty());
}

TEST_F(RemoteVoiceTest, TheAskingPhoneHearsCaptionChangesOnceAndNoPhases) {
    Phone asking(queue, QStringLiteral("p1"));
    voice->setAskConnection(asking.connection);
    voice->startVoiceForwarding();
    voice->startVoiceForwarding();
    AppState& state = app->state();
    // The current captions are empty and the phase is off: nothing to say yet.
    EXPECT_TRUE(asking.events().isEmpty());

    state.setCaptions({line(CaptionLine::Speaker::user, QStringLiteral("what time")),
                       line(CaptionLine::Speaker::tandrel, QStringLiteral("It's noon."))});
    EXPECT_EQ(asking.events(), QList{captions(QStringLiteral("what time"), QStringLiteral("It's noon."))});

    // An earlier line changed; the last of each speaker did not.
    state.setCaptions({line(CaptionLine::Speaker::user, QStringLiteral("hello")),
                       line(CaptionLine::Speaker::user, QStringLiteral("what time")),
                       line(CaptionLine::Speaker::tandrel, QStringLiteral("It's noon."))});
    state.setVoicePhase(VoicePhase::listening());
    EXPECT_EQ(asking.events().size(), 1);

    state.setCaptions({line(CaptionLine::Speaker::user, QStringLiteral("thanks"))});
    EXPECT_EQ(asking.events().last(), captions(QStringLiteral("thanks"), QString()));

    // Its connection closed: the forwarding ends with it.
    voice->connectionClosed(*asking.connection);
    EXPECT_EQ(voice->askConnection(), nullptr);
    EXPECT_FALSE(voice->isForwarding());
    state.setCaptions({line(CaptionLine::Speaker::user, QStringLiteral("again"))});
    EXPECT_EQ(asking.events().size(), 2);
}

TEST_F(RemoteVoiceTest, AChangeQueuedBeforeTheForwardingStoppedIsDropped) {
    Phone asking(queue, QStringLiteral("p1"));
    voice->setAskConnection(asking.connection);
    voice->startVoiceForwarding();
    app->state().setCaptions({line(CaptionLine::Speaker::user, QStringLiteral("late"))});
    voice->stop();
    EXPECT_TRUE(asking.events().isEmpty());
    EXPECT_EQ(voice->askConnection(), nullptr);
}

}  // namespace
}  // namespace qm::remotevoicetests
