#include "UI/Chat/AgentThinkingRowValues.h"

#include <chrono>
#include <cmath>

#include <QCoreApplication>

#include "Agents/Chat/Transcript/AgentChatRenderingPolicy.h"
#include "Foundation/Text/UnicodeText.h"
#include "UI/Chat/AgentChatShowMoreLabel.h"

namespace qm::AgentThinkingRowValues {

namespace {

namespace Rendering = AgentChatRenderingPolicy;

// The text the row draws from: a streaming text's tail, otherwise all of it.
QString sourceText(const AgentChatBlock::Thinking& thinking, bool streaming) {
    if (!streaming || thinking.text.size() <= streamingTailThreshold) return thinking.text;
    if (UnicodeText::characterCount(thinking.text) <= streamingTailThreshold) return thinking.text;
    return Rendering::renderedTail(thinking.text, streamingTailCharacters).text;
}

}  // namespace

std::optional<qint64> liveSeconds(const AgentChatBlock::Thinking& thinking, AgentChatTimestamp now) {
    if (thinking.finishedAt) return std::nullopt;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - thinking.startedAt).count();
    return std::max<qint64>(elapsed, 0);
}

QString finishedLabel(const AgentChatBlock::Thinking& thinking) {
    if (!thinking.finishedAt) return QStringLiteral("Thinking");
    const double seconds = std::chrono::duration<double>(*thinking.finishedAt - thinking.startedAt).count();
    if (!std::isfinite(seconds) || seconds < 0.1) return QStringLiteral("Thinking");
    // A point as the decimal separator whatever the locale: the label is not localized.
    return QStringLiteral("Thinking · %1s").arg(QString::number(seconds, 'f', 1));
}

QVariantMap values(const AgentChatBlock::Thinking& thinking, const AgentChatBlockViewState& state,
                   const AgentChatBlockContext& context) {
    const bool streaming = context.streaming;
    const bool matchHere = context.match && context.match->field == AgentChatSearchField::thinking;
    const std::optional<qint64> live = liveSeconds(thinking, context.now);
    const QString label =
        live ? QCoreApplication::translate("AgentThinkingRow", "Thinking · %1s").arg(QString::number(*live))
             : finishedLabel(thinking);

    const QString source = sourceText(thinking, streaming);
    const qsizetype window = std::max<qsizetype>(state.characters, 1);
    const Rendering::RenderedText head = Rendering::renderedText(source, window);
    QString shown = head.text;
    qsizetype shownCharacters = head.shownCharacters;
    if (streaming && head.remainingCharacters() > 0) {
        shown = Rendering::renderedTail(source, window).text;
        shownCharacters = window;
    }
    const bool empty = shown.isEmpty();
    const bool showsFooter = !streaming && !source.isEmpty();
    const qsizetype remaining = std::max<qsizetype>(head.totalCharacters - shownCharacters, 0);
    return {
        {QStringLiteral("label"), label},
        {QStringLiteral("live"), live.has_value()},
        {QStringLiteral("isOpen"), state.expanded || streaming || matchHere},
        {QStringLiteral("text"),
         empty ? QCoreApplication::translate("AgentThinkingRow", "The provider has not shared thinking text.") : shown},
        {QStringLiteral("isEmpty"), empty},
        {QStringLiteral("showsFooter"), showsFooter},
        {QStringLiteral("remaining"), showsFooter ? remaining : 0},
        {QStringLiteral("showsMore"), showsFooter && remaining > 0},
        {QStringLiteral("showMoreLabel"), showsFooter && remaining > 0 ? agentChatShowMoreLabel(remaining) : QString()},
        {QStringLiteral("copyText"), showsFooter ? source : QString()},
        {QStringLiteral("copyLabel"), QCoreApplication::translate("AgentThinkingRow", "Copy thinking")}};
}

}  // namespace qm::AgentThinkingRowValues
