#include "ControlDaemon/ToolTokens.h"

#include <map>

#include "ControlDaemon/ToolResults.h"

namespace qm::ControlDaemon::ToolTokens {
namespace {

// Past this many tokens, those of all but the last few reads are forgotten.
constexpr size_t kTokensKept = 20000;
constexpr quint64 kReadsKept = 16;

QJsonObject staleToken() {
    return ToolResults::refused("stale_element_token",
                                QStringLiteral("That element token is not from a current read of the window; read "
                                               "the window again."));
}

}  // namespace

QString issue(ToolContext& context, const AccessibilityElement& element, qint64 pid, quint64 window, quint64 snapshot) {
    const QString token = QStringLiteral("ax-%1").arg(element.id);
    context.tokens[token] = {element.id, pid, window, snapshot};
    return token;
}

void forgetOld(ToolContext& context) {
    if (context.tokens.size() <= kTokensKept) return;
    std::erase_if(context.tokens,
                  [&](const auto& entry) { return entry.second.snapshot + kReadsKept < context.snapshots; });
}

std::expected<std::optional<Resolved>, QJsonObject> resolve(ToolContext& context, const QJsonObject& args) {
    if (!args.contains("element_token")) return std::optional<Resolved>{};
    const auto found = context.tokens.find(args.value("element_token").toString());
    if (found == context.tokens.end()) return std::unexpected(staleToken());
    const IssuedToken token = found->second;
    if (const auto pid = ToolResults::integer(args, "pid"); pid && *pid != token.pid)
        return std::unexpected(ToolResults::refused(
            "stale_element_token", QStringLiteral("That element token belongs to another app's window.")));
    if (!context.desktop.accessibility) return std::unexpected(ToolResults::desktopFailure(DesktopError::notSupported));
    auto element = context.desktop.accessibility->element(token.element);
    if (!element) {
        if (element.error() == DesktopError::noSuchElement) {
            context.tokens.erase(found);
            return std::unexpected(staleToken());
        }
        return std::unexpected(ToolResults::desktopFailure(element.error()));
    }
    return std::optional<Resolved>(Resolved{token, std::move(*element)});
}

}  // namespace qm::ControlDaemon::ToolTokens
