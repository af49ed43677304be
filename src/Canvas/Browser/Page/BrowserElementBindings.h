#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include "Canvas/Browser/Card/BrowserPageAutomation.h"
#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class BrowserNodeModel;
class Clock;

// The elements the user's words name on a card's page, bound for one later action: the
// page keeps each under a one-use token with the element's fingerprint (at most 32, each
// for two minutes), and an action acts only on an element whose fingerprint is unchanged.
// Also scrolls the bound page and reads its settled position back. Keeps no state on the
// card side; main thread only.
class BrowserElementBindings {
public:
    BrowserElementBindings(QPointer<BrowserNodeModel> model, Clock& clock)
        : m_model(std::move(model)), m_clock(&clock) {}

    // Exactly one visible element of the verified page for the query, kept in the page; none
    // when the page is no verified public page, changed, matches nothing or several, or the
    // page's script fails.
    QCoro::Task<std::optional<BrowserElementBinding>> bind(BrowserElementKind kind, QString query);
    // Scrolls the bound page "up", "top", "bottom" or down (any other word) at once and reads
    // its settled position back after 150 ms: "succeeded" only when it moved as asked.
    QCoro::Task<QJsonObject> scroll(QString direction, QString expectedURL, qint64 generation,
                                    EffectCancellationTokenPtr token);

    // Types `text` into the field bound under `domToken` on the bound page (the token is spent
    // whatever happens) and reads it back; with `submit`, sends its form (or Enter) once the
    // value read back and waits for the proof that the next page carries it.
    QCoro::Task<QJsonObject> fillField(QString text, bool submit, QString expectedURL, qint64 generation,
                                       QString domToken, EffectCancellationTokenPtr token);

    // The page side's element runtime, installed once per document in the automation world:
    // an expression whose value is the runtime (bindings, cleanup, consume, visible,
    // fingerprint, resolveField, resolveClick).
    static const QString& runtimeInstaller();
    // The script that binds the element for `needle` under `token` on the page at `expectedURL`.
    static QString bindingScript(const QString& expectedURL, BrowserElementKind kind, const QString& needle,
                                 const QString& token);
    // Lower-case hexadecimal SHA-256 of the fingerprint text's UTF-8 bytes.
    static QString fingerprintDigest(const QString& fingerprint);
    // The script that fills the field bound under `domToken` with `text`, and submits it when asked.
    static QString fillScript(const QString& expectedURL, const QString& domToken, const QString& text, bool submit);

private:
    QPointer<BrowserNodeModel> m_model;
    Clock* m_clock;
};

}  // namespace qm
