#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/FakeLiveServer.h"
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/GeminiValidationError.h"

namespace qm::test {

// The real key check against the fake model list and the fake Live service: the spoken
// probe hears "Ready." and `liveModel`, the one model listed, passes. The voices the
// checks asked for are kept in `voices`.
class LiveKeyCheckServers {
public:
    using KeyCheck = std::function<QCoro::Task<std::expected<QString, GeminiValidationError>>(
        QString apiKey, QString voiceName, std::stop_token stop)>;

    explicit LiveKeyCheckServers(const QString& liveModel)
        : models(identity), live(identity), trust(identity.certificate) {
        models.models = {liveModel};
        live.onFrame = &FakeLiveServer::answerAudioWithReady;
    }
    ~LiveKeyCheckServers() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    KeyCheck check(Clock& clock) {
        return [this, &clock](QString key, QString voice, std::stop_token stop) {
            Clock* clockPointer = &clock;
            const GenerativeLanguageEndpoint rest{QUrl(models.baseUrl())};
            const GenerativeLanguageEndpoint voiceEndpoint{QUrl(live.baseUrl())};
            voices.push_back(voice);
            GeminiModels::Discover discover = [clockPointer, rest](QString apiKey, std::stop_token discoverStop) {
                return GeminiModels::discoverAdvertisedLiveModels(*clockPointer, rest, apiKey, discoverStop);
            };
            GeminiReadinessProbe::Exchange probe = [clockPointer, voiceEndpoint](QString apiKey, QString model,
                                                                                 QString probeVoice,
                                                                                 std::stop_token probeStop) {
                return GeminiReadinessProbe::liveAssessment(*clockPointer, voiceEndpoint, apiKey, model, probeVoice, {},
                                                            probeStop);
            };
            return GeminiModels::selectFunctionalLiveModel(key, voice, 10, clock, cache, discover, probe, stop);
        };
    }

    // Google refuses this key and lists the models for any other.
    void refuse(const QByteArray& key) {
        const QStringList listed = models.models;
        models.handler = [key, listed](const FakeModelServer::Request& request) {
            if (request.apiKey().toUtf8() == key)
                return FakeModelServer::json(
                    400, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 400}}}});
            return FakeModelServer::modelList(listed);
        };
    }

    TlsIdentity identity = TlsIdentity::selfSigned();
    FakeModelServer models;
    FakeLiveServer live;
    ScopedTrust trust;
    ManualClock cacheClock;
    GeminiReadinessCache cache{cacheClock};
    std::vector<QString> voices;
};

}  // namespace qm::test
