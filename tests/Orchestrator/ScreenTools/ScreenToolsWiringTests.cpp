// Which screen tools the orchestrator installs from the services it was given.
#include "ScreenToolsFixture.h"

namespace qm::test {
namespace {

using ScreenToolsWiringTest = ScreenToolsTest;

TEST_F(ScreenToolsWiringTest, TheScreenToolsAreServedWhereTheirServicesExist) {
    const QStringList unavailable = orchestrator().router().unavailableTools();
    for (const ToolName tool :
         {ToolName::captureScreenshot, ToolName::captureAndAttachScreenshot, ToolName::lookAtScreen,
          ToolName::listScreenElements, ToolName::clickElement, ToolName::typeText, ToolName::deliverAppPrompt})
        EXPECT_FALSE(unavailable.contains(wireName(tool))) << wireName(tool).toStdString();
}

TEST(ScreenToolsWiring, WithoutTheDesktopTheyStayUnavailable) {
    Orchestrator orchestrator{ToolRouter::Services{}};
    const QStringList unavailable = orchestrator.router().unavailableTools();
    for (const ToolName tool :
         {ToolName::captureScreenshot, ToolName::lookAtScreen, ToolName::typeText, ToolName::deliverAppPrompt})
        EXPECT_TRUE(unavailable.contains(wireName(tool))) << wireName(tool).toStdString();
}

}  // namespace
}  // namespace qm::test
