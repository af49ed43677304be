#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>

#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"

namespace qm::test {

// A cognition service that asks the fake model service over TLS, trusted only by
// this fixture; `Base` is the test or parameterised test it grows from.
template <typename Base>
class QuestionServerFixture : public Base {
protected:
    QuestionServerFixture() : server(identity), trust(identity.certificate) {
        service = std::make_unique<CognitionService>(clock, GenerativeLanguageEndpoint{QUrl(server.baseUrl())},
                                                     CognitionService::OnDeviceResponder{});
        server.models = {QStringLiteral("gemini-2.5-flash")};
    }

    void TearDown() override {
        server.closeConnections();
        service.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    TlsIdentity identity = TlsIdentity::selfSigned();
    FakeModelServer server;
    ScopedTrust trust;
    ManualClock clock;
    std::unique_ptr<CognitionService> service;
};

}  // namespace qm::test
