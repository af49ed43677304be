#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Agents/Chat/Transcript/AgentChatTextMatcher.h"

class QQuickTextDocument;

namespace qm {

class AgentChatHighlightPainter;

// Marks the search query in a read-only text view's plain text with character formats:
// the match colour behind every occurrence, the selected match's in the text that holds
// the selected match; the view gives both from the theme. The text itself stays plain;
// no markup is ever built from it. Main thread only.
class AgentChatHighlighter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE(<QQuickTextDocument>)
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool emphasized READ emphasized WRITE setEmphasized NOTIFY emphasizedChanged)
    Q_PROPERTY(QColor matchColor READ matchColor WRITE setMatchColor NOTIFY coloursChanged)
    Q_PROPERTY(QColor selectedMatchColor READ selectedMatchColor WRITE setSelectedMatchColor NOTIFY coloursChanged)
    Q_PROPERTY(QColor matchTextColor READ matchTextColor WRITE setMatchTextColor NOTIFY coloursChanged)
    // How many occurrences are marked.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit AgentChatHighlighter(QObject* parent = nullptr);
    ~AgentChatHighlighter() override;

    QQuickTextDocument* document() const;
    void setDocument(QQuickTextDocument* document);
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    bool emphasized() const { return m_emphasized; }
    void setEmphasized(bool emphasized);
    const QColor& matchColor() const { return m_matchColor; }
    void setMatchColor(const QColor& colour);
    const QColor& selectedMatchColor() const { return m_selectedMatchColor; }
    void setSelectedMatchColor(const QColor& colour);
    const QColor& matchTextColor() const { return m_matchTextColor; }
    void setMatchTextColor(const QColor& colour);
    int count() const { return int(m_matches.size()); }

    // The marked occurrences, in the document's UTF-16 units.
    const QList<AgentChatTextMatch>& matches() const { return m_matches; }

Q_SIGNALS:
    void documentChanged();
    void queryChanged();
    void emphasizedChanged();
    void coloursChanged();
    void countChanged();

private:
    friend class AgentChatHighlightPainter;
    void rescan();
    void repaint();
    void setColour(QColor& member, const QColor& colour);

    QPointer<QQuickTextDocument> m_document;
    // The document's highlighter; it goes with the document when that goes first.
    QPointer<QObject> m_painter;
    bool m_repainting = false;
    QString m_query;
    bool m_emphasized = false;
    QColor m_matchColor;
    QColor m_selectedMatchColor;
    QColor m_matchTextColor;
    QList<AgentChatTextMatch> m_matches;
};

}  // namespace qm
