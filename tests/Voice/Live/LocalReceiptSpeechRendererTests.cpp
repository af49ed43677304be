// Spoken receipts rendered by a Live session of their own against the fake Live
// server, which says what it is asked to say unless the test scripts otherwise.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "Foundation/Runtime/ManualClock.h"
#include "Support/FakeLiveServer.h"
#include "Support/TestSupport.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Live/ReceiptLanguageCatalog.h"

using namespace std::chrono_literals;

namespace qm::localreceiptspeechrenderertests {
namespace {

class LocalReceiptSpeechRendererTest : public ::testing::Test {
protected:
    LocalReceiptSpeechRendererTest() : server(identity), trust(identity.certificate) {
        server.onFrame = [this](test::FakeLiveServer& live, int, const QJsonObject& frame) {
            const QString text =
                frame.value(QStringLiteral("realtimeInput")).toObject().value(QStringLiteral("text")).toString();
            if (!text.startsWith(QStringLiteral("Say exactly: "))) return;
            const QString words = text.mid(13);
            asked.append(words);
            if (silent) return;
            const QString said = mismatch ? words + QStringLiteral(" now") : words;
            QJsonObject content{{QStringLiteral("turnComplete"), true}};
            if (!withoutTranscript)
                content.insert(QStringLiteral("outputTranscription"),
                               QJsonObject{{QStringLiteral("text"), said.toUpper() + QStringLiteral("!")}});
            if (!withoutAudio)
                content.insert(
                    QStringLiteral("modelTurn"),
                    QJsonObject{
                        {QStringLiteral("parts"),
                         QJsonArray{QJsonObject{
                             {QStringLiteral("inlineData"),
                              QJsonObject{{QStringLiteral("mimeType"), QStringLiteral("audio/pcm;rate=24000")},
                                          {QStringLiteral("data"),
                                           QString::fromLatin1(QByteArray(audioBytes, '\x22').toBase64())}}}}}}});
            live.send(QJsonObject{{QStringLiteral("serverContent"), content}});
        };
        renderer = std::make_unique<LocalReceiptSpeechRenderer>(
            GeminiLiveClient::create(clock, GenerativeLanguageEndpoint{QUrl(server.baseUrl())}), clock);
    }

    void TearDown() override {
        renderer.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Prepares and lets the first four English receipts render ahead of time.
    void prepareAndWarm() {
        renderer->prepare(
            {QStringLiteral("AIzaTEST"), QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon")});
        ASSERT_TRUE(test::waitUntil([&] { return asked.size() == 4 && !renderer->requestInProgress(); }));
        // Each request ran in a session of its own; the next one is set up already.
        ASSERT_TRUE(test::waitUntil([&] { return server.connections().size() == 5u && renderer->sessionReady(); }));
    }

    struct Outcome {
        std::optional<bool> verified;
        QByteArray audio;
    };
    // Renders and waits for the completion.
    Outcome renderNow(const QString& text) {
        auto outcome = std::make_shared<Outcome>();
        renderer->render(
            text, [outcome](const QByteArray& audio) { outcome->audio += audio; },
            [outcome](bool verified) { outcome->verified = verified; });
        test::waitUntil([&] { return outcome->verified.has_value(); }, 5s);
        return *outcome;
    }

    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeLiveServer server;
    test::ScopedTrust trust;
    ManualClock clock;
    std::unique_ptr<LocalReceiptSpeechRenderer> renderer;
    QStringList asked;
    bool silent = false;
    bool mismatch = false;
    bool withoutTranscript = false;
    bool withoutAudio = false;
    int audioBytes = 4800;
};

TEST_F(LocalReceiptSpeechRendererTest, TheFirstFourReceiptsWarmAtOnceTheRestTwentySecondsApartEachInAFreshSession) {
    prepareAndWarm();
    EXPECT_EQ(asked, ReceiptLanguageCatalog::warmOrder().mid(0, 4));
    const QJsonObject setup = QJsonDocument::fromJson(server.connections().front()->frames.front())
                                  .object()
                                  .value(QStringLiteral("setup"))
                                  .toObject();
    EXPECT_TRUE(QJsonDocument(setup).toJson().contains(LocalReceiptSpeechRenderer::systemPrompt));
    EXPECT_EQ(renderer->warmQueue().size(), 9);
    EXPECT_EQ(renderer->eagerPhrases().size(), 4);

    // A cached receipt plays at once, without a round trip.
    const Outcome cached = renderNow(QStringLiteral("  Agent prompt delivered\n"));
    EXPECT_EQ(cached.verified, true);
    EXPECT_EQ(cached.audio.size(), 4800);
    EXPECT_EQ(asked.size(), 4);

    clock.advance(19s);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(asked.size(), 4);
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return asked.size() == 5; }));
    EXPECT_EQ(asked.back(), ReceiptLanguageCatalog::warmOrder().at(4));

