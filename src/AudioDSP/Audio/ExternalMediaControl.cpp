#include "AudioDSP/Audio/ExternalMediaControl.h"

#include <QSet>
#include <QStringList>

#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace {

constexpr UnicodeText::FoldOptions kFold{.locale = UnicodeText::FoldLocale::posix};

QStringList tokens(const QString& text) { return UnicodeText::words(text, kFold); }

// Table words go through the same folding as what is heard, so that a word whose
// letters carry a foldable mark still matches itself.
QString foldedWord(const char* word) { return tokens(QString::fromUtf8(word)).join(QString()); }

QStringList foldedPhrase(std::initializer_list<const char*> words) {
    QStringList phrase;
    for (const char* word : words) phrase.append(foldedWord(word));
    return phrase;
}

struct Tables {
    QSet<QString> allowed;
    QList<QStringList> commands;
};

const Tables& tables() {
    static const Tables instance = [] {
        Tables t;
        for (const char* word :
             {"stop", "pause", "please", "the",  "music", "song", "spotify", "rok", "roko", "do",    "band",
              "karo", "gaana", "gana",   "روکو", "روک",   "دو",   "بند",     "کرو", "گانا", "میوزک", "اسپاٹیفائی"})
            t.allowed.insert(foldedWord(word));
        t.commands = {foldedPhrase({"stop"}),      foldedPhrase({"pause"}),        foldedPhrase({"roko"}),
                      foldedPhrase({"rok", "do"}), foldedPhrase({"band", "karo"}), foldedPhrase({"روکو"}),
                      foldedPhrase({"روک", "دو"}), foldedPhrase({"بند", "کرو"})};
        return t;
    }();
    return instance;
}

}  // namespace

QString ExternalMediaControlReflex::rawValue(Action action) {
    switch (action) {
    case Action::pause: return QStringLiteral("pause");
    }
    return {};
}

std::optional<ExternalMediaControlReflex::Action> ExternalMediaControlReflex::action(const QString& text) {
    const QStringList heard = tokens(text);
    if (heard.isEmpty() || heard.size() > 7) return std::nullopt;
    const Tables& t = tables();
    for (const QString& token : heard)
        if (!t.allowed.contains(token)) return std::nullopt;
    for (const QStringList& command : t.commands)
        if (UnicodeText::containsRun(heard, command)) return Action::pause;
    return std::nullopt;
}

QStringList ExternalMediaControlReflex::spokenPhrases() {
    QStringList phrases;
    for (const char* verb : {"stop", "pause"}) {
        const QString command = QString::fromLatin1(verb);
        phrases << command << QStringLiteral("please ") + command << command + QStringLiteral(" please");
        for (const char* what : {"the music", "the song", "spotify"})
            phrases << command + u' ' + QString::fromLatin1(what);
    }
    return phrases;
}

bool ExternalMediaSpeechEndpoint::observe(std::uint64_t token, double now, bool nearEndSpeech) {
    if (m_token != token) {
        m_token = token;
        m_lastSpeechAt.reset();
        m_awaitingFinal = false;
    } else if (m_awaitingFinal) {
        return false;
    }
    if (nearEndSpeech) {
        m_lastSpeechAt = now;
        return false;
    }
    if (m_lastSpeechAt && now - *m_lastSpeechAt >= quietSeconds) {
        m_awaitingFinal = true;
        return true;
    }
    return false;
}

void ExternalMediaSpeechEndpoint::reset() {
    m_token.reset();
    m_lastSpeechAt.reset();
    m_awaitingFinal = false;
}

bool ExternalMediaSpeechProbePolicy::requiresAppleWitness(bool appleVoiceProcessingActive,
                                                          bool outputIsPhysicallyIsolated, bool systemReferenceReady,
                                                          bool assistantTurnActive, bool externalOutputRecentlyActive,
                                                          bool listenerInstalled) {
    return appleVoiceProcessingActive && !outputIsPhysicallyIsolated && systemReferenceReady && !assistantTurnActive &&
           externalOutputRecentlyActive && listenerInstalled;
}

bool ExternalMediaSpeechProbePolicy::shouldMuteInput(bool requiresAppleWitness, bool witnessActive) {
    return requiresAppleWitness && !witnessActive;
}

bool ExternalMediaSpeechProbePolicy::admitsMicrophoneAudio(bool requiresAppleWitness, bool witnessActive) {
    return !shouldMuteInput(requiresAppleWitness, witnessActive);
}

double ExternalMediaSpeechProbePolicy::extendedDeadline(double now, double currentDeadline, bool hasRecognizedWords) {
    const double extended = now + partialExtensionSeconds;
    if (hasRecognizedWords && now < currentDeadline && currentDeadline <= extended) return extended;
    return currentDeadline;
}

}  // namespace qm
