#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "RemoteKit/Protocol/RemoteMessage.h"

// Small builders the protocol tests share.
namespace qm::RemoteFixtures {

inline std::expected<RemoteMessage, RemoteCodingError> decodeMessage(const char* json) {
    return RemoteCoding::decoder().decode<RemoteMessage>(QByteArray(json));
}

template <class T>
std::expected<T, RemoteCodingError> decodeAs(const char* json) {
    return RemoteCoding::decoder().decode<T>(QByteArray(json));
}

// The keys an encoded value wrote, parsed back so their order does not matter.
template <class T>
QJsonObject encodedObject(const T& value) {
    const std::expected<QByteArray, RemoteCodingError> text = RemoteCoding::encoder().encode(value);
    if (!text) return {{QStringLiteral("<failed>"), describe(text.error())}};
    return QJsonDocument::fromJson(*text).object();
}

template <class T>
std::expected<T, RemoteCodingError> roundTrip(const T& value) {
    const std::expected<QByteArray, RemoteCodingError> text = RemoteCoding::encoder().encode(value);
    if (!text) return std::unexpected(text.error());
    return RemoteCoding::decoder().decode<T>(*text);
}

inline RemoteSession session(const QString& id, const QString& title = QStringLiteral("Claude Code")) {
    return RemoteSession{.id = id,
                         .workspaceId = QStringLiteral("0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0"),
                         .title = title,
                         .agent = RemoteAgentKind::claude,
                         .presentation = RemotePresentation::chat,
                         .state = RemoteSessionState::working,
                         .statusText = QStringLiteral("Running the tests"),
                         .isRunning = true,
                         .contextPercent = 42,
                         .rateLimitPercent = 7,
                         .rateLimitResetsAt = 1700000000.5,
                         .gitBranch = std::nullopt,
                         .chatTitle = QStringLiteral("Fix the flaky test")};
}

inline RemoteSnapshot snapshot(int sessions = 2) {
    RemoteSnapshot value;
    value.mac = {QStringLiteral("computer-1"), QStringLiteral("Workstation"), QStringLiteral("dev"),
                 QStringList{QStringLiteral("queue"), QStringLiteral("presentation"), QStringLiteral("append"),
                             QStringLiteral("keys"), QStringLiteral("phoneView")}};
    value.workspaces = {{QStringLiteral("0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0"), QStringLiteral("Quill"),
                         QStringLiteral("/home/user/quill"), true}};
    for (int i = 0; i < sessions; ++i) value.sessions.append(session(QStringLiteral("S-%1").arg(i)));
    value.approvals = {{QStringLiteral("perm-1"),
                        QStringLiteral("S-0"),
                        RemoteApprovalKind::permission,
                        QStringLiteral("Claude Code wants to run npm test"),
                        std::nullopt,
                        {{QStringLiteral("allow"), QStringLiteral("Allow once"), QStringLiteral("allowOnce")},
                         {QStringLiteral("deny"), QStringLiteral("Deny"), QStringLiteral("deny")}}}};
    value.agents = {{RemoteAgentKind::claude, 1, qint64(sessions), 93, 1700003600.25}};
    return value;
}

}  // namespace qm::RemoteFixtures
