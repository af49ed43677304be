#pragma once

#include <optional>
#include <stop_token>
#include <utility>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/QuestionRequest.h"

// The frame the plain text questions share: ask the text model once, then read
// the answer. Main thread.
namespace qm::QuestionAsking {

// Asks `request` and reads the answer with `read`; none when no answer came back.
template <typename Read>
auto askAndRead(CognitionService& service, QString apiKey, QuestionRequest request, Read read, std::stop_token stop)
    -> QCoro::Task<decltype(read(std::declval<const QJsonObject&>()))> {
    auto asking = service.askTextModel(std::move(apiKey), std::move(request), stop);
    const CognitionService::Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    co_return read(*asked.answer);
}

}  // namespace qm::QuestionAsking
