// The router's handler of computer_driver: the raw driver call reaches the desktop-wide
// driver of the computer-control driver, which answers it.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm::desktopdriverroutetests {
namespace {

TEST(DesktopDriverRoute, TheRawDriverToolIsAnsweredByTheDesktopDriver) {
    ComputerUseDriver driver;  // no desktop: a start needs Accessibility first
    ToolRouter::Services services;
    services.accessibilityTrusted = [] { return true; };
    services.computerControlEnabled = [] { return true; };
    Orchestrator orchestrator{services, Orchestrator::GateServices{.computerUseDriver = &driver}};
    const auto route = [&](QJsonObject args) {
        return QCoro::waitFor(orchestrator.router().route(ToolName::computerDriver, std::move(args), {}, nullptr));
    };

    const QJsonObject listed = route({{"tool", "list_apps"}});
    EXPECT_EQ(listed.value("failure_code"), "computer_driver_unavailable");
    EXPECT_EQ(listed.value("error"), "Computer Control needs Accessibility permission.");
    const QJsonObject unknown = route({{"driver_tool", "open window"}});
    EXPECT_EQ(unknown.value("failure_code"), "computer_driver_unknown_tool");
    EXPECT_TRUE(unknown.value("error").toString().startsWith("Unknown Computer Use tool \"open_window\"."));
}

}  // namespace
}  // namespace qm::desktopdriverroutetests
