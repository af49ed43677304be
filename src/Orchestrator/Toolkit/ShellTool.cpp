#include "Orchestrator/Toolkit/ShellTool.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>

#include "Core/Execution/BoundedProcessRunner.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/KeyboardOutsideText.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

namespace {

constexpr qint64 shellRetainedBytes = 1'000'000;
constexpr qsizetype shellOutputLimit = 4000;
constexpr int shortestShellTimeout = 2;
constexpr int longestShellTimeout = 120;

// The programs that ask for administrator rights; each is refused wherever it appears.
const QStringList& elevatingPrograms() {
    static const QStringList names{QStringLiteral("sudo"), QStringLiteral("pkexec"), QStringLiteral("doas"),
                                   QStringLiteral("su")};
    return names;
}

QStringList shellWords(QString text, const QString& extraSeparators) {
    text.remove(u'"').remove(u'\'').remove(u'\\');
    static const QString separators = QStringLiteral(";&|()`<>{}");
    QStringList words;
    QString word;
    for (const QChar c : std::as_const(text)) {
        if (c.isSpace() || separators.contains(c) || extraSeparators.contains(c)) {
            if (!word.isEmpty()) words.append(std::exchange(word, {}));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty()) words.append(word);
    return words;
}

bool wordsElevate(const QStringList& words) {
    return std::ranges::any_of(words, [](const QString& word) {
        return std::ranges::any_of(elevatingPrograms(),
                                   [&word](const QString& name) { return word == name || word.endsWith(u'/' + name); });
    });
}

QString replacedEscapes(const QString& text, const QRegularExpression& pattern, int base) {
    QString result;
    qsizetype last = 0;
    for (const QRegularExpressionMatch& match : pattern.globalMatch(text)) {
        result += QStringView(text).sliced(last, match.capturedStart() - last);
        result += QChar(char16_t(match.captured(1).toUInt(nullptr, base)));
        last = match.capturedEnd();
    }
    result += QStringView(text).sliced(last);
    return result;
}

QString decodedAndStripped(const QString& command) {
    static const QRegularExpression hex(QStringLiteral(R"(\\x([0-9A-Fa-f]{2}))"));
    static const QRegularExpression octal(QStringLiteral(R"(\\([0-7]{3}))"));
    static const QRegularExpression braced(QStringLiteral(R"(\$\{[^}]*\})"));
    static const QRegularExpression variable(QStringLiteral(R"(\$[A-Za-z_][A-Za-z0-9_]*)"));
    QString text = replacedEscapes(replacedEscapes(command, hex, 16), octal, 8);
    text.remove(braced);
    text.remove(variable);
    text.remove(u'$');
    return text;
}

QString shellOutputText(const BoundedProcessRunner::Result& run, int timeout) {
    QString text;
    if (run.timedOut) {
        text = QStringLiteral("Timed out after %1s.").arg(timeout);
    } else if (run.launchError) {
        text = *run.launchError;
    } else {
        QStringList parts;
        for (const QString& stream : {run.standardOutput.trimmed(), run.standardError.trimmed()}) {
            if (!stream.isEmpty()) parts.append(stream);
        }
        text = parts.join(u'\n');
    }
    text = KeyboardOutsideText::asData(text.trimmed());
    if (text.size() > shellOutputLimit) text = text.left(shellOutputLimit) + QStringLiteral("\n…(truncated)");
    return text.isEmpty() ? QStringLiteral("(no output)") : text;
}

}  // namespace

ShellTool::ShellTool(DesktopToolkit& toolkit) : m_toolkit(toolkit) {}

void ShellTool::install(ToolRouter& router) {
    router.setHandler(
        ToolName::runShell, [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
            const QJsonValue command = args.value(QLatin1String("command"));
            const QJsonValue timeout = args.value(QLatin1String("timeout_seconds"));
            const bool wholeTimeout = timeout.isDouble() && std::trunc(timeout.toDouble()) == timeout.toDouble() &&
                                      std::abs(timeout.toDouble()) < 1e9;
            return runShell(command.isString() ? command.toString() : QString(),
                            wholeTimeout ? int(timeout.toDouble()) : defaultTimeoutSeconds,
                            m_toolkit.router().availableActiveWorkspaceFolder(), std::move(token));
        });
}

bool ShellTool::shellCommandInvokesSudo(const QString& command) {
    return wordsElevate(shellWords(command, QStringLiteral("$"))) ||
           wordsElevate(shellWords(decodedAndStripped(command), {}));
}

QCoro::Task<QJsonObject> ShellTool::runShell(QString command, int timeoutSeconds,
                                             std::optional<QString> currentDirectory,
                                             EffectCancellationTokenPtr cancellationToken) {
    const QString trimmed = command.trimmed();
    if (trimmed.isEmpty()) co_return QJsonObject{{"error", "What command should I run?"}};
    if (shellCommandInvokesSudo(trimmed)) {
        co_return QJsonObject{{"error",
                               "I can't run sudo commands — open a terminal on the canvas for anything "
                               "needing admin rights."}};
    }
    const int timeout = std::clamp(timeoutSeconds, shortestShellTimeout, longestShellTimeout);
    // The command line is zsh's one argument after -lc: it never becomes an argv of its own.
    auto running =
        BoundedProcessRunner::run(QStringLiteral("/bin/zsh"), {QStringLiteral("-lc"), trimmed}, timeout,
                                  shellRetainedBytes, std::move(currentDirectory), {}, std::nullopt, cancellationToken);
    const BoundedProcessRunner::Result run = co_await running;

    if (run.cancelled) {
        if (run.processStarted) {
            co_return DesktopToolkit::uncertainWithFlags(QStringLiteral(
                "The shell process group was interrupted, but commands that ran before cancellation may already "
                "have changed this computer. Quillmere will not retry it automatically."));
        }
        co_return DesktopToolkit::cancelledBeforeEffect(
            QStringLiteral("The shell request was cancelled before its process started."));
    }
    const QString output = shellOutputText(run, timeout);
    if (!run.processStarted) co_return QJsonObject{{"status", "failed"}, {"verified", false}, {"output", output}};
    const bool clean = run.descendantInspectionComplete && !run.survivingDescendantsWereTerminated &&
                       !run.outputReadersWereForceClosed;
    if (!run.timedOut && !run.launchError && run.terminationStatus && clean) {
        const int status = *run.terminationStatus;
        if (status == 0) {
            co_return QJsonObject{{"status", "succeeded"}, {"verified", true}, {"exit_code", 0}, {"output", output}};
        }
        co_return QJsonObject{{"status", "failed"},
                              {"verified", true},
                              {"exit_code", status},
                              {"output", output},
                              {"partial_changes_possible", true},
                              {"note", QStringLiteral("The command exited with code %1. Read the output to answer. "
                                                      "Earlier steps of a multi-step command may already have run.")
                                           .arg(status)}};
    }
    QJsonObject result = DesktopToolkit::uncertainWithFlags(QStringLiteral(
        "The shell process started but did not complete successfully. Earlier commands may already have changed "
        "this computer, so Quillmere will not retry it automatically."));
    result.insert("output", output);
    co_return result;
}

}  // namespace qm
