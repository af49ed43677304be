#include <gtest/gtest.h>

#include "ComputerUse/Runtime/ComputerUseDriverLaunchPolicy.h"

namespace qm::test {
namespace {

using Environment = QMap<QString, QString>;

Environment daemonOwn(const QString& host, const QString& policy) {
    return {{QStringLiteral("CUA_DRIVER_EMBEDDED"), QStringLiteral("1")},
            {QStringLiteral("CUA_DRIVER_HOST_BUNDLE_ID"), host},
            {QStringLiteral("CUA_DRIVER_POLICY_FILE"), policy},
            {QStringLiteral("CUA_DRIVER_RS_UPDATE_CHECK"), QStringLiteral("false")},
            {QStringLiteral("CUA_DRIVER_RS_TELEMETRY_ENABLED"), QStringLiteral("false")},
            {QStringLiteral("CUA_TELEMETRY_ENABLED"), QStringLiteral("false")}};
}

TEST(ComputerUseDriverLaunchPolicyTest, TheDaemonGetsItsOwnVariablesWhateverTheParentExported) {
    struct Case {
        const char* name;
        Environment parent;
        QString host;
        QString policy;
        Environment passedThrough;
    };
    const QList<Case> cases = {
        {"empty parent", {}, QStringLiteral("com.quillmere.app"), QStringLiteral("/run/p.yaml"), {}},
        {"the parent's own daemon settings are dropped",
         {{QStringLiteral("CUA_DRIVER_POLICY_FILE"), QStringLiteral("/elsewhere.yaml")},
          {QStringLiteral("CUA_DRIVER_DEBUG"), QStringLiteral("1")},
          {QStringLiteral("CUA_TELEMETRY_ENABLED"), QStringLiteral("true")},
          {QStringLiteral("HOME"), QStringLiteral("/home/me")}},
         QStringLiteral("com.quillmere.app"),
         QStringLiteral("/run/p.yaml"),
         {{QStringLiteral("HOME"), QStringLiteral("/home/me")}}},
        {"near misses pass through",
         {{QStringLiteral("cua_driver_debug"), QStringLiteral("a")},
          {QStringLiteral("CUA_DRIVERX"), QStringLiteral("b")},
          {QStringLiteral("CUA_TELEMETRY_ENABLED_X"), QStringLiteral("c")}},
         QStringLiteral("h"),
         QStringLiteral("p"),
         {{QStringLiteral("cua_driver_debug"), QStringLiteral("a")},
          {QStringLiteral("CUA_DRIVERX"), QStringLiteral("b")},
          {QStringLiteral("CUA_TELEMETRY_ENABLED_X"), QStringLiteral("c")}}},
        {"empty values are set, not left out", {}, QString(), QString(), {}},
    };
    for (const Case& c : cases) {
        Environment expected = daemonOwn(c.host, c.policy);
        expected.insert(c.passedThrough);
        EXPECT_EQ(ComputerUseDriverLaunchPolicy::sanitizedEnvironment(c.parent, c.host, c.policy), expected) << c.name;
    }
}

}  // namespace
}  // namespace qm::test
