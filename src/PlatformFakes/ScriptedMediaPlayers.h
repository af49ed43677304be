#pragma once

#include <QStringList>

#include "Platform/MediaPlayers.h"

namespace qm {

// Players a test lists with the state each reports; a pause moves a player to
// "Paused" unless the test made it ignore the command. Records the players paused;
// other commands are refused.
class ScriptedMediaPlayers final : public MediaPlayers {
public:
    struct Scripted {
        Player player;
        std::optional<QString> status;
        bool acceptsPause = true;
        bool pauseTakesEffect = true;
        std::optional<Track> track;
    };

    QList<Scripted> players;
    QStringList paused;

    QCoro::Task<QList<Player>> running() override {
        QList<Player> list;
        for (const Scripted& scripted : std::as_const(players)) list.append(scripted.player);
        co_return list;
    }
    QCoro::Task<std::optional<QString>> playbackStatus(QString id) override {
        for (const Scripted& scripted : std::as_const(players))
            if (scripted.player.id == id) co_return scripted.status;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<Track>> currentTrack(QString id) override {
        for (const Scripted& scripted : std::as_const(players))
            if (scripted.player.id == id) co_return scripted.track;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<bool>> canSeek(QString) override { co_return false; }
    QCoro::Task<Answer> command(QString id, Command command, Commit commit) override {
        for (Scripted& scripted : players) {
            if (scripted.player.id != id) continue;
            if (command != Command::pause) co_return Answer{.sent = true, .error = QStringLiteral("not scripted")};
            bool allowed = true;
            if (commit) allowed = commit([] {});
            if (!allowed) co_return Answer{.cancelled = true, .error = QStringLiteral("withdrawn")};
            if (!scripted.acceptsPause) co_return Answer{.sent = true, .error = QStringLiteral("refused")};
            paused.append(id);
            if (scripted.pauseTakesEffect) scripted.status = QStringLiteral("Paused");
            co_return Answer{.sent = true, .answered = true};
        }
        co_return Answer{.error = QStringLiteral("no such player")};
    }
    QCoro::Task<Answer> setPosition(QString, QString, qint64, Commit) override {
        co_return Answer{.sent = true, .error = QStringLiteral("not scripted")};
    }
};

}  // namespace qm
