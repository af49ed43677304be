#pragma once

#include <QStringList>

#include "Platform/MediaPlayers.h"

namespace qm {

// Players a test lists with the state each reports; pause() moves a player to
// "Paused" unless the test made it ignore the command. Records the players paused.
class ScriptedMediaPlayers final : public MediaPlayers {
public:
    struct Scripted {
        Player player;
        std::optional<QString> status;
        bool acceptsPause = true;
        bool pauseTakesEffect = true;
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
    QCoro::Task<bool> pause(QString id) override {
        for (Scripted& scripted : players) {
            if (scripted.player.id != id) continue;
            if (!scripted.acceptsPause) co_return false;
            paused.append(id);
            if (scripted.pauseTakesEffect) scripted.status = QStringLiteral("Paused");
            co_return true;
        }
        co_return false;
    }
};

}  // namespace qm
