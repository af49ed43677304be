#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm {

struct AgentChatTranscript;

// The live strip at the foot of a transcript while the agent works on a turn: what it
// does and for how long ("Thinking · turn 1:07"), the task, a progress detail and, after
// 30 seconds without output, a notice that Stop ends the turn. Its values are worked out
// from the transcript at a time its owner passes (each change and each beat of the live
// clock). Main thread only.
class AgentChatActivityStrip : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transcript makes its activity strip.")
    Q_PROPERTY(bool shows READ shows NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(bool showsTask READ showsTask NOTIFY changed)
    Q_PROPERTY(QString taskLine READ taskLine NOTIFY changed)
    Q_PROPERTY(QString task READ task NOTIFY changed)
    Q_PROPERTY(bool showsDetail READ showsDetail NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool showsStallNotice READ showsStallNotice NOTIFY changed)
    Q_PROPERTY(QString stallNotice READ stallNotice NOTIFY changed)

public:
    // Seconds without output from which the strip says so.
    static constexpr qint64 stallSeconds = 30;

    struct Values {
        bool shows = false;
        QString statusLine;
        bool showsTask = false;
        QString taskLine;
        QString task;
        bool showsDetail = false;
        QString detail;
        bool showsStallNotice = false;
        QString stallNotice;

        friend bool operator==(const Values&, const Values&) = default;
    };

    explicit AgentChatActivityStrip(QObject* parent = nullptr);

    // What the strip shows of `transcript` at `now`. Pure.
    static Values values(const AgentChatTranscript& transcript, AgentChatTimestamp now);

    void update(const AgentChatTranscript& transcript, AgentChatTimestamp now);

    bool shows() const { return m_values.shows; }
    QString statusLine() const { return m_values.statusLine; }
    bool showsTask() const { return m_values.showsTask; }
    QString taskLine() const { return m_values.taskLine; }
    QString task() const { return m_values.task; }
    bool showsDetail() const { return m_values.showsDetail; }
    QString detail() const { return m_values.detail; }
    bool showsStallNotice() const { return m_values.showsStallNotice; }
    QString stallNotice() const { return m_values.stallNotice; }

Q_SIGNALS:
    void changed();

private:
    Values m_values;
};

}  // namespace qm
