#include <gtest/gtest.h>

#include "Foundation/Runtime/LocalQARuntime.h"

namespace qm::localqaruntimetests {
namespace {

TEST(LocalQARuntimeTest, OnlyTwoHyphensAWordAndTheHarnessEndingMarkAHarnessRun) {
    const struct {
        const char* argument;
        bool harness;
    } cases[] = {
        {"--ui-harness", true}, {"--voice-qa-harness", true}, {"-ui-harness", false}, {"--ui-harnessx", false},
        {"ui-harness", false},  {"--harness", true},          {"--ui", false},        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalQARuntime::isHarnessArgument(QString::fromLatin1(c.argument)), c.harness) << c.argument;

    EXPECT_TRUE(LocalQARuntime::isDeterministicHarnessRun(
        {QStringLiteral("/usr/bin/quillmere"), QStringLiteral("--x"), QStringLiteral("--local-harness")}));
    EXPECT_FALSE(LocalQARuntime::isDeterministicHarnessRun({QStringLiteral("/usr/bin/quillmere")}));
    // This test binary was started without one.
    EXPECT_FALSE(LocalQARuntime::isDeterministicHarnessRun());
}

}  // namespace
}  // namespace qm::localqaruntimetests
