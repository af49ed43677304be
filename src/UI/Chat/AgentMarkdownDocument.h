#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "UI/Chat/AgentChatRowListModel.h"

namespace qm {

// One reply text as its Markdown view draws it: the window of its characters (the tail
// while it streams, the head once it has ended), cut into block segments, each styled
// once per change. The segments are keyed by position, so a streamed delta changes only
// the segments it reaches. Main thread only.
class AgentMarkdownDocument : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transcript makes the documents of its replies.")
    Q_PROPERTY(qm::AgentChatRowListModel* segments READ segments CONSTANT)
    Q_PROPERTY(QString fullText READ fullText NOTIFY changed)
    Q_PROPERTY(int remaining READ remaining NOTIFY changed)
    Q_PROPERTY(QString showMoreLabel READ showMoreLabel NOTIFY changed)
    Q_PROPERTY(bool streaming READ streaming NOTIFY changed)

public:
    explicit AgentMarkdownDocument(QObject* parent = nullptr);
    ~AgentMarkdownDocument() override;

    AgentChatRowListModel* segments() const { return m_segments; }
    const QString& fullText() const { return m_fullText; }
    int remaining() const { return int(m_remaining); }
    QString showMoreLabel() const;
    bool streaming() const { return m_streaming; }

    // The whole text, the window's size in characters and whether it still streams.
    void update(const QString& text, qsizetype window, bool streaming);

Q_SIGNALS:
    void changed();

private:
    AgentChatRowListModel* m_segments;
    QString m_fullText;
    qsizetype m_remaining = 0;
    bool m_streaming = false;
};

}  // namespace qm
