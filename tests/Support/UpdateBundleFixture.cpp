#include "Support/UpdateBundleFixture.h"

#include <gtest/gtest.h>

namespace qm::test {

ReleaseKey ReleaseKey::generate(const QString&) {
    ADD_FAILURE() << "release keys are not made yet";
    return {};
}

ReleaseTrust trustFor(const ReleaseKey& key, const QString& teamID) { return {{key.publicKey}, teamID}; }

QByteArray infoPlist(const QString&, const QString&, const QString&) { return {}; }

void makeSignedBundle(const QString&, const BundleSpec&, const ReleaseKey&) {
    ADD_FAILURE() << "signed bundles are not made yet";
}

void resignBundle(const QString&, const BundleSpec&, const ReleaseKey&) {
    ADD_FAILURE() << "signed bundles are not made yet";
}

void zipBundle(const QString&, const QString&) { ADD_FAILURE() << "bundles are not zipped yet"; }

}  // namespace qm::test
