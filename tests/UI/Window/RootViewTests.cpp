#include <gtest/gtest.h>

#include <QQuickItem>

#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ReportCenter.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

TEST(RootViewTest, RoutesOnPhaseAndGalleryFlagWithOverlaysByPhase) {
    QmlHarness ui;
    ASSERT_NE(ui.load(QStringLiteral("RootView.qml")), nullptr);
    const auto shown = [&](const char* name) {
        QQuickItem* item = ui.find(QString::fromLatin1(name));
        return item && item->isVisible();
    };

    // Onboarding wins even over the gallery flag; no HUD or rail, but a report sheet can open.
    ui.workspaces->setShowingGallery(true);
    ui.reports->setPresenting(true);
    ui.settle();
    EXPECT_TRUE(shown("onboarding"));
    EXPECT_FALSE(shown("workspaceGallery"));
    EXPECT_FALSE(shown("voiceHUD"));
    EXPECT_FALSE(shown("attentionRail"));
    EXPECT_TRUE(shown("reportSheet"));

    ui.state->setPhase(AppPhase::ready);
    ui.settle();
    EXPECT_TRUE(shown("workspaceGallery"));
    EXPECT_FALSE(shown("onboarding"));
    EXPECT_TRUE(shown("voiceHUD"));
    EXPECT_EQ(shown("attentionRail"), ui.settings->agentAttentionCardsEnabled());

    ui.workspaces->setShowingGallery(false);
    ui.settings->setAgentAttentionCardsEnabled(false);
    ui.settle();
    EXPECT_TRUE(shown("canvasScreen"));
    EXPECT_FALSE(shown("workspaceGallery"));
    EXPECT_FALSE(shown("attentionRail"));
}

}  // namespace
}  // namespace qm
