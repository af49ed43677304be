#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Chat/AgentMarkdownInline.h"
#include "UI/Chat/AgentMarkdownSegment.h"

namespace qm {

// One reply text as its Markdown view draws it: the window of its characters (the tail
// while it streams, the head once it has ended), cut into block segments whose inline
// texts are rendered once per change. The segments are rows keyed by position, so a
// streamed delta changes only the segments it reaches and an unchanged segment keeps its
// rendered values. Main thread only.
class AgentMarkdownDocument : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transcript makes the documents of its replies.")
    // Rows: kind ("paragraph", "heading", "bullets", "numbered", "quote", "code", "table"),
    // text (rich text of a paragraph, heading or quote), items (rich texts of list items),
    // ordinals ("1.", "2.", … of a numbered list), code (a code block's plain body),
    // language (its label), tableRows (a table's rich texts row by row, the header's
    // first), columnWidth (a table's), caret (whether the streaming caret follows the
    // segment).
    Q_PROPERTY(qm::AgentChatRowListModel* segments READ segments CONSTANT)
    Q_PROPERTY(QString fullText READ fullText NOTIFY changed)
    Q_PROPERTY(int remaining READ remaining NOTIFY changed)
    Q_PROPERTY(QString showMoreLabel READ showMoreLabel NOTIFY changed)
    Q_PROPERTY(bool streaming READ streaming NOTIFY changed)
    // Whether a lone caret stands for the segments that have not arrived yet.
    Q_PROPERTY(bool loneCaret READ loneCaret NOTIFY changed)
    // The theme's styles of links and code spans, given by the view.
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY styleChanged)
    Q_PROPERTY(QColor codeBackground READ codeBackground WRITE setCodeBackground NOTIFY styleChanged)
    Q_PROPERTY(QString codeFamily READ codeFamily WRITE setCodeFamily NOTIFY styleChanged)

public:
    explicit AgentMarkdownDocument(QObject* parent = nullptr);
    ~AgentMarkdownDocument() override;

    AgentChatRowListModel* segments() const { return m_segments; }
    const QString& fullText() const { return m_fullText; }
    // The window of the text its segments were cut from.
    const QString& shownText() const { return m_shownText; }
    int remaining() const { return int(m_remaining); }
    QString showMoreLabel() const;
    bool streaming() const { return m_streaming; }
    bool loneCaret() const { return m_streaming && m_built.isEmpty(); }
    const QColor& linkColor() const { return m_style.link; }
    void setLinkColor(const QColor& colour);
    const QColor& codeBackground() const { return m_style.codeBackground; }
    void setCodeBackground(const QColor& colour);
    const QString& codeFamily() const { return m_style.codeFamily; }
    void setCodeFamily(const QString& family);

    // The whole text, the window's size in characters and whether it still streams.
    void update(const QString& text, qsizetype window, bool streaming);

    // Opens an http or https link with the desktop's handler; any other link opens
    // nothing and gives false.
    Q_INVOKABLE bool openLink(const QString& link) const;

Q_SIGNALS:
    void changed();
    void styleChanged();

private:
    struct Built {
        AgentMarkdownSegment segment;
        // In the order of the model's roles, the caret's last.
        QVariantList values;
    };

    void setStyle(AgentMarkdownInline::Style style);
    QVariantList render(const AgentMarkdownSegment& segment) const;

    AgentChatRowListModel* m_segments;
    QList<Built> m_built;
    AgentMarkdownInline::Style m_style;
    QString m_fullText;
    QString m_shownText;
    qsizetype m_window = 0;
    qsizetype m_remaining = 0;
    bool m_streaming = false;
};

}  // namespace qm
