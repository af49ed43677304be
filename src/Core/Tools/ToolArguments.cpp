#include "Core/Tools/ToolArguments.h"

#include <array>
#include <initializer_list>

#include "Core/Tools/ToolCallKeys.h"

namespace qm {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace dataArgumentRows {

using N = ToolName;
namespace K = GateKeys;

const std::array<QStringList, toolNameCount>& dataArgumentTable() {
    static const std::array<QStringList, toolNameCount> table = [] {
        std::array<QStringList, toolNameCount> keys;
        const auto put = [&](std::initializer_list<ToolName> tools, std::initializer_list<QString> dataKeys) {
            const QStringList names(dataKeys);
            for (const ToolName tool : tools) keys[std::size_t(tool)] = names;
        };
        put({N::createTerminal}, {"directory", "title", "session_selector", "model"});
        put({N::openAgentSuite}, {"directory"});
        put({N::sendPrompt, N::appendTerminalPrompt}, {"terminal", "text"});
        put({N::handoffTerminalOutput}, {"source_terminal", "terminal", "instruction"});
        put({N::submitTerminalPrompt, N::captureAndAttachScreenshot}, {"terminal"});
        put({N::playMedia, N::playOnSpotify}, {"query", "title", "artist"});
        put({N::openApp, N::appAction, N::findContact, N::runShortcut}, {"name"});
        put({N::openUrl}, {"url"});
        put({N::openBrowser}, {"url", "browser"});
        put({N::readBrowserPage, N::scrollBrowser, N::browserNavigate, N::browserMedia}, {"browser"});
        put({N::clickBrowserLink}, {"browser", K::kLinkTitle, K::kHref});
        put({N::clickElement, N::clickElementSequence}, {K::kApp, K::kWindow, K::kElementTitle, K::kElementRole});
        put({N::scrollScreenElements}, {K::kApp, K::kWindow, "direction"});
        put({N::typeText}, {"text", "context", K::kTypingApp, K::kTypingWindow});
        put({N::deliverAppPrompt}, {"name", "context", "text"});
        put({N::focusTerminal, N::newTerminalConversation, N::interruptTerminal, N::makeCanvasPrimary}, {"terminal"});
        put({N::agentWorkStatus, N::searchFiles, N::searchNotes, N::openMaps}, {"query"});
        put({N::setTerminalPresentation}, {"terminal", "presentation"});
        put({N::configureTerminalAgent}, {"terminal", "model", "reasoning_effort", "permission_mode", "fast_mode"});
        put({N::listAgentConversations}, {"terminal", "agent", "query"});
        put({N::reopenTerminalConversation}, {"terminal", "session_selector"});
        put({N::closeNode}, {"reference"});
        put({N::drawAnnotation}, {"text", "color"});
        put({N::createWorkspace}, {"folder", "name"});
        put({N::switchWorkspace, N::deleteWorkspace}, {"workspace"});
        put({N::renameWorkspace}, {"workspace", "name"});
        put({N::deepReasoning}, {"prompt"});
        put({N::remember}, {"note"});
        put({N::manageWindow}, {"app"});
        put({N::setClipboard}, {"text"});
        put({N::openFile, N::listFolder, N::trashFile, N::readFile}, {"path"});
        put({N::fileManage}, {"path", "destination"});
        put({N::composeEmail}, {"to", "subject", "body"});
        put({N::sendImessage}, {"recipient", "text"});
        put({N::createReminder}, {"title", "due", "notes"});
        put({N::createCalendarEvent}, {"title", "start", "end", "duration_minutes", "location"});
        put({N::createNote}, {"title", "body"});
        put({N::browserFill}, {"field", "text", "browser", K::kDomLabel});
        put({N::browserClickText}, {"text", "browser", K::kDomLabel});
        put({N::externalBrowser}, {"browser", "url", "match"});
        put({N::placeCall}, {"target"});
        put({N::timer}, {"label"});
        return keys;
    }();
    return table;
}

}  // namespace dataArgumentRows
}  // namespace

const QStringList& dataArguments(ToolName name) { return dataArgumentRows::dataArgumentTable()[std::size_t(name)]; }

}  // namespace qm
