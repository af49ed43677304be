#include "Canvas/Store/CanvasOverviewPolicy.h"

#include <cstdint>
#include <limits>

#include <QJsonArray>
#include <QJsonObject>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Foundation/Text/DisplayText.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Sessions/TerminalSpatialReferencePolicy.h"

namespace qm {
namespace {

QJsonValue unsignedValue(std::uint64_t value) {
    // JSON numbers hold every counter a session reaches; past qint64 only the magnitude survives.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        return QJsonValue(static_cast<qint64>(value));
    return QJsonValue(static_cast<double>(value));
}

// An agent's own words, escaped as its card shows them: a right-to-left override or a line
// break it wrote reaches the model as a visible code point, never acting on what follows.
QString agentText(const QString& text) { return DisplayText::withControlsShown(text); }

QJsonObject questionEntry(const AgentChatQuestionRequest& request) {
    QJsonArray fields;
    for (const AgentChatQuestionField& field : request.fields) {
        QJsonArray options;
        for (const AgentChatQuestionField::Option& option : field.options)
            options.append(QJsonObject{{QStringLiteral("id"), option.id},
                                       {QStringLiteral("label"), agentText(option.label)},
                                       {QStringLiteral("detail"), agentText(option.detail)}});
        fields.append(QJsonObject{
            {QStringLiteral("id"), field.id},
            {QStringLiteral("title"), agentText(field.title)},
            {QStringLiteral("detail"), agentText(field.detail)},
            {QStringLiteral("required"), field.required},
            {QStringLiteral("multiple"), field.multiple},
            {QStringLiteral("secret"), field.secret},
            {QStringLiteral("options"), options},
        });
    }
    return QJsonObject{{QStringLiteral("id"), request.id},
                       {QStringLiteral("title"), agentText(request.title)},
                       {QStringLiteral("fields"), fields}};
}

}  // namespace

namespace CanvasOverviewPolicy {

QHash<QUuid, QString> terminalSpatialDescriptors(const CanvasStore& canvas) {
    QList<TerminalSpatialReferencePolicy::CategorizedTerminal> terminals;
    for (const CanvasNode& card : canvas.nodes()) {
        const auto* terminal = std::get_if<TerminalNodeContent>(&card.content);
        if (!terminal) continue;
        terminals.append({terminal->sessionID, card.position.x() + card.size.width() * 0.5,
                          card.position.y() + card.size.height() * 0.5, terminal->agent != AgentKind::shell});
    }
    return TerminalSpatialReferencePolicy::categorizedDescriptors(terminals);
}

QJsonArray overview(const CanvasStore& canvas) {
    const QHash<QUuid, QString> positions = terminalSpatialDescriptors(canvas);
    const std::optional<QUuid> primary = canvas.primaryTileNodeID();
    QJsonArray entries;
    for (const CanvasNode& card : canvas.nodes()) {
        QJsonObject entry{{QStringLiteral("id"), StoredJson::uuidText(card.id).left(8)}};
        if (!card.isImage()) {
            QString role = QStringLiteral("tile");
            if (canvas.tiler().layoutMode() == CanvasLayoutMode::focusStack)
                role = primary == card.id ? QStringLiteral("primary") : QStringLiteral("stack");
            entry.insert(QStringLiteral("layout_role"), role);
        }
        if (card.isImage()) {
            entry.insert(QStringLiteral("type"), QStringLiteral("image"));
            entry.insert(QStringLiteral("title"), card.title);
        } else if (const auto* browser = std::get_if<BrowserNodeContent>(&card.content)) {
            entry.insert(QStringLiteral("type"), QStringLiteral("browser"));
            entry.insert(QStringLiteral("title"), card.title);
            entry.insert(QStringLiteral("url"), browser->model ? browser->model->currentURLString() : QString());
        } else if (const auto* terminal = std::get_if<TerminalNodeContent>(&card.content)) {
            const TerminalSession* session = canvas.terminals().session(terminal->sessionID);
            entry.insert(QStringLiteral("type"), QStringLiteral("terminal"));
            entry.insert(QStringLiteral("title"), session ? session->title() : card.title);
            entry.insert(QStringLiteral("agent"), displayName(terminal->agent));
            entry.insert(QStringLiteral("running"), session ? session->isRunning() : false);
            entry.insert(QStringLiteral("focused"), canvas.camera().focusedNodeID() == card.id);
            if (const auto position = positions.constFind(terminal->sessionID); position != positions.cend())
                entry.insert(QStringLiteral("position"), *position);
            const AgentChatSession* chat = card.presentation == TerminalPresentationMode::tui
                                               ? canvas.chats().session(terminal->sessionID)
                                               : nullptr;
            if (chat) {
                const AgentChatQueue& queue = chat->queue();
                QJsonArray questions;
                for (const AgentChatQuestionRequest& request : chat->transcript().pendingQuestions)
                    questions.append(questionEntry(request));
                entry.insert(QStringLiteral("native_chat"), true);
                entry.insert(QStringLiteral("running"), chat->isRunning());
                entry.insert(QStringLiteral("composer_state"),
                             chat->draft().isEmpty() ? QStringLiteral("empty") : QStringLiteral("draft"));
                entry.insert(QStringLiteral("draft_identity"), chat->draftIdentity());
                entry.insert(QStringLiteral("question_generation"), unsignedValue(chat->questionGeneration()));
                entry.insert(QStringLiteral("pending_question_count"), questions.size());
                entry.insert(QStringLiteral("pending_questions"), questions);
                entry.insert(QStringLiteral("queued_follow_up_count"),
                             queue.waiting.size() + (queue.pendingDispatch ? 1 : 0));
            } else {
                entry.insert(
                    QStringLiteral("composer_state"),
                    rawValue(session ? session->deliveryComposerState() : TerminalComposerState::busyOrUnverified));
            }
            if (card.restorationFailure) entry.insert(QStringLiteral("restoration_error"), *card.restorationFailure);
        }
        entries.append(entry);
    }
    return entries;
}

}  // namespace CanvasOverviewPolicy

}  // namespace qm
