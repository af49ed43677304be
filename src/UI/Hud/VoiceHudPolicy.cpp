#include "UI/Hud/VoiceHudPolicy.h"

#include <QTextBoundaryFinder>

namespace qm::VoiceHudPolicy {

namespace {

bool isHudCaptionPadding(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

bool isHudCaptionBlank(const QString& text) {
    for (QChar c : text)
        if (!isHudCaptionPadding(c)) return false;
    return true;
}

}  // namespace

QString phaseName(VoicePhase::Kind kind) {
    switch (kind) {
    case VoicePhase::Kind::off: return QStringLiteral("off");
    case VoicePhase::Kind::connecting: return QStringLiteral("connecting");
    case VoicePhase::Kind::listening: return QStringLiteral("listening");
    case VoicePhase::Kind::thinking: return QStringLiteral("thinking");
    case VoicePhase::Kind::speaking: return QStringLiteral("speaking");
    case VoicePhase::Kind::error: return QStringLiteral("error");
    }
    return QStringLiteral("off");
}

QString phaseLabel(const VoicePhase& phase, bool textMode) {
    switch (phase.kind()) {
    case VoicePhase::Kind::off: return textMode ? QStringLiteral("Text \u00B7 Voice off") : QStringLiteral("Voice off");
    case VoicePhase::Kind::connecting:
        return textMode ? QStringLiteral("Text \u00B7 Connecting") : QStringLiteral("Connecting\u2026");
    case VoicePhase::Kind::listening:
        return textMode ? QStringLiteral("Text \u00B7 Ready") : QStringLiteral("Listening");
    case VoicePhase::Kind::thinking:
        return textMode ? QStringLiteral("Text \u00B7 Working") : QStringLiteral("Thinking\u2026");
    case VoicePhase::Kind::speaking:
        return textMode ? QStringLiteral("Text \u00B7 Responding") : QStringLiteral("Speaking");
    case VoicePhase::Kind::error: return textMode ? QStringLiteral("Text \u00B7 ") + phase.message() : phase.message();
    }
    return {};
}

QString hintLine(const HintInputs& in) {
    const VoicePhase::Kind kind = in.phase.kind();
    if (in.textMode) {
        if (kind == VoicePhase::Kind::thinking || kind == VoicePhase::Kind::speaking)
            return QStringLiteral("Read the response above \u00B7 type your next request");
        if (kind == VoicePhase::Kind::connecting) return QStringLiteral("Connecting your text conversation");
        return QStringLiteral("Use the keyboard button to type your next request");
    }
    if (!in.modelDownload.isEmpty())
        return in.activityHint.isEmpty() ? in.modelDownload
                                         : in.activityHint + QStringLiteral(" \u00B7 ") + in.modelDownload;
    if (!in.activityHint.isEmpty()) return in.activityHint;
    // Without a shortcut that answers, the mic is what starts and stops voice.
    const bool keyed = !in.shortcut.isEmpty();
    switch (kind) {
    case VoicePhase::Kind::speaking:
        if (in.canSpeakToInterrupt && in.canSpeakToInterrupt()) return QStringLiteral("Just speak to interrupt");
        if (!keyed) return QStringLiteral("Tap the mic to interrupt");
        return QStringLiteral("Press ") + in.shortcut + QStringLiteral(" or tap the mic to interrupt");
    case VoicePhase::Kind::connecting:
    case VoicePhase::Kind::listening:
    case VoicePhase::Kind::thinking:
        if (!keyed) return QStringLiteral("Tap the mic to stop");
        return QStringLiteral("Press ") + in.shortcut + QStringLiteral(" to stop");
    case VoicePhase::Kind::off:
    case VoicePhase::Kind::error: break;
    }
    switch (in.keyStatus) {
    case VoiceKeyStatus::checked: break;
    case VoiceKeyStatus::unchecked: return QStringLiteral("Voice needs a checked key \u00B7 checked again when online");
    case VoiceKeyStatus::missing: return QStringLiteral("Voice needs a checked key \u00B7 tap the mic to add one");
    }
    if (!keyed) return QStringLiteral("Tap the mic to talk");
    return QStringLiteral("Press ") + in.shortcut + QStringLiteral(" to talk");
}

QString captionTail(const QString& text, qsizetype maxLength) {
    QList<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) boundaries.append(at);
    // boundaries holds the end of every character; the count is its size.
    const qsizetype count = boundaries.size();
    if (count <= maxLength) return text;
    const qsizetype start = maxLength <= 0 ? text.size() : boundaries.at(count - maxLength - 1);
    QString piece = text.mid(start);
    const qsizetype space = piece.indexOf(QLatin1Char(' '));
    if (space >= 0) piece = piece.mid(space + 1);
    return QStringLiteral("\u2026") + piece;
}

QList<CaptionLine> visibleCaptionLines(const QList<CaptionLine>& captions) {
    QList<CaptionLine> lines;
    for (qsizetype i = std::max<qsizetype>(0, captions.size() - 2); i < captions.size(); ++i)
        if (!isHudCaptionBlank(captions.at(i).text)) lines.append(captions.at(i));
    return lines;
}

QString microphoneSymbol(bool running, bool textMode, bool submitting) {
    if (!running) return QStringLiteral("mic.fill");
    return textMode || submitting ? QStringLiteral("stop.fill") : QStringLiteral("waveform");
}

QString microphoneTooltip(bool running, const QString& shortcut) {
    if (shortcut.isEmpty()) return running ? QStringLiteral("Stop Quillmere") : QStringLiteral("Talk to Quillmere");
    return (running ? QStringLiteral("Stop Quillmere (") : QStringLiteral("Talk to Quillmere (")) + shortcut +
           QLatin1Char(')');
}

bool waitingForTypedTurn(bool submitting, bool sessionActive, const VoicePhase& phase) {
    return submitting && sessionActive && phase.kind() != VoicePhase::Kind::connecting;
}

QString sendButtonTitle(bool submitting, bool waiting) {
    if (!submitting) return QStringLiteral("Send");
    return waiting ? QStringLiteral("Waiting\u2026") : QStringLiteral("Connecting\u2026");
}

}  // namespace qm::VoiceHudPolicy
