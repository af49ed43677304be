#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "RemoteKit/Protocol/RemoteTranscript.h"

namespace qm {

class Clock;
class TerminalSession;

// Whether a live tail keeps the bottom rows of the screen (the prompt) or cuts them.
enum class RemoteLiveTailBottom { cut, keep };

// Terminal screens as plain rows for the phone, the live tail beside a mirrored chat,
// and the bytes of the named keys. Owns the screen cache and the output-activity
// record. Main thread.
class RemoteScreenRenderer {
public:
    explicit RemoteScreenRenderer(Clock& clock);

    RemoteTerminalScreen renderScreen(const TerminalSession& session);
    std::optional<QString> liveActivity(const TerminalSession& session);

    // Chat rows laid out as a screen `columns` wide.
    static RemoteTerminalScreen logScreen(const QList<RemoteTranscriptItem>& items, int columns);
    static std::optional<QString> liveTail(const QStringList& rows, RemoteLiveTailBottom bottom, int limit);
    // The bytes a named key writes; none for a name it does not know.
    static std::optional<QByteArray> keySequence(const QString& name);

    // The card's presentation changed: its next screen is rendered afresh.
    void forgetScreen(const QUuid& id);
    // Pushing stopped.
    void forgetActivity();

private:
    struct CachedScreen {
        std::uint64_t revision = 0;
        RemoteTerminalScreen screen;
    };
    struct OutputActivity {
        std::uint64_t revision = 0;
        std::chrono::system_clock::time_point changedAt;
    };

    Clock& m_clock;
    QHash<QUuid, CachedScreen> m_screenCache;
    QHash<QUuid, OutputActivity> m_outputActivity;
};

}  // namespace qm