    // Preparing again with the same configuration queues nothing twice.
    ASSERT_TRUE(test::waitUntil([&] { return !renderer->requestInProgress(); }));
    renderer->prepare(
        {QStringLiteral("AIzaTEST"), QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon")});
    EXPECT_EQ(renderer->warmQueue().size(), 8);
}

TEST_F(LocalReceiptSpeechRendererTest, OnlyAudioWhoseTranscriptSaysTheWordsIsPlayedOrKept) {
    prepareAndWarm();
    struct Case {
        const char* name;
        bool mismatch, withoutTranscript, withoutAudio;
        int audioBytes;
        bool verified;
    };
    const Case cases[] = {
        {"same words, other case and punctuation", false, false, false, 4800, true},
        {"an extra word", true, false, false, 4800, false},
        {"no transcript", false, true, false, 4800, false},
        {"no audio", false, false, true, 4800, false},
        {"longer than a receipt may be", false, false, false, 720'002, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        mismatch = c.mismatch;
        withoutTranscript = c.withoutTranscript;
        withoutAudio = c.withoutAudio;
        audioBytes = c.audioBytes;
        const QString text = QStringLiteral("Receipt number %1 is ready").arg(++n);
        const Outcome outcome = renderNow(text);
        EXPECT_EQ(outcome.verified, c.verified) << c.name;
        EXPECT_EQ(outcome.audio.isEmpty(), !c.verified) << c.name;
        EXPECT_EQ(renderer->cache().audio(text).has_value(), c.verified) << c.name;
    }
}

TEST_F(LocalReceiptSpeechRendererTest, ARequestThatIsNeverAnsweredFailsAfterEightSecondsAndASupersededOneSaysNothing) {
    prepareAndWarm();
    silent = true;
    std::optional<bool> first;
    renderer->render(QStringLiteral("Workspace renamed"), {}, [&](bool verified) { first = verified; });
    ASSERT_TRUE(test::waitUntil([&] { return asked.contains(QStringLiteral("Workspace renamed")); }));
    std::optional<bool> second;
    renderer->render(QStringLiteral("Workspace pinned"), {}, [&](bool verified) { second = verified; });
    ASSERT_TRUE(test::waitUntil([&] { return asked.contains(QStringLiteral("Workspace pinned")); }));
    clock.advance(7900ms);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(second.has_value());
    clock.advance(100ms);
    EXPECT_EQ(second, false);
    EXPECT_FALSE(first.has_value());
}

TEST_F(LocalReceiptSpeechRendererTest, WithoutAConfigurationOrTextNothingIsAskedAndAResetForgetsTheCache) {
    std::optional<bool> verified;
    renderer->render(QStringLiteral("Workspace created"), {}, [&](bool v) { verified = v; });
    EXPECT_EQ(verified, false);
    prepareAndWarm();
    verified.reset();
    renderer->render(QStringLiteral("   "), {}, [&](bool v) { verified = v; });
    EXPECT_EQ(verified, false);
    ASSERT_TRUE(renderer->cache().audio(QStringLiteral("Agent prompt delivered")).has_value());
    renderer->reset();
    EXPECT_FALSE(renderer->configuration().has_value());
    EXPECT_FALSE(renderer->cache().audio(QStringLiteral("Agent prompt delivered")).has_value());
    EXPECT_TRUE(renderer->warmQueue().isEmpty());
}

TEST_F(LocalReceiptSpeechRendererTest, AskingForThePhraseBeingWarmedTakesItOverAnyOtherPutsItBackFirst) {
    silent = true;
    renderer->prepare(
        {QStringLiteral("AIzaTEST"), QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon")});
    ASSERT_TRUE(test::waitUntil([&] { return asked.size() == 1; }));
    EXPECT_TRUE(renderer->renderingWarmPhrase());
    std::optional<bool> taken;
    renderer->render(QStringLiteral("Agent prompt delivered"), {}, [&](bool verified) { taken = verified; });
    EXPECT_FALSE(renderer->renderingWarmPhrase());
    EXPECT_TRUE(renderer->requestInProgress());
    clock.advance(8s);
    EXPECT_EQ(taken, false);  // the caller hears how the taken-over request ended
    EXPECT_EQ(asked.size(), 1);

    ASSERT_TRUE(test::waitUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked.back(), QStringLiteral("Terminal panel opened"));
    renderer->render(QStringLiteral("Workspace renamed"), {}, {});
    EXPECT_FALSE(renderer->renderingWarmPhrase());
    ASSERT_FALSE(renderer->warmQueue().isEmpty());
    EXPECT_EQ(renderer->warmQueue().front(), QStringLiteral("Terminal panel opened"));
}

TEST(ReceiptAudioCacheTest, TheLeastRecentlyPlayedReceiptsAreEvictedUntilANewOneFits) {
    ReceiptAudioCache cache(1000);
    cache.insert(QByteArray(400, 'a'), QStringLiteral("a"));
    cache.insert(QByteArray(400, 'b'), QStringLiteral("b"));
    ASSERT_TRUE(cache.audio(QStringLiteral("a")).has_value());  // a is now the most recent
    cache.insert(QByteArray(400, 'c'), QStringLiteral("c"));
    EXPECT_EQ(cache.order(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(cache.bytes(), 800);
    cache.insert(QByteArray(), QStringLiteral("empty"));
    cache.insert(QByteArray(ReceiptAudioCache::maximumEntryBytes + 1, 'x'), QStringLiteral("huge"));
    EXPECT_EQ(cache.bytes(), 800);
    cache.insert(QByteArray(100, 'a'), QStringLiteral("a"));
    EXPECT_EQ(cache.bytes(), 500);
}

TEST(ReceiptAudioCacheTest, TranscriptsMatchWordForWord) {
    struct Case {
        const char* expected;
        const char* actual;
        bool matches;
    };
    const Case cases[] = {
        {"Workspace created", "workspace, created!", true},
        {"Workspace created", "Workspace  created now", false},
        {"Workspace created", "created workspace", false},
        {"Tarea del agente completada", "tarea del agente completada.", true},
        {"Panneau du terminal ouvert", "Panneau du terminal ouvert", true},
        {"3 tabs closed", "three tabs closed", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceiptAudioCache::transcriptMatches(QString::fromUtf8(c.expected), QString::fromUtf8(c.actual)),
                  c.matches)
            << c.expected << " / " << c.actual;
    // Composed and decomposed accents are the same word.
    EXPECT_TRUE(ReceiptAudioCache::transcriptMatches(QStringLiteral("Espace de travail cr\u00e9\u00e9"),
                                                     QStringLiteral("espace de travail cre\u0301e\u0301")));
}

TEST(ReceiptLanguageCatalogTest, WarmPhrasesAndSpokenTexts) {
    EXPECT_EQ(ReceiptLanguageCatalog::warmPhrases(QStringLiteral("en")).front(),
              QStringLiteral("Agent prompt delivered"));
    EXPECT_EQ(ReceiptLanguageCatalog::warmPhrases(QStringLiteral("en")).back(), QStringLiteral("Workspace removed"));
    const QStringList german = ReceiptLanguageCatalog::warmPhrases(QStringLiteral("de"));
    ASSERT_EQ(german.size(), 13);
    EXPECT_EQ(german.front(), QStringLiteral("Anweisung an den Agenten \u00fcbermittelt"));
    EXPECT_EQ(german.back(), QStringLiteral("Arbeitsbereich entfernt"));
    EXPECT_TRUE(ReceiptLanguageCatalog::warmPhrases(QStringLiteral("other")).isEmpty());
    EXPECT_TRUE(ReceiptLanguageCatalog::warmPhrases(QStringLiteral("EN")).isEmpty());
    EXPECT_EQ(
        ReceiptLanguageCatalog::spokenText(QStringLiteral("Not a title"), QStringLiteral("Done"), QStringLiteral("en")),
        std::optional<QString>(QStringLiteral("Done")));
    EXPECT_EQ(ReceiptLanguageCatalog::spokenText(QStringLiteral("Workspace created"),
                                                 QStringLiteral("Workspace created"), QStringLiteral("fr")),
              std::optional<QString>(QStringLiteral("Espace de travail cr\u00e9\u00e9")));
    EXPECT_FALSE(
        ReceiptLanguageCatalog::spokenText(QStringLiteral("Not a title"), QStringLiteral("Done"), QStringLiteral("fr"))
            .has_value());
    for (const QString& language : ReceiptLanguageCatalog::languages())
        EXPECT_EQ(ReceiptLanguageCatalog::warmPhrases(language).size(), 13) << language.toStdString();
}

// A receipt names the computer, in every language, never the Mac.
TEST(ReceiptLanguageCatalogTest, ReceiptsSpeakOfTheComputer) {
    const struct {
        const char* language;
        QString spoken;
    } cases[] = {
        {"en", QStringLiteral("Computer action verified")},
        {"es", QStringLiteral("Acci\u00f3n en el ordenador verificada")},
        {"de", QStringLiteral("Aktion auf dem Computer \u00fcberpr\u00fcft")},
        {"ja",
         QStringLiteral(
             "\u30b3\u30f3\u30d4\u30e5\u30fc\u30bf\u30fc\u306e\u64cd\u4f5c\u3092\u78ba\u8a8d\u3057\u307e\u3057\u305f")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReceiptLanguageCatalog::spokenText(QStringLiteral("Computer action verified"),
                                                     QStringLiteral("Computer action verified"),
                                                     QString::fromLatin1(c.language)),
                  std::optional<QString>(c.spoken))
            << c.language;
    }
    // "Mac" in Latin, Arabic, Devanagari and Urdu script.
    const QRegularExpression mac(QStringLiteral("\\bMac\\b|\u0645\u0627\u0643|\u092e\u0948\u0915|\u0645\u06cc\u06a9"));
    EXPECT_FALSE(ReceiptLanguageCatalog::warmOrder().join(u'|').contains(mac));
    for (const QString& language : ReceiptLanguageCatalog::languages())
        EXPECT_FALSE(ReceiptLanguageCatalog::warmPhrases(language).join(u'|').contains(mac)) << language.toStdString();
}

}  // namespace
}  // namespace qm::localreceiptspeechrenderertests
