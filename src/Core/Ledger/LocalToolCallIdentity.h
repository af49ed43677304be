#pragma once

#include <QString>
#include <QUuid>

namespace qm {

// Call identifiers for actions the application starts by itself. One identity
// lives as long as the voice session, so the same kind, generation and epoch
// give the same identifier within a run (a repeat is then recognised) and a
// different one in the next run.
struct LocalToolCallIdentity {
    enum class Kind {
        agentInstall,
        screenshot,
        browserFill,
        terminalPrompt,
        appDelivery,
        screenControl,
        workspace,
    };

    QUuid processNonce = QUuid::createUuid();

    // "local-<kind>-<nonce, lower case>-<generation>-<epoch>".
    QString callID(Kind kind, qint64 generation, quint64 epoch) const;
};

QString toString(LocalToolCallIdentity::Kind kind);

}  // namespace qm
