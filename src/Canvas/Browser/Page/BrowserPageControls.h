#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class BrowserLinkClicks;
class BrowserNodeModel;
class Clock;

// The page's own controls, named by the user's words and bound beforehand: a control clicked
// by its text, and the page's video and audio paused, played or muted. A bound link is never
// clicked in the page: its destination is checked and loaded as the card's own navigation.
// Each action reports only what a reading of the page proves. Keeps no state on the card
// side; main thread only.
class BrowserPageControls {
public:
    BrowserPageControls(QPointer<BrowserNodeModel> model, BrowserLinkClicks& clicks, Clock& clock)
        : m_model(std::move(model)), m_clicks(&clicks), m_clock(&clock) {}

    // Spends the click binding under `domToken` on the bound page and activates its element:
    // a link with `expectedHref` by an independent navigation to it, any other control by a
    // script click; then waits for the click's navigation contract.
    QCoro::Task<QJsonObject> clickByText(QString expectedURL, qint64 generation, QString domToken,
                                         std::optional<QString> expectedHref, EffectCancellationTokenPtr token);
    // Pauses, plays, resumes, restarts, mutes, unmutes or toggles every loaded video and audio
    // element of the bound page and reads the state back until it holds. A toggle reads the
    // state first and becomes a pause when anything plays, else a play.
    QCoro::Task<QJsonObject> pageMedia(QString action, QString expectedURL, qint64 generation,
                                       EffectCancellationTokenPtr token);

    // The script that spends the click binding and clicks (or leaves to the card) its element.
    static QString clickScript(const QString& expectedURL, const QString& domToken, const QString& expectedHref);
    // The media command for a lower-cased action, and the script that reads the media state back.
    static QString mediaCommandScript(const QString& expectedURL, const QString& action);
    static QString mediaReadBackScript();
    // The player reinforcement of the video site, run in the page's own world where its player lives.
    static QString youtubeReinforcementScript(const QString& expectedURL, bool pause);

private:
    QCoro::Task<QJsonObject> settleMedia(QString action, QString expectedURL, qint64 generation,
                                         EffectCancellationTokenPtr token, QJsonObject commanded);
    QCoro::Task<void> reinforceMedia(QString action, QString expectedURL);

    QPointer<BrowserNodeModel> m_model;
    BrowserLinkClicks* m_clicks;
    Clock* m_clock;
};

}  // namespace qm
