#include <gtest/gtest.h>

#include <initializer_list>

#include <QSet>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "Core/Tools/ToolPayloadBoundary.h"

namespace qm {
namespace {

QSet<QString> toolsWith(ToolTrait trait) {
    QSet<QString> names;
    for (const ToolRow& row : toolRows())
        if (row.has(trait)) names.insert(wireName(row.name));
    return names;
}

QSet<QString> named(std::initializer_list<ToolName> tools) {
    QSet<QString> names;
    for (const ToolName tool : tools) names.insert(wireName(tool));
    return names;
}

// Each trait the binding stages and the word rules read names exactly the tools those rules
// were written for: a row that gains or loses one (or two traits sharing a bit) changes
// what is bound, settled or routed.
TEST(ToolTraits, TheBindingAndPayloadRulesTraitsNameTheirTools) {
    using N = ToolName;
    const struct {
        const char* trait;
        ToolTrait value;
        QSet<QString> tools;
    } cases[] = {
        {"terminalComposerWrite", ToolTrait::terminalComposerWrite,
         named({N::sendPrompt, N::appendTerminalPrompt, N::submitTerminalPrompt})},
        {"terminalPrompt", ToolTrait::terminalPrompt, named({N::sendPrompt, N::appendTerminalPrompt})},
        {"terminalCardTarget", ToolTrait::terminalCardTarget,
         named({N::captureAndAttachScreenshot, N::answerTerminalQuestion, N::readTerminal, N::closeNode})},
        {"mediaPlay", ToolTrait::mediaPlay, named({N::playMedia, N::playOnSpotify})},
        {"mediaTransport", ToolTrait::mediaTransport, named({N::mediaControl})},
        {"appTextDelivery", ToolTrait::appTextDelivery, named({N::setClipboard, N::typeText, N::deliverAppPrompt})},
        {"numberedControlPress", ToolTrait::numberedControlPress, named({N::clickElement, N::clickBrowserLink})},
        {"terminalAgentRouted", ToolTrait::terminalAgentRouted,
         named({N::createTerminal, N::listTerminals, N::focusTerminal})},
        {"nonTerminalEffect", ToolTrait::nonTerminalEffect,
         named({N::playMedia, N::playOnSpotify, N::mediaControl, N::openBrowser, N::browserFill, N::browserClickText,
                N::browserNavigate, N::browserMedia, N::clickBrowserLink, N::scrollBrowser, N::readBrowserPage,
                N::deliverAppPrompt, N::typeText, N::pressKeys, N::systemControl, N::setVolume, N::openUrl, N::openApp,
                N::manageWindow})},
        {"browserCardAction", ToolTrait::browserCardAction,
         named({N::openBrowser, N::clickBrowserLink, N::scrollBrowser, N::browserNavigate, N::browserFill,
                N::browserClickText, N::browserMedia})},
        {"appPlannerStep", ToolTrait::appPlannerStep,
         named({N::openApp, N::deliverAppPrompt, N::typeText, N::pressKeys, N::listScreenElements, N::clickElement,
                N::clickElementSequence, N::clickScreenPoint, N::scrollScreenElements, N::finishComputerUse,
                N::computerDriver})},
    };
    for (const auto& c : cases) EXPECT_EQ(toolsWith(c.value), c.tools) << c.trait;
}

// The traits the dispatcher, the gate and the authority rules read in place of their own
// name lists: each names exactly the tools its rule was written for.
TEST(ToolTraits, TheCallPathTraitsNameTheirTools) {
    using N = ToolName;
    const struct {
        const char* trait;
        ToolTrait value;
        QSet<QString> tools;
    } cases[] = {
        {"keystrokeInput", ToolTrait::keystrokeInput, named({N::typeText, N::pressKeys, N::deliverAppPrompt})},
        {"appTyping", ToolTrait::appTyping, named({N::typeText, N::deliverAppPrompt})},
        {"focusedInput", ToolTrait::focusedInput, named({N::typeText, N::pressKeys})},
        {"screenClick", ToolTrait::screenClick, named({N::clickElement, N::clickElementSequence, N::clickScreenPoint})},
        {"pageLinkClick", ToolTrait::pageLinkClick, named({N::clickBrowserLink, N::browserClickText})},
        {"terminalLaunch", ToolTrait::terminalLaunch, named({N::createTerminal, N::openAgentSuite})},
        {"terminalStateRead", ToolTrait::terminalStateRead, named({N::readTerminal, N::canvasState})},
        {"viewScroll", ToolTrait::viewScroll, named({N::scrollScreenElements, N::scrollBrowser})},
        {"webAddressOpen", ToolTrait::webAddressOpen, named({N::openBrowser, N::openUrl})},
        {"boundTextDelivery", ToolTrait::boundTextDelivery,
         named({N::sendPrompt, N::appendTerminalPrompt, N::submitTerminalPrompt, N::deliverAppPrompt})},
        {"browserOutcomeLogged", ToolTrait::browserOutcomeLogged,
         named({N::openBrowser, N::browserNavigate, N::browserFill, N::browserClickText, N::browserMedia})},
        {"readOrNavigation", ToolTrait::readOrNavigation,
         named({N::readTerminal, N::inspectTerminalAgent, N::agentWorkStatus, N::listTerminals,
                N::listAgentConversations, N::canvasState, N::lookAtScreen, N::captureScreenshot, N::readScreenText,
                N::listScreenElements, N::readBrowserPage, N::scrollBrowser, N::scrollScreenElements, N::focusTerminal,
                N::fitCanvas, N::showWorkspaces, N::computerDriver})},
        {"localAdjustment", ToolTrait::localAdjustment,
         named({N::switchWorkspace, N::setCanvasLayout, N::makeCanvasPrimary, N::mediaControl, N::setVolume})},
        {"cardFocus", ToolTrait::cardFocus, named({N::focusTerminal, N::makeCanvasPrimary})},
        {"terminalDelivery", ToolTrait::terminalDelivery,
         named({N::sendPrompt, N::appendTerminalPrompt, N::submitTerminalPrompt, N::retryTerminalDelivery,
                N::handoffTerminalOutput, N::answerTerminalQuestion})},
        {"computerUseTaskStep", ToolTrait::computerUseTaskStep,
         named({N::listScreenElements, N::clickElement, N::clickElementSequence, N::clickScreenPoint,
                N::scrollScreenElements, N::typeText, N::pressKeys, N::openApp, N::finishComputerUse})},
        {"pageBoundBrowser", ToolTrait::pageBoundBrowser,
         named({N::readBrowserPage, N::scrollBrowser, N::browserNavigate, N::browserFill, N::browserClickText,
                N::browserMedia})},
    };
    for (const auto& c : cases) EXPECT_EQ(toolsWith(c.value), c.tools) << c.trait;
}

// The gate reports a delivered payload from the first settled key: dictated text, or the
// players' query rather than their title.
TEST(ToolPayloadBoundary, TheFirstSettledKeyIsTheDeliveredPayload) {
    for (const ToolRow& row : toolRows()) {
        const ToolPayloadBoundary* boundary = payloadBoundary(row.name);
        if (boundary == nullptr || boundary->argKeys.isEmpty()) continue;
        EXPECT_EQ(boundary->argKeys.first(), row.has(ToolTrait::mediaPlay) ? u"query" : u"text") << row.wire;
    }
}

TEST(ToolPayloadBoundary, OnlyTheDictatedPayloadToolsAreSettledAndOnlyThePlayersByMediaIdentity) {
    QSet<QString> settled;
    QSet<QString> media;
    for (const ToolRow& row : toolRows()) {
        const ToolPayloadBoundary* boundary = payloadBoundary(row.name);
        if (boundary == nullptr) continue;
        settled.insert(wireName(row.name));
        if (boundary->mediaIdentity) media.insert(wireName(row.name));
        EXPECT_FALSE(boundary->argKeys.isEmpty()) << wireName(row.name).toStdString();
        EXPECT_FALSE(boundary->purpose.isEmpty()) << wireName(row.name).toStdString();
    }
    using N = ToolName;
    EXPECT_EQ(settled, named({N::sendPrompt, N::appendTerminalPrompt, N::playOnSpotify, N::playMedia, N::browserFill,
                              N::typeText, N::deliverAppPrompt}));
    EXPECT_EQ(media, named({N::playOnSpotify, N::playMedia}));
}

}  // namespace
}  // namespace qm
