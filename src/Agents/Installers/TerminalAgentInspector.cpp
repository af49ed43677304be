#include "Agents/Installers/TerminalAgentInspector.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "Agents/Installers/TerminalAgentInstaller.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Execution/LoginShell.h"

namespace qm::TerminalAgentInspector {

namespace {

const QString kUnavailable = QStringLiteral("The coding-agent inspection target is unavailable.");

QJsonObject cancelled() { return {{"status", "cancelled"}, {"verified", false}}; }

BoundedProcessRunner::Environment inspectionEnvironment() {
    const QString path = qEnvironmentVariable("PATH");
    const QString language = qEnvironmentVariable("LANG");
    return {
        {QStringLiteral("HOME"), QDir::homePath()},
        {QStringLiteral("PATH"),
         path.isEmpty() ? QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin") : path},
        {QStringLiteral("SHELL"), LoginShell::ofThisUser().path},
        {QStringLiteral("TERM"), QStringLiteral("dumb")},
        {QStringLiteral("LANG"), language.isEmpty() ? QStringLiteral("en_US.UTF-8") : language},
        {QStringLiteral("TMPDIR"), QDir::tempPath()},
    };
}

}  // namespace

std::optional<Inspection> inspectionFromRawValue(const QString& text) {
    for (const Inspection each : {Inspection::sessions, Inspection::models, Inspection::version}) {
        if (rawValue(each) == text) return each;
    }
    return std::nullopt;
}

QString rawValue(Inspection inspection) {
    switch (inspection) {
    case Inspection::sessions: return QStringLiteral("sessions");
    case Inspection::models: return QStringLiteral("models");
    case Inspection::version: return QStringLiteral("version");
    }
    return {};
}

std::optional<QStringList> arguments(AgentKind agent, Inspection inspection) {
    if (inspection == Inspection::version) return QStringList{QStringLiteral("--version")};
    const AgentProfile& profile = agentProfile(agent);
    const QStringList& words = inspection == Inspection::sessions ? profile.sessionsListing : profile.modelsListing;
    if (words.isEmpty()) return std::nullopt;
    return words;
}

QString sanitizedOutput(const QString& text) {
    static const QRegularExpression controlSequence(QStringLiteral("\\x{1B}\\[[0-?]*[ -/]*[@-~]"));
    QString stripped = text;
    stripped.remove(controlSequence);
    QString kept;
    kept.reserve(stripped.size());
    for (const char32_t c : stripped.toUcs4()) {
        const auto category = QChar::category(c);
        if (c != U'\t' && c != U'\n' && (category == QChar::Other_Control || category == QChar::Other_Format)) continue;
        kept.append(QString::fromUcs4(&c, 1));
    }
    return kept.trimmed();
}

QCoro::Task<QJsonObject> inspect(AgentKind agent, Inspection inspection, QString executablePath,
                                 QString workingDirectory, EffectCancellationTokenPtr cancellationToken) {
    const bool tokenCancelled = cancellationToken && cancellationToken->isCancelled();
    const QFileInfo program(executablePath);
    if (agent == AgentKind::shell || !program.isFile() || !program.isExecutable() || tokenCancelled) {
        if (tokenCancelled)
            co_return QJsonObject{{"status", "cancelled"}, {"verified", false}, {"error", kUnavailable}};
        co_return QJsonObject{{"status", "failed"}, {"verified", true}, {"error", kUnavailable}};
    }
    const QString name = displayName(agent);
    const QString kind = rawValue(inspection);
    if (inspection == Inspection::sessions &&
        (agent == AgentKind::claude || agent == AgentKind::codex || agent == AgentKind::cursor)) {
        co_return QJsonObject{
            {"status", "succeeded"},
            {"verified", true},
            {"agent", name},
            {"inspection", kind},
            {"interactive_picker_supported", true},
            {"next_step",
             "Use terminal_tool action resume with session_mode=picker for this provider. The user selects "
             "the conversation inside its native interactive picker."},
        };
    }
    const std::optional<QStringList> vector = arguments(agent, inspection);
    if (!vector) {
        co_return QJsonObject{
            {"status", "succeeded"},
            {"verified", true},
            {"agent", name},
            {"inspection", kind},
            {"enumeration_supported", false},
            {"explicit_selection_supported", true},
            {"note",
             "This provider accepts an explicit value but its current CLI does not expose a safe read-only "
             "enumerator."},
        };
    }

    auto running = BoundedProcessRunner::run(executablePath, *vector, deadlineSeconds, maximumRetainedBytes,
                                             workingDirectory, {}, inspectionEnvironment(), cancellationToken);
    const BoundedProcessRunner::Result run = co_await running;
    if (run.cancelled || (cancellationToken && cancellationToken->isCancelled())) co_return cancelled();

    QStringList parts;
    if (!run.standardOutput.isEmpty()) parts.append(run.standardOutput);
    if (!run.standardError.isEmpty()) parts.append(run.standardError);
    QString output = sanitizedOutput(parts.join(u'\n'));
    if (output.isEmpty()) output = QStringLiteral("(no entries)");

    const bool clean = TerminalAgentInstaller::isCleanRun(run);
    QJsonObject result{
        {"status", clean ? "succeeded" : "failed"},
        {"verified", true},
        {"agent", name},
        {"inspection", kind},
        {"output", output},
        {"exit_code", run.terminationStatus ? *run.terminationStatus : -1},
    };
    if (run.timedOut) {
        result.insert("status", "failed");
        result.insert("error", "The read-only agent inspection exceeded its deadline.");
    } else if (!clean) {
        result.insert("error", "The provider did not complete the read-only inspection.");
    }
    co_return result;
}

}  // namespace qm::TerminalAgentInspector
