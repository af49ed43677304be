#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>

namespace qm {

class BrowserNodeModel;
class Clock;
class EffectCancellationToken;

// The two receipts that tell the voice model whether a card's navigation really reached a
// verified public page. They observe the card between sleeps and trust an observation only
// while the intent epoch (and, for the search, the generation) they began with still holds;
// a card removed meanwhile ends them unverified. Main thread.
namespace BrowserNavigationReceipts {

inline constexpr int receiptObservations = 240;
inline constexpr int receiptStableObservations = 8;
inline constexpr int searchAttempts = 20;

QCoro::Task<QJsonObject> directNavigation(QPointer<BrowserNodeModel> card, Clock& clock, QString requestedURL,
                                          quint64 sourceGeneration,
                                          std::shared_ptr<const EffectCancellationToken> token);
QCoro::Task<QJsonObject> searchResult(QPointer<BrowserNodeModel> card, Clock& clock, QString query,
                                      QJsonObject navigationResult,
                                      std::shared_ptr<const EffectCancellationToken> token);

// The verdict of a web search from the results page's address and its visible search box:
// proven only for the very query, once in the address and once, exactly, in the box.
QJsonObject directWebSearchContract(const QString& query, const QString& currentURL,
                                    const std::optional<QString>& visibleQuery, bool navigationVerified,
                                    bool sameNavigation);

}  // namespace BrowserNavigationReceipts

}  // namespace qm
