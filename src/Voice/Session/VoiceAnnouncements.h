#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Core/AppShell/VoicePhase.h"
#include "Terminal/Tasks/TerminalTask.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class GeminiLiveClient;
class VoiceTurn;

// Finished agent tasks told to the user at the next quiet moment of the conversation, and the
// text model's second opinion on them, which is only counted. Main thread only; owned by the
// session.
class VoiceAnnouncements : public QObject {
public:
    // What announcing needs from the session that owns it; the last two, with the tools in
    // flight, tell whether the conversation is quiet enough to speak.
    class Host : public VoiceSessionFacts {
    public:
        virtual QString apiKey() const = 0;
        virtual GeminiLiveClient& client() const = 0;
        virtual VoiceTurn& turn() = 0;
        virtual bool assistantTurnOpen() const = 0;
        virtual std::optional<double> lastInputTranscriptUptime() const = 0;

    protected:
        ~Host() = default;
    };

    VoiceAnnouncements(Host& host, Clock& clock, VoiceSessionServices& services);

    static QString sanitizedAnnouncementField(const QString& text, qsizetype limit);
    static QString announcementLine(const TerminalTask& task, const QString& status);
    // A finished agent task the registry reported.
    void handleFinishedTerminalTask(const TerminalTask& task);
    // Announcements.
    void drainTaskAnnouncementsSoon();
    static QCoro::Task<> runAnnouncementDrain(QPointer<VoiceAnnouncements> self, std::stop_token stop);
    std::optional<QString> announcementGateBlocker() const;
    void deliverTaskAnnouncements();
    void runShadowCognition(const TerminalTask& task);
    static QCoro::Task<> runShadowCheck(QPointer<VoiceAnnouncements> self, QPointer<CognitionService> cognition,
                                        QString key, TerminalTask task, QString output, QString deterministicState,
                                        std::stop_token stop);

    const QList<QueuedTaskAnnouncement>& pending() const { return m_pendingTaskAnnouncements; }
    // Drops what waits to be announced when the session ends.
    void forgetPending();
    // Stops the shadow checks in flight before a privacy purge deletes what they would record.
    void stopShadowChecks();

private:
    Host& m_host;
    Clock& m_clock;
    VoiceSessionServices& m_services;
    QList<QueuedTaskAnnouncement> m_pendingTaskAnnouncements;
    VoiceTaskSlot m_announcementDrainTask;
    QString m_lastLoggedAnnouncementBlocker;
    // Shadow checks in flight; a privacy purge stops them before they record anything.
    std::stop_source m_shadowChecks;
};

}  // namespace qm
