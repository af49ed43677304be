#include "UI/Chat/AgentChatHighlighter.h"

#include <algorithm>

#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextDocument>

#include "UI/Chat/AgentChatSearchHighlight.h"

namespace qm {

// Paints the owner's matches block by block; the matches are found over the whole text,
// so one that spans a line break is marked on both lines.
class AgentChatHighlightPainter : public QSyntaxHighlighter {
public:
    AgentChatHighlightPainter(AgentChatHighlighter& owner, QTextDocument* document)
        : QSyntaxHighlighter(document), m_owner(owner) {}

protected:
    void highlightBlock(const QString& text) override {
        const qsizetype start = currentBlock().position();
        const qsizetype end = start + text.size();
        QTextCharFormat format;
        format.setBackground(m_owner.emphasized() ? m_owner.selectedMatchColor() : m_owner.matchColor());
        format.setForeground(m_owner.matchTextColor());
        for (const AgentChatTextMatch& match : m_owner.matches()) {
            const qsizetype from = std::max(match.utf16Offset, start);
            const qsizetype to = std::min(match.utf16Offset + match.utf16Length, end);
            if (from < to) setFormat(int(from - start), int(to - from), format);
        }
    }

private:
    AgentChatHighlighter& m_owner;
};

AgentChatHighlighter::AgentChatHighlighter(QObject* parent) : QObject(parent) {}

// The document may outlive the view: its painter goes with the owner it reads.
AgentChatHighlighter::~AgentChatHighlighter() { delete m_painter.data(); }

QQuickTextDocument* AgentChatHighlighter::document() const { return m_document.data(); }

void AgentChatHighlighter::setDocument(QQuickTextDocument* document) {
    if (document == m_document) return;
    delete m_painter.data();
    if (m_document && m_document->textDocument()) disconnect(m_document->textDocument(), nullptr, this, nullptr);
    m_document = document;
    if (document && document->textDocument()) {
        QTextDocument* text = document->textDocument();
        // Owned by the document, which may go first.
        m_painter = new AgentChatHighlightPainter(*this, text);
        connect(text, &QTextDocument::contentsChanged, this, &AgentChatHighlighter::rescan);
    }
    Q_EMIT documentChanged();
    rescan();
}

void AgentChatHighlighter::setQuery(const QString& query) {
    if (query == m_query) return;
    m_query = query;
    Q_EMIT queryChanged();
    rescan();
}

void AgentChatHighlighter::setEmphasized(bool emphasized) {
    if (emphasized == m_emphasized) return;
    m_emphasized = emphasized;
    Q_EMIT emphasizedChanged();
    repaint();
}

void AgentChatHighlighter::setMatchColor(const QColor& colour) { setColour(m_matchColor, colour); }

void AgentChatHighlighter::setSelectedMatchColor(const QColor& colour) { setColour(m_selectedMatchColor, colour); }

void AgentChatHighlighter::setMatchTextColor(const QColor& colour) { setColour(m_matchTextColor, colour); }

void AgentChatHighlighter::setColour(QColor& member, const QColor& colour) {
    if (colour == member) return;
    member = colour;
    Q_EMIT coloursChanged();
    repaint();
}

void AgentChatHighlighter::repaint() {
    auto* painter = static_cast<AgentChatHighlightPainter*>(m_painter.data());
    if (!painter) return;
    m_repainting = true;
    painter->rehighlight();
    m_repainting = false;
}

void AgentChatHighlighter::rescan() {
    // Repainting marks the document changed; it is no edit of the text.
    if (m_repainting) return;
    QTextDocument* text = m_document ? m_document->textDocument() : nullptr;
    QList<AgentChatTextMatch> found =
        text ? AgentChatSearchHighlight::occurrences(text->toRawText(), m_query) : QList<AgentChatTextMatch>();
    if (found == m_matches) return;
    const bool countChanged = found.size() != m_matches.size();
    m_matches = std::move(found);
    repaint();
    if (countChanged) Q_EMIT this->countChanged();
}

}  // namespace qm
