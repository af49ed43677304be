#include "Platform/MediaPlayers.h"

namespace qm {

MediaPlayers::~MediaPlayers() = default;

namespace MediaControl {

namespace {

QJsonObject mediaControlRefusal(const QString& error) {
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")}, {QStringLiteral("error"), error}};
}

}  // namespace

QCoro::Task<QJsonObject> control(std::shared_ptr<MediaPlayers> players, QString action, QString service) {
    if (action != QStringLiteral("pause"))
        co_return mediaControlRefusal(QStringLiteral("Unknown media action %1.").arg(action));
    if (!service.isEmpty() && service != QStringLiteral("auto"))
        co_return mediaControlRefusal(QStringLiteral("Unknown music service %1.").arg(service));
    if (!players) co_return mediaControlRefusal(QStringLiteral("No media player can be reached on this desktop."));

    const QList<MediaPlayers::Player> running = co_await players->running();
    std::optional<MediaPlayers::Player> chosen;
    if (running.size() == 1) {
        chosen = running.front();
    } else if (running.size() > 1) {
        QList<MediaPlayers::Player> playing;
        for (const MediaPlayers::Player& player : running) {
            const std::optional<QString> state = co_await players->playbackStatus(player.id);
            if (state && state->trimmed().toLower() == QStringLiteral("playing")) playing.append(player);
        }
        if (playing.size() == 1) chosen = playing.front();
    }
    if (!chosen) {
        co_return mediaControlRefusal(
            running.isEmpty() ? QStringLiteral("No media player is running.")
                              : QStringLiteral("Several media players are running and no single active player could "
                                               "be proven. Name the player to control."));
    }

    QJsonObject result{{QStringLiteral("player"), chosen->name}, {QStringLiteral("action"), action}};
    const MediaPlayers::Answer answer = co_await players->command(chosen->id, MediaPlayers::Command::pause, {});
    if (!answer.answered) {
        // The command may still have reached the player: never a success, never "nothing happened".
        result.insert(QStringLiteral("status"), QStringLiteral("uncertain"));
        result.insert(QStringLiteral("verified"), false);
        result.insert(QStringLiteral("side_effect_may_have_started"), true);
        result.insert(QStringLiteral("note"),
                      QStringLiteral("The player did not confirm the command; it may or may not have paused."));
        co_return result;
    }
    const std::optional<QString> after = co_await players->playbackStatus(chosen->id);
    const QString state = after.value_or(QString()).trimmed().toLower();
    const bool verified = after && !state.isEmpty() && state != QStringLiteral("playing");
    result.insert(QStringLiteral("status"), verified ? QStringLiteral("succeeded") : QStringLiteral("uncertain"));
    result.insert(QStringLiteral("verified"), verified);
    result.insert(QStringLiteral("player_state"), state);
    if (!verified)
        result.insert(QStringLiteral("note"),
                      QStringLiteral("The player accepted the command, but the requested postcondition was not "
                                     "verified."));
    co_return result;
}

}  // namespace MediaControl

}  // namespace qm
