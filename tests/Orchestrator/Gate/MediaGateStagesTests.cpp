#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"

namespace qm::mediagatestagestests {
namespace {

using namespace std::chrono_literals;
using SpotifyMediaKindPolicy::RequestedKind;

struct Played {
    QJsonObject args;
    ToolExecutionContext context;
};

// One gate over a real ledger file and the manual clock, its player recording what reaches
// it. Each starts with no media request authorised.
struct Gate {
    Gate() {
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        if (opened) ledger = std::move(*opened);
        ToolRouter::Services services;
        services.clock = &clock;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        gate.voiceActionTraces = &traces;
        gate.hooks.authorizationDenial = [this](ToolName, const QJsonObject&, const GateBindings&,
                                                const ToolExecutionContext&) { return denial; };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        for (const ToolName tool : {ToolName::playOnSpotify, ToolName::playMedia})
            orchestrator->router().setHandler(
                tool, [this](QJsonObject args, ToolExecutionContext context, EffectCancellationTokenPtr) {
                    played.append({args, context});
                    return ready(ToolResults::succeeded(true));
                });
    }
    ~Gate() {
        orchestrator.reset();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    static QCoro::Task<QJsonObject> ready(QJsonObject result) { co_return result; }

    QJsonObject execute(const QString& name, const QJsonObject& args, const ToolExecutionContext& context) {
        return QCoro::waitFor(orchestrator->execute(name, args, context));
    }
    QJsonObject executeAdmitted(const QString& name, const QJsonObject& args, const ToolExecutionContext& context) {
        return QCoro::waitFor(orchestrator->executeAdmitted(name, args, context));
    }

    QTemporaryDir folder;
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    TelemetryStore telemetry{clock, Analytics::Services{defaults, nullptr}};
    VoiceActionTraceStore traces{clock};
    std::unique_ptr<ActionLedger> ledger;
    std::optional<QString> denial;
    std::unique_ptr<Orchestrator> orchestrator;
    QList<Played> played;
};

ToolExecutionContext turn(quint64 epoch, const QString& callID, const QString& words,
                          ToolSemanticAuthority authority = ToolSemanticAuthority::trustedFinalGeminiPlan) {
    ToolExecutionContext context;
    context.userIntent = words;
    context.authorityIsFinal = true;
    context.conversationID = QStringLiteral("conversation-1");
    context.callID = callID;
    context.sessionGeneration = 1;
    context.userIntentEpoch = epoch;
    context.semanticAuthority = authority;
    return context;
}

const QJsonObject blueRiverSong{{QStringLiteral("query"), QStringLiteral("blue river")},
                                {QStringLiteral("title"), QStringLiteral("blue river")},
                                {QStringLiteral("media_kind"), QStringLiteral("song")}};

TEST(MediaGateStagesTest, APlayOnTheNextTurnWithinTwoMinutesBindsToTheRequestLastAuthorised) {
    const struct {
        const char* name;
        quint64 epoch;
        Nanoseconds at;
        bool withKind;
        ToolSemanticAuthority authority;
        QString words;
        // The wall clock moved meanwhile, which the window never reads.
        std::chrono::hours wallShift;
        bool binds;
    } cases[] = {
        {"next turn at 219", 8, 219s, true, ToolSemanticAuthority::trustedFinalGeminiPlan, "play that again", 0h, true},
        {"next turn at 221", 8, 221s, true, ToolSemanticAuthority::trustedFinalGeminiPlan, "play that again", 0h,
         false},
        {"two turns on", 9, 219s, true, ToolSemanticAuthority::trustedFinalGeminiPlan, "play that again", 0h, false},
        {"no media kind", 8, 219s, false, ToolSemanticAuthority::trustedFinalGeminiPlan, "play that again", 0h, false},
        {"wall clock a day back", 8, 219s, true, ToolSemanticAuthority::trustedFinalGeminiPlan, "play that again", -24h,
         true},
        {"wall clock a day on", 8, 219s, true, ToolSemanticAuthority::trustedFinalGeminiPlan, "play that again", 24h,
         true},
        {"no final plan, a retry", 8, 219s, true, ToolSemanticAuthority::legacyLocalText, "try that again", 0h, true},
        {"no final plan, new words", 8, 219s, true, ToolSemanticAuthority::legacyLocalText, "play blue river", 0h,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        gate.clock.advance(99s);
        gate.execute(QStringLiteral("play_on_spotify"), blueRiverSong,
                     turn(7, QStringLiteral("call-1"), QStringLiteral("play the song blue river on spotify")));
        const std::optional<MediaIntentBinding>& stored = gate.orchestrator->lastAuthorizedMediaIntent();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->originEpoch, 7u);
        EXPECT_EQ(stored->createdAtUptime, 99.0);
        EXPECT_EQ(stored->mediaKind, RequestedKind::song);
        EXPECT_EQ(stored->service, MediaIntentBinding::Service::spotify);
        EXPECT_EQ(stored->title, QStringLiteral("blue river"));
        ASSERT_FALSE(stored->catalogIdentities.isEmpty());
        const QJsonValue storedCatalog = gate.played.first().args.value(QStringLiteral("_catalog_identities"));

        gate.clock.advance(c.at - 99s);
        gate.clock.setNow(
            gate.clock.now().addSecs(std::chrono::duration_cast<std::chrono::seconds>(c.wallShift).count()));
        QJsonObject again = blueRiverSong;
        again.insert(QStringLiteral("query"), QStringLiteral("Blue  River"));
        again.insert(QStringLiteral("title"), QStringLiteral("Blue River (live)"));
        if (!c.withKind) again.remove(QStringLiteral("media_kind"));
        gate.execute(QStringLiteral("play_on_spotify"), again,
                     turn(c.epoch, QStringLiteral("call-2"), c.words, c.authority));

        ASSERT_EQ(gate.played.size(), 2);
        const Played& retry = gate.played.last();
        EXPECT_EQ(retry.context.authorizedMediaRetry, c.binds);
        if (!c.binds) continue;
        EXPECT_EQ(retry.args.value(QStringLiteral("query")).toString(), QStringLiteral("blue river"));
        EXPECT_EQ(retry.args.value(QStringLiteral("title")).toString(), QStringLiteral("blue river"));
        EXPECT_EQ(retry.args.value(QStringLiteral("media_kind")).toString(), QStringLiteral("song"));
        // The lists of the bound request stand, whatever this turn's words read as.
        EXPECT_EQ(retry.args.value(QStringLiteral("_catalog_identities")), storedCatalog);
    }
}

TEST(MediaGateStagesTest, OnlyARequestThatPassesTheDurableBoundaryIsRemembered) {
    Gate gate;
    gate.denial = QStringLiteral("not said");
    gate.execute(QStringLiteral("play_on_spotify"), blueRiverSong,
                 turn(7, QStringLiteral("call-1"), QStringLiteral("play blue river on spotify")));
    EXPECT_FALSE(gate.orchestrator->lastAuthorizedMediaIntent().has_value());

    gate.denial.reset();
    gate.execute(QStringLiteral("play_media"), blueRiverSong,
                 turn(7, QStringLiteral("call-2"), QStringLiteral("play blue river on youtube")));
    ASSERT_TRUE(gate.orchestrator->lastAuthorizedMediaIntent().has_value());
    EXPECT_EQ(gate.orchestrator->lastAuthorizedMediaIntent()->service, MediaIntentBinding::Service::youtube);
    gate.orchestrator->clearEphemeralAuthorizationState();
    EXPECT_FALSE(gate.orchestrator->lastAuthorizedMediaIntent().has_value());
}

// The catalog identities come from the user's own words; the model's lists never stand.
TEST(MediaGateStagesTest, CatalogIdentitiesTheCallerSendsNeverReachThePlayer) {
    const ToolExecutionContext words = turn(7, QStringLiteral("call-0"), QStringLiteral("play blue river on spotify"));
    Gate reference;
    reference.execute(QStringLiteral("play_on_spotify"), blueRiverSong, words);
    ASSERT_EQ(reference.played.size(), 1);
    const QJsonObject expected = reference.played.first().args;
    ASSERT_TRUE(expected.value(QStringLiteral("_catalog_identities")).isArray());

    QJsonObject sent = blueRiverSong;
    sent.insert(QStringLiteral("_catalog_identities"), QJsonArray{QJsonObject{{QStringLiteral("title"), "evil"}}});
    sent.insert(QStringLiteral("_authoritative_catalog_identities"),
                QJsonArray{QJsonObject{{QStringLiteral("title"), "evil"}, {QStringLiteral("artist"), "mallory"}}});
    sent.insert(QStringLiteral("_catalog_whole_title"), true);
    const struct {
        const char* entry;
        bool admitted;
    } cases[] = {{"execute", false}, {"admitted", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        Gate gate;
        if (c.admitted)
            gate.executeAdmitted(QStringLiteral("play_on_spotify"), sent, words);
        else
            gate.execute(QStringLiteral("play_on_spotify"), sent, words);
        ASSERT_EQ(gate.played.size(), 1);
        EXPECT_EQ(gate.played.first().args, expected);
    }
}

}  // namespace
}  // namespace qm::mediagatestagestests
