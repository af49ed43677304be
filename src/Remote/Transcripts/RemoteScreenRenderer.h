#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Foundation/Runtime/Clock.h"
#include "RemoteKit/Protocol/RemoteTranscript.h"

namespace qm {

class TerminalSession;

// Whether a live tail keeps the bottom rows of the screen (the prompt) or cuts them.
enum class RemoteLiveTailBottom { cut, keep };

// Terminal screens as plain rows for the phone, the live tail beside a mirrored chat,
// and the bytes of the named keys. Owns the screen cache and the output-activity
// record. Main thread.
class RemoteScreenRenderer {
public:
    // Lengths count user-perceived characters.
    static constexpr qsizetype maximumBufferLines = 300;
    static constexpr qsizetype maximumRowLength = 600;
    static constexpr qsizetype maximumLogRows = 300;
    static constexpr qsizetype maximumTailLength = 2'000;
    static constexpr int liveTailLines = 10;
    // An idle terminal's tail stays this long after its output last moved.
    static constexpr Nanoseconds idleTailHold{2'500'000'000};

    explicit RemoteScreenRenderer(Clock& clock);

    RemoteTerminalScreen renderScreen(const TerminalSession& session);
    std::optional<QString> liveActivity(const TerminalSession& session);

    // Chat rows laid out as a screen `columns` wide.
    static RemoteTerminalScreen logScreen(const QList<RemoteTranscriptItem>& items, int columns);
    // One line (no line feeds) cut at spaces into lines of at most `width` characters.
    static QStringList wrapped(const QString& line, int width);
    static std::optional<QString> liveTail(const QStringList& rows, RemoteLiveTailBottom bottom, int limit);
    // Mostly box-drawing: the frame of a program's input box or panel.
    static bool isBorderRow(const QString& row);
    // The bytes a named key writes; none for a name it does not know.
    static std::optional<QByteArray> keySequence(const QString& name);

    // The line feed and note that end a text cut short.
    static QString continuationMarker();
    // The first `limit` characters and the marker when the text is longer; never splits a
    // character made of several code points.
    static QString capped(const QString& text, qsizetype limit);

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
        // Uptime when the revision was first seen to move; none: the distant past.
        std::optional<Nanoseconds> changedAt;
    };

    static QStringList screenRows(const TerminalSession& session);

    Clock& m_clock;
    QHash<QUuid, CachedScreen> m_screenCache;
    QHash<QUuid, OutputActivity> m_outputActivity;
};

}  // namespace qm
