// The router's own tool sets install only what their stores allow: a tool whose
// store is missing keeps answering that it is not available.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include "Core/Stores/MemoryStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm::toolsetstests {
namespace {

TEST(ToolSets, WithOnlyTheMemoryStoreOnlyTheStorelessToolsAndRememberAreInstalled) {
    ManualClock clock;
    // Its own folder: the default is the user's own, whose notes and habits a test must not read or write.
    QTemporaryDir support;
    MemoryStore memory(Clock::system(), QDateTime::currentDateTimeUtc(), support.path());
    const struct {
        const char* name;
        MemoryStore* memory;
        QStringList installed;
        QStringList unavailable;
    } cases[] = {
        {"no stores",
         nullptr,
         {"deep_reasoning", "terminal_agent_capabilities"},
         {"remember", "close_node", "canvas_state", "list_workspaces", "create_workspace"}},
        {"memory",
         &memory,
         {"deep_reasoning", "terminal_agent_capabilities", "remember"},
         {"close_node", "canvas_state", "list_workspaces", "create_workspace"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRouter::Services services;
        services.clock = &clock;
        services.memory = c.memory;
        const ToolRouter router(services);
        const QStringList unavailable = router.unavailableTools();
        for (const QString& tool : c.installed) EXPECT_FALSE(unavailable.contains(tool)) << tool.toStdString();
        for (const QString& tool : c.unavailable) EXPECT_TRUE(unavailable.contains(tool)) << tool.toStdString();
    }
}

}  // namespace
}  // namespace qm::toolsetstests
