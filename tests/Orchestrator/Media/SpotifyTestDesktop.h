#pragma once

#include <atomic>
#include <memory>

#include <QCoro/QCoroTask>
#include <QStringList>

#include "Core/Media/SpotifyPlaybackPolicy.h"
#include "Orchestrator/Media/SpotifyAccessibility.h"
#include "Orchestrator/Media/SpotifyPlayer.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::test {

// Spotify's player as a test scripts it: a reading that a Play button of the simulated window
// changes, and pauses that take effect unless the test says otherwise.
class ScriptedSpotifyPlayer final : public SpotifyPlayer {
public:
    std::optional<SpotifyPlayerReading> reading = SpotifyPlayerReading{QStringLiteral("Stopped"), {}, {}, {}, {}};
    int pauses = 0;
    int reads = 0;

    QCoro::Task<std::optional<SpotifyPlayerReading>> read() override {
        ++reads;
        co_return reading;
    }
    QCoro::Task<bool> pause() override {
        ++pauses;
        if (reading && reading->playing()) reading->state = QStringLiteral("Paused");
        co_return reading.has_value();
    }
};

// A 22-character Spotify id made of the seed.
inline QString spotifyID(QString seed) {
    seed.removeIf([](QChar c) { return !c.isLetterOrNumber(); });
    return (seed + QString(22, u'0')).left(22);
}

// One result row of the search: a link to the item, the kind's word, its artist's link, and
// its own Play (or Pause) control, which starts the item in the scripted player.
struct SpotifyRow {
    QString title;
    QString artist;
    QString trackID;
    QString album = QStringLiteral("Album");
    bool playing = false;
    // Another song's link inside the same group, as a badly grouped card would hold.
    QString strayTrackID;
};

// Virtual time for the blocking steps: a sleep moves the uptime on at once.
struct VirtualTiming {
    std::shared_ptr<std::atomic<qint64>> now = std::make_shared<std::atomic<qint64>>(0);
    SpotifyTiming timing() const {
        auto clock = now;
        return {[clock] { return Nanoseconds(clock->load()); },
                [clock](Nanoseconds delay) { clock->fetch_add(delay.count()); }};
    }
};

inline SimulatedElement spotifyRowElement(const SpotifyRow& row, std::shared_ptr<ScriptedSpotifyPlayer> player) {
    SimulatedElement group{.role = QStringLiteral("AXGroup")};
    group.children.push_back({.role = QStringLiteral("AXLink"),
                              .title = row.title,
                              .value = QStringLiteral("https://open.spotify.com/track/") + row.trackID});
    group.children.push_back({.role = QStringLiteral("AXStaticText"), .title = QStringLiteral("Song")});
    group.children.push_back({.role = QStringLiteral("AXLink"),
                              .title = row.artist,
                              .value = QStringLiteral("https://open.spotify.com/artist/") + spotifyID(row.artist)});
    if (!row.strayTrackID.isEmpty())
        group.children.push_back({.role = QStringLiteral("AXLink"),
                                  .title = QStringLiteral("Other"),
                                  .value = QStringLiteral("https://open.spotify.com/track/") + row.strayTrackID});
    SimulatedElement button{.role = QStringLiteral("AXButton"),
                            .title = (row.playing ? QStringLiteral("Pause ") : QStringLiteral("Play ")) + row.title,
                            .pressable = true};
    button.onPress = [player, row](SimulatedDesktop&) {
        player->reading = SpotifyPlayerReading{QStringLiteral("Playing"), row.title, row.artist, row.album,
                                               QStringLiteral("https://open.spotify.com/track/") + row.trackID};
    };
    group.children.push_back(std::move(button));
    return group;
}

// Spotify as the simulated desktop shows it: a window with the search field and the rows.
inline SimulatedApplication spotifyApplication(const QList<SpotifyRow>& rows,
                                               std::shared_ptr<ScriptedSpotifyPlayer> player, bool running = true) {
    SimulatedElement content{.role = QStringLiteral("AXWindow"), .title = QStringLiteral("Spotify")};
    content.children.push_back({.role = QStringLiteral("AXComboBox"),
                                .title = QStringLiteral("What do you want to play?"),
                                .value = QString(),
                                .valueSettable = true,
                                .editable = true,
                                .frame = QRect(20, 20, 300, 30)});
    SimulatedElement results{.role = QStringLiteral("AXGroup"), .title = QStringLiteral("Results")};
    for (const SpotifyRow& row : rows) results.children.push_back(spotifyRowElement(row, player));
    content.children.push_back(std::move(results));
    SimulatedApplication spotify{.id = QStringLiteral("spotify"),
                                 .name = QStringLiteral("Spotify"),
                                 .executable = QStringLiteral("/usr/bin/spotify"),
                                 .running = running};
    spotify.windows.push_back({QStringLiteral("Spotify"), QRect(0, 0, 800, 600), true, std::move(content)});
    return spotify;
}

}  // namespace qm::test
