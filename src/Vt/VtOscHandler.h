#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QString>

#include "Vt/VtDefaultColors.h"

namespace qm {

// A title or working directory that a program reported, still to be handed on.
struct VtOscEvent {
    enum class Kind : std::uint8_t { title, workingDirectory };
    Kind kind;
    QString text;
};

// The operating system commands a program sends (OSC): the window title, the
// working directory, and questions about the default colours. Keeps the last
// title and directory, and the reports not yet handed on.
class VtOscHandler {
public:
    // `data` is the command without its introducer and terminator; answers
    // are appended to `reply`, ended as the command was.
    void dispatch(std::string_view data, bool endedByBell, QByteArray& reply);

    QString title() const { return m_title; }
    QString workingDirectory() const { return m_workingDirectory; }
    void setDefaultColors(const VtDefaultColors& colors) { m_defaultColors = colors; }
    const VtDefaultColors& defaultColors() const { return m_defaultColors; }

    bool hasEvents() const { return !m_events.empty(); }
    std::vector<VtOscEvent> takeEvents();
    // Title, directory and reports forgotten; the default colours stay.
    void reset();

private:
    void reportColor(int command, std::uint32_t color, bool endedByBell, QByteArray& reply);

    QString m_title;
    QString m_workingDirectory;
    VtDefaultColors m_defaultColors;
    std::vector<VtOscEvent> m_events;
};

}  // namespace qm
