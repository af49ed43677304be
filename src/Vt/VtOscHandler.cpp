#include "Vt/VtOscHandler.h"

#include <algorithm>
#include <utility>

namespace qm {

void VtOscHandler::dispatch(std::string_view data, bool endedByBell, QByteArray& reply) {
    const std::size_t separator = data.find(';');
    if (separator == std::string_view::npos) return;
    const std::string_view command = data.substr(0, separator);
    const std::string_view argument = data.substr(separator + 1);
    if (command == "10" || command == "11") {
        // Each item names the next colour in turn: "10;?;?" asks for both.
        // Programs may not set them; the view's colours stand.
        int which = command == "10" ? 10 : 11;
        std::size_t start = 0;
        while (which <= 11 && start <= argument.size()) {
            const std::size_t end = std::min(argument.find(';', start), argument.size());
            if (argument.substr(start, end - start) == "?") {
                reportColor(which, which == 10 ? m_defaultColors.foreground : m_defaultColors.background, endedByBell,
                            reply);
            }
            ++which;
            start = end + 1;
        }
        return;
    }
    const QString text = QString::fromUtf8(argument.data(), qsizetype(argument.size()));
    if (command == "0" || command == "2") {
        m_title = text;
        m_events.push_back({VtOscEvent::Kind::title, text});
    } else if (command == "7") {
        m_workingDirectory = text;
        m_events.push_back({VtOscEvent::Kind::workingDirectory, text});
    }
}

void VtOscHandler::reportColor(int command, std::uint32_t color, bool endedByBell, QByteArray& reply) {
    // Sixteen bits a channel, as xterm writes them: each byte twice.
    reply.append("\x1b]");
    reply.append(QByteArray::number(command));
    reply.append(";rgb:");
    for (int shift : {16, 8, 0}) {
        const QByteArray channel = QByteArray::number((color >> shift) & 0xFFu, 16).rightJustified(2, '0');
        reply.append(channel).append(channel);
        if (shift != 0) reply.append('/');
    }
    reply.append(endedByBell ? "\x07" : "\x1b\\");
}

std::vector<VtOscEvent> VtOscHandler::takeEvents() { return std::exchange(m_events, {}); }

void VtOscHandler::reset() {
    m_title.clear();
    m_workingDirectory.clear();
    m_events.clear();
}

}  // namespace qm
