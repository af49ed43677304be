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
