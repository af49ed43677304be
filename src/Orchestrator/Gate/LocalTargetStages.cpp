#include "Orchestrator/Gate/LocalTargetStages.h"

#include "Core/Execution/BoundFilesystemRead.h"
#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/Gate/Orchestrator.h"

namespace qm {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace localTargetStages {

using Kind = BoundFilesystemEntry::Kind;

// The kind of entry a tool reads; none for a tool that reads no local entry.
std::optional<Kind> readKind(ToolName name) {
    switch (name) {
    case ToolName::readFile: return Kind::regularFile;
    case ToolName::listFolder: return Kind::directory;
    default: return std::nullopt;
    }
}

QJsonObject pathRefusal(Kind kind) {
    return GateResults::failedResult(QStringLiteral("That ") +
                                     (kind == Kind::directory ? QStringLiteral("folder") : QStringLiteral("file")) +
                                     QStringLiteral(" could not be bound to one exact local filesystem entry. Name "
                                                    "its explicit path and try again."));
}

}  // namespace localTargetStages
}  // namespace

std::optional<BoundFilesystemEntry> LocalTargetStages::bindFilesystemReadTarget(const QJsonObject& args,
                                                                                BoundFilesystemEntry::Kind kind) {
    const QJsonValue path = args.value(QStringLiteral("path"));
    if (!path.isString() || path.toString().trimmed().isEmpty()) return std::nullopt;
    return BoundFilesystemRead::bind(path.toString(), kind);
}

std::optional<QJsonObject> LocalTargetStages::bindFilesystemTarget(Orchestrator& gate, GateCall& call) {
    using namespace localTargetStages;
    const std::optional<Kind> kind = readKind(call.name);
    if (!kind) return std::nullopt;
    const std::optional<BoundFilesystemEntry> entry = bindFilesystemReadTarget(call.args, *kind);
    if (!entry) return gate.endCall(call, pathRefusal(*kind), true);
    // Only what was bound here names the entry.
    for (const QString& key : call.args.keys())
        if (key.startsWith(GateKeys::kFsPrefix)) call.args.remove(key);
    call.bindings.fileEntry = *entry;
    return std::nullopt;
}

void LocalTargetStages::bindShellCommandAuthority(Orchestrator& gate, GateCall& call) {
    if (call.name != ToolName::runShell) return;
    call.args.remove(GateKeys::kScreenCommandAuthority);
    call.bindings.screen.commandAuthority = false;
    // Consumed here or not at all: one observed frame vouches for one command.
    const bool consumed = gate.m_hooks.consumeScreenCommandAuthority &&
                          gate.m_hooks.consumeScreenCommandAuthority(call.args, call.bindings, call.context);
    call.args.remove(QStringLiteral("source"));
    call.args.remove(QStringLiteral("screen_frame_token"));
    call.bindings.screen.commandAuthority = consumed;
}

}  // namespace qm
