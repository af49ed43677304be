#pragma once

#include <functional>

#include <QList>
#include <QString>

#include "Core/AppShell/CaptionLine.h"
#include "Core/AppShell/VoiceKeyStatus.h"
#include "Core/AppShell/VoicePhase.h"

// The voice pill's texts and choices, derived from what it observes. Pure.
namespace qm::VoiceHudPolicy {

inline constexpr qsizetype captionTailLength = 160;

// The pill's main label; text mode is a session started by a typed command.
QString phaseLabel(const VoicePhase& phase, bool textMode);
// The phase's name for the views ("off", "connecting", "listening", "thinking",
// "speaking", "error"), by which the theme colours the status dot.
QString phaseName(VoicePhase::Kind kind);

struct HintInputs {
    VoicePhase phase;
    bool textMode = false;
    QString activityHint;
    // The voice shortcut as text, as in "Alt+Space"; empty while no key answers (nothing holds
    // it, as on Wayland before the desktop holds one), when the hints name the mic instead.
    QString shortcut;
    // Whether the user can talk over the assistant now: the pipeline's barge-in is
    // available, captions come from the on-device recogniser and it runs. Asked
    // only while speaking in voice mode without an activity hint, because the
    // answers are read under other threads' locks.
    std::function<bool()> canSpeakToInterrupt;
    // While the voice is off, a key it may not start with says so instead of the shortcut.
    VoiceKeyStatus keyStatus = VoiceKeyStatus::checked;
    // The speech model's download under way ("" for none): shown after the activity hint, so
    // that neither hides the other.
    QString modelDownload;
};
QString hintLine(const HintInputs& inputs);

// The tail of a long caption: at most `maxLength` user-perceived characters after
// "…", starting after the first space of the kept piece when it has one.
QString captionTail(const QString& text, qsizetype maxLength);

// The last two caption lines whose text is not empty once spaces and tabs are
// trimmed from both ends (line breaks count as text).
QList<CaptionLine> visibleCaptionLines(const QList<CaptionLine>& captions);

// "mic.fill" when idle; while running "stop.fill" in text mode or while a typed
// command is being submitted, "waveform" otherwise.
QString microphoneSymbol(bool running, bool textMode, bool submitting);
// The shortcut is named only when one answers (not empty).
QString microphoneTooltip(bool running, const QString& shortcut);

// A typed request queued behind work the running session is still doing.
bool waitingForTypedTurn(bool submitting, bool sessionActive, const VoicePhase& phase);
QString sendButtonTitle(bool submitting, bool waiting);

}  // namespace qm::VoiceHudPolicy
