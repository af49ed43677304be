#include "Terminal/Sessions/Reading/ShellPromptSignal.h"

#include <array>

namespace qm {
namespace {

constexpr std::array kAllSignals{ShellPromptSignal::unknown, ShellPromptSignal::busy, ShellPromptSignal::draft,
                                 ShellPromptSignal::ready};

}  // namespace

QString rawValue(ShellPromptSignal signal) {
    switch (signal) {
    case ShellPromptSignal::unknown: return QStringLiteral("unknown");
    case ShellPromptSignal::busy: return QStringLiteral("busy");
    case ShellPromptSignal::draft: return QStringLiteral("draft");
    case ShellPromptSignal::ready: return QStringLiteral("ready");
    }
    return {};
}

std::optional<ShellPromptSignal> ShellPromptSignals::fromRawValue(const QString& text) {
    for (const ShellPromptSignal signal : kAllSignals) {
        if (rawValue(signal) == text) return signal;
    }
    return std::nullopt;
}

}  // namespace qm
