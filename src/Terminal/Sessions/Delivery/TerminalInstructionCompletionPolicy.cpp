#include "Terminal/Sessions/Delivery/TerminalInstructionCompletionPolicy.h"

namespace qm::TerminalInstructionCompletionPolicy {

std::optional<QString> instruction(const QString& utterance, const Boundary& boundary,
                                   bool allowsUnwrappedInstruction) {
    if (!boundary.targetMatches) return std::nullopt;
    if (boundary.confidence != QLatin1String("high") && boundary.confidence != QLatin1String("medium")) {
        return std::nullopt;
    }
    const QString s = utterance.trimmed();
    const QString p = boundary.routingPrefix.trimmed();
    const QString q = boundary.routingSuffix.trimmed();
    if (!allowsUnwrappedInstruction && p.isEmpty() && q.isEmpty()) return std::nullopt;
    if (!s.startsWith(p, Qt::CaseSensitive) || !s.endsWith(q, Qt::CaseSensitive)) return std::nullopt;
    // Strictly shorter, so the prefix and suffix cannot overlap.
    if (p.size() + q.size() >= s.size()) return std::nullopt;
    const QString cut = s.mid(p.size(), s.size() - p.size() - q.size()).trimmed();
    if (cut.isEmpty()) return std::nullopt;
    return cut;
}

QCoro::Task<std::optional<Verified>> reconcile(QString source, QString proposedPayload, bool allowsUnwrappedInstruction,
                                               IsCurrent isCurrent, Extract extract, Verify verify,
                                               std::stop_token stop) {
    const auto current = [&] { return !stop.stop_requested() && (!isCurrent || isCurrent()); };
    if (!current() || !extract) co_return std::nullopt;

    auto extraction = extract();
    const std::optional<Boundary> boundary = co_await extraction;
    if (!boundary || !current()) co_return std::nullopt;

    const std::optional<QString> found = instruction(source, *boundary, allowsUnwrappedInstruction);
    if (!found) co_return std::nullopt;
    if (*found == proposedPayload.trimmed()) co_return Verified{*found, false};

    if (!verify) co_return std::nullopt;
    auto verification = verify(*found);
    const std::optional<bool> confirmed = co_await verification;
    if (confirmed != true || !current()) co_return std::nullopt;
    co_return Verified{*found, true};
}

}  // namespace qm::TerminalInstructionCompletionPolicy
