#include "UI/Chat/AgentMarkdownDocument.h"

#include <QLocale>

#include "Agents/Chat/Transcript/AgentChatRenderingPolicy.h"

namespace qm {

AgentMarkdownDocument::AgentMarkdownDocument(QObject* parent)
    : QObject(parent), m_segments(new AgentChatRowListModel({"kind", "text"}, this)) {}

AgentMarkdownDocument::~AgentMarkdownDocument() = default;

QString AgentMarkdownDocument::showMoreLabel() const {
    return tr("Show more · %1 remaining").arg(QLocale().toString(qlonglong(m_remaining)));
}

void AgentMarkdownDocument::update(const QString& text, qsizetype window, bool streaming) {
    const AgentChatRenderingPolicy::RenderedText shown = AgentChatRenderingPolicy::renderedText(text, window);
    QList<AgentChatRowListModel::Row> rows;
    if (!shown.text.isEmpty()) rows.append({QStringLiteral("0"), {QStringLiteral("paragraph"), shown.text}});
    m_segments->update(std::move(rows));
    if (text == m_fullText && shown.remainingCharacters() == m_remaining && streaming == m_streaming) return;
    m_fullText = text;
    m_remaining = shown.remainingCharacters();
    m_streaming = streaming;
    Q_EMIT changed();
}

}  // namespace qm
