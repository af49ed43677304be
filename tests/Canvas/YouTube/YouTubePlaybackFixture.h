#pragma once

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "Canvas/Browser/Card/BrowserCardFixture.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/YouTube/YouTubePlayback.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

namespace qm::test {

inline QString youtubeWatch(const QString& id) {
    return QStringLiteral("https://") + YouTubePlaybackPolicy::canonicalHost() + QStringLiteral("/watch?v=") + id;
}

inline QJsonObject youtubeResult(const QString& title, const QString& href, const QString& channel) {
    return QJsonObject{{QStringLiteral("title"), title},
                       {QStringLiteral("href"), href},
                       {QStringLiteral("channel"), channel},
                       {QStringLiteral("visible"), true}};
}

// The video site as the scripted engine plays it: a results page answering `results`, and a
// watch page whose player holds `playerVideoID` and whose main video plays while `playing`,
// its position moving with the manual clock.
struct ScriptedYouTubeSite {
    QJsonArray results;
    std::optional<bool> selectAnswer = true;
    QString playerVideoID;
    QString watchTitle;
    bool playing = true;
    bool ad = false;
    bool pausedByPauseScript = false;
    // Where the selection script sent the page, for the test to load.
    std::optional<QString> assigned;
    int starts = 0;
    int reasserts = 0;
    int pauses = 0;
    Nanoseconds playingSince{0};
    double positionAtStart = 0;

    double position(const ManualClock& clock) const {
        if (!playing) return positionAtStart;
        return positionAtStart + std::chrono::duration<double>(clock.uptime() - playingSince).count();
    }

    std::optional<QVariant> answer(const QString& script, const ManualClock& clock, const QString& location) {
        const auto text = [](const QJsonValue& value) {
            return value.isArray() ? QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact))
                                   : QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        };
        if (script.contains(QStringLiteral("location.assign(canonicalHref)"))) {
            const qsizetype at = script.lastIndexOf(QStringLiteral(", \"https://"));
            if (selectAnswer == true && at > 0) {
                const QString tail = script.mid(at + 3);
                assigned = tail.left(tail.indexOf(u'"'));
            }
            return selectAnswer ? std::optional<QVariant>(*selectAnswer) : std::nullopt;
        }
        if (script.contains(QStringLiteral("JSON.stringify(items)"))) return QVariant(text(results));
        if (script.contains(QStringLiteral("all_paused"))) {
            ++pauses;
            pausedByPauseScript = true;
            return QVariant(text(QJsonObject{{QStringLiteral("matched"), true},
                                             {QStringLiteral("affected"), 1},
                                             {QStringLiteral("all_paused"), true}}));
        }
        if (script.contains(QStringLiteral("const expectedURL"))) {
            ++starts;
            if (!playing) {
                playing = true;
                playingSince = clock.uptime();
            }
            return QVariant(text(QJsonObject{{QStringLiteral("usedYouTubePlayer"), true}}));
        }
        if (script.contains(QStringLiteral("player.playVideo();\n      return true;"))) {
            ++reasserts;
            return QVariant(true);
        }
        if (script.contains(QStringLiteral("videoID:"))) {
            return QVariant(text(QJsonObject{{QStringLiteral("videoID"), playerVideoID}}));
        }
        if (script.contains(QStringLiteral("playbackPosition"))) {
            return QVariant(text(QJsonObject{{QStringLiteral("active"), playing && !pausedByPauseScript},
                                             {QStringLiteral("ad"), ad},
                                             {QStringLiteral("offline"), false},
                                             {QStringLiteral("playbackPosition"), position(clock)},
                                             {QStringLiteral("mediaSource"), QStringLiteral("blob:media")},
                                             {QStringLiteral("title"), watchTitle},
                                             {QStringLiteral("url"), location}}));
        }
        return QVariant();
    }
};

// A card over the scripted engine that may play media, the scripted site answering its scripts.
class YouTubePlaybackTest : public BrowserCardTest {
protected:
    void SetUp() override {
        BrowserCardTest::SetUp();
        resolver.answers.insert(YouTubePlaybackPolicy::canonicalHost(), {{QByteArray("\xC6\x33\x63\x07", 4)}, {}});
        auto made = std::make_unique<ScriptedBrowserEngine>();
        engine = made.get();
        card = std::make_shared<BrowserNodeModel>(std::move(made), std::nullopt, true, true, clock);
        engine->answerScript = [this](const QString& script, quint32) {
            return site.answer(script, clock, engine->url().toString(QUrl::FullyEncoded));
        };
    }

    // Every wait of the card's playback ends once the card is gone and its clock moved on.
    void TearDown() override {
        card.reset();
        for (int step = 0; step < 8; ++step) {
            clock.advance(std::chrono::seconds(5));
            settle();
        }
        BrowserCardTest::TearDown();
    }

    // Spins the event loop until `done`, moving the clock on in 50 ms steps only when nothing
    // else is left to run.
    template <typename Done>
    void pumpUntil(Done done, int steps = 2000) {
        for (int step = 0; step < steps && !done(); ++step) {
            settle();
            if (done()) return;
            settle();
            if (!done()) clock.advance(std::chrono::milliseconds(50));
        }
    }
    void pumpFor(Nanoseconds duration) {
        const Nanoseconds until = clock.uptime() + duration;
        while (clock.uptime() < until) {
            settle();
            clock.advance(std::min<Nanoseconds>(std::chrono::milliseconds(50), until - clock.uptime()));
        }
        settle();
    }

    // Waits for a task without moving the clock unless the task itself sleeps.
    template <typename T>
    T await(QCoro::Task<T> task) {
        std::optional<T> result;
        auto waiting = [&]() -> QCoro::Task<> { result = co_await task; };
        auto running = waiting();
        // Destination checks answer from a worker thread: real time, not the clock's.
        for (int round = 0; round < 400 && !result; ++round) {
            for (int spin = 0; spin < 200 && !result; ++spin) {
                settle();
                if (!result) QThread::usleep(250);
            }
            if (!result) clock.advance(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(result.has_value());
        return result.value_or(T{});
    }

    QJsonObject verify(const QUuid& id, const QString& query) { return await(card->verifyYouTubePlayback(id, query)); }

    // The engine loads the page the card asked for last, judged by the card.
    void loadRequested(const QString& title) {
        ASSERT_FALSE(engine->loads.isEmpty());
        loadThrough(engine->loads.last(), false);
        engine->setTitle(title);
        engine->finish();
    }
    // The page follows the selection script to the address it assigned.
    void followSelection(const QString& title) {
        ASSERT_TRUE(site.assigned.has_value());
        loadThrough(QUrl(*site.assigned), false);
        engine->setTitle(title);
        engine->finish();
        site.playingSince = clock.uptime();
    }

    ScriptedYouTubeSite site;
};

}  // namespace qm::test
