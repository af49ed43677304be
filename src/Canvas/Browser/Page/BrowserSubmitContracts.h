#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include "Canvas/Browser/Policy/BrowserAutomationResultContract.h"

namespace qm {

class BrowserNodeModel;
class Clock;

// The proofs that a field submission or a bound search reached its page: each waits, every
// 50 ms, for exactly the navigation after the source generation to commit where its rule
// allows, confirms a proof 250 ms later, and ends at once when a later navigation starts or
// the expected one ended without committing. Never fails: "succeeded" or "uncertain".
// Keeps no state; main thread only.
class BrowserSubmitContracts {
public:
    BrowserSubmitContracts(QPointer<BrowserNodeModel> model, Clock& clock)
        : m_model(std::move(model)), m_clock(&clock) {}

    // Up to 120 looks (about 6 s): the page carries the verified value in its address.
    QCoro::Task<BrowserAutomationResultContract> fieldSubmitNavigation(QString payload, QString sourceURL,
                                                                       quint64 sourceGeneration);
    // Up to 50 looks (about 2.5 s): the page keeps every requested query item.
    QCoro::Task<BrowserAutomationResultContract> boundSearchNavigation(QString requestedURL, quint64 sourceGeneration);

    // The card's state when a proof ended, for the result it is applied to: the generations
    // (the committed one as the largest generation when none committed), the decision's
    // "allowed", whether the page shown is the committed one, and loading.
    static void insertVerification(QJsonObject& result, const BrowserNodeModel* model, qint64 sourceGeneration);

private:
    QPointer<BrowserNodeModel> m_model;
    Clock* m_clock;
};

}  // namespace qm
