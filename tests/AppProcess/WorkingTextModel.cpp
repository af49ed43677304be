#include "WorkingTextModel.h"

#include <QJsonArray>

namespace qm::test {

// The words of a generation request's last part: its question.
QString questionOf(const FakeModelServer::Request& request) {
    const QJsonArray parts = request.json()
                                 .value(QLatin1String("contents"))
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value(QLatin1String("parts"))
                                 .toArray();
    return parts.last().toObject().value(QLatin1String("text")).toString();
}

std::string textModelModeName(const ::testing::TestParamInfo<TextModelMode>& tested) {
    return tested.param == TextModelMode::unavailable ? std::string("TextModelUnavailable")
                                                      : std::string("WorkingTextModel");
}

std::string textModelName(const ::testing::TestParamInfo<TextModel>& tested) {
    return tested.param == TextModel::outOfQuota ? std::string("OutOfQuotaOnDevice") : std::string("RemotePlan");
}

void answerAsWorkingTextModel(FakeModelServer& server) {
    server.handler = [](const FakeModelServer::Request& request) -> std::optional<FakeModelServer::Response> {
        // Only questions come here; anything else has no answer.
        if (request.model().isEmpty()) return FakeModelServer::Response{404, {}, {}};
        const QString question = questionOf(request);
        if (question.contains(QLatin1String("mode=deactivate")))
            return FakeModelServer::generation({{QStringLiteral("mode"), QStringLiteral("keep_active")},
                                                {QStringLiteral("confidence"), QStringLiteral("high")}});
        if (request.body.contains("aggregate_status_query"))
            return FakeModelServer::generation({{QStringLiteral("mode"), QStringLiteral("none")},
                                                {QStringLiteral("confidence"), QStringLiteral("high")}});
        return FakeModelServer::generation({});
    };
}

qsizetype textModelRequests(const FakeModelServer& server) { return qsizetype(server.requests().size()); }

}  // namespace qm::test
