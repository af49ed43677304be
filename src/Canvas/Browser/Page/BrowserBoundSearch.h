#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class BrowserNodeModel;
class Clock;

// A search typed into a bound search field, sent without the page's own form machinery: the
// page confirms the bound field still belongs to the same form (its token is spent), the card
// builds the one same-origin GET request itself, loads it as its own navigation and proves
// where it settled. Keeps no state; main thread only.
class BrowserBoundSearch {
public:
    BrowserBoundSearch(QPointer<BrowserNodeModel> model, Clock& clock) : m_model(std::move(model)), m_clock(&clock) {}

    // The result with the bound-search proof applied, or a refusal ({"error", "status": "failed"}).
    QCoro::Task<QJsonObject> navigate(QString text, QString expectedURL, qint64 generation, QString domToken,
                                      QString expectedFieldName, QString expectedFormAction, QString expectedFormMethod,
                                      EffectCancellationTokenPtr token);

    // The page-side check that the field bound under `domToken` still has its name and form.
    static QString checkScript(const QString& expectedURL, const QString& domToken, const QString& fieldName,
                               const QString& formAction, const QString& formMethod);

private:
    QPointer<BrowserNodeModel> m_model;
    Clock* m_clock;
};

}  // namespace qm
