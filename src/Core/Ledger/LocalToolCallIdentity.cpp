#include "Core/Ledger/LocalToolCallIdentity.h"

namespace qm {

QString toString(LocalToolCallIdentity::Kind kind) {
    using Kind = LocalToolCallIdentity::Kind;
    switch (kind) {
    case Kind::agentInstall: return QStringLiteral("agent-install");
    case Kind::screenshot: return QStringLiteral("screenshot");
    case Kind::browserFill: return QStringLiteral("browser-fill");
    case Kind::terminalPrompt: return QStringLiteral("terminal-prompt");
    case Kind::appDelivery: return QStringLiteral("app-delivery");
    case Kind::screenControl: return QStringLiteral("screen-control");
    case Kind::workspace: return QStringLiteral("workspace");
    }
    return {};
}

QString LocalToolCallIdentity::callID(Kind kind, qint64 generation, quint64 epoch) const {
    return QStringLiteral("local-%1-%2-%3-%4")
        .arg(toString(kind), processNonce.toString(QUuid::WithoutBraces).toLower(), QString::number(generation),
             QString::number(epoch));
}

}  // namespace qm
