#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Remote/Bridge/RemoteBridgeServices.h"
#include "RemoteKit/Protocol/RemoteResponse.h"

namespace qm {

class RemoteBridgeHost;
class TerminalSession;

// Whether a delivered message is submitted or only typed.
enum class RemoteSubmit { no, yes };

// A phone's message into a card: its native chat session when it runs one, otherwise its
// terminal, typed and (when asked) submitted. Also finds cards and starts chat sessions
// for the other operations. Main thread.
class RemoteDelivery : public QObject {
    Q_OBJECT
public:
    static constexpr int terminalAttempts = 12;
    static constexpr auto attemptPause = std::chrono::milliseconds(400);
    // A coding agent given files gets its Enter once its output has been quiet.
    static constexpr auto enterCheckPeriod = std::chrono::milliseconds(150);
    static constexpr auto enterQuietTime = std::chrono::milliseconds(600);
    static constexpr auto enterLongestWait = std::chrono::seconds(5);

    RemoteDelivery(const RemoteBridgeServices& services, RemoteBridgeHost& host, QObject* parent = nullptr);
    ~RemoteDelivery() override;

    TerminalSession* session(const std::optional<QString>& id) const;
    void ensureChatStarted(const QUuid& id);
    // `files` are paths of finished uploads, in the phone's order. Never fails to answer.
    QCoro::Task<RemoteResponse> send(QString text, QStringList files, RemoteSubmit submit, QUuid sessionID, qint64 id);

    // The text, then each file's path as the terminal takes it, joined by one space.
    static QString terminalPrompt(const QString& text, const QStringList& files);

private:
    QCoro::Task<RemoteResponse> sendToChat(QString text, QStringList files, QUuid sessionID, qint64 id);
    QCoro::Task<RemoteResponse> typeIntoTerminal(QString text, QStringList files, RemoteSubmit submit, QUuid sessionID,
                                                 qint64 id);

    const RemoteBridgeServices& m_services;
    RemoteBridgeHost& m_host;
};

}  // namespace qm
