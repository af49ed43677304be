#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class BrowserEngine;
class BrowserNodeModel;

// How the card runs its short page scripts and turns their one JSON answer into a tool
// result. Every value from outside enters a script only through `BrowserNodeModel::jsonString`.
// Keeps no state; main thread only.
class BrowserScriptBridge {
public:
    explicit BrowserScriptBridge(QPointer<BrowserNodeModel> model) : m_model(std::move(model)) {}

    // Runs `script` and reads its answer ({"ok", "boundURL", "error", "effect_started"} plus
    // the operation's own keys) into a result. `failure` begins the note when no answer can
    // be read; the address and generation are the page the action was bound to. With no
    // `world` the script runs in the page's own world. `onEnqueue` runs once, right before
    // the script is handed to the engine, inside the token's perform-if-active section.
    QCoro::Task<QJsonObject> runJSON(QString script, QString failure, std::optional<QString> expectedBoundURL,
                                     std::optional<qint64> expectedGeneration, std::optional<quint32> world,
                                     EffectCancellationTokenPtr token, std::function<void()> onEnqueue = {});
    // `runJSON` in the automation world for the user's own action on the bound page: as the
    // script is handed over, a video the card was playing for a request stops owning the page.
    QCoro::Task<QJsonObject> runUserAction(QString script, QString failure, QString expectedBoundURL,
                                           qint64 expectedGeneration, EffectCancellationTokenPtr token);
    // Runs `script` in the automation world; its answer object, or none when it threw, did
    // not answer a JSON object, or answered with an "error" key. The caller checks the page.
    QCoro::Task<std::optional<QJsonObject>> runIsolatedJSON(QString script);

    // Evaluates `script` in `world` of the main frame; none when it threw, could not run,
    // or the engine went away first.
    static QCoro::Task<std::optional<QVariant>> evaluate(BrowserEngine* engine, QString script, quint32 world);
    // The JSON object a script answered as text; none for anything else.
    static std::optional<QJsonObject> answerObject(const std::optional<QVariant>& value);

private:
    QPointer<BrowserNodeModel> m_model;
};

}  // namespace qm
