#include "AudioDSP/Audio/AssistantCaptionTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <QChar>

#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::max();
    return sum;
}

template <typename Test>
bool allScalars(const QString& character, Test test) {
    if (character.isEmpty()) return false;
    for (const char32_t scalar : character.toUcs4())
        if (!test(scalar)) return false;
    return true;
}

bool isWhitespace(const QString& character) {
    return allScalars(character, [](char32_t scalar) { return QChar::isSpace(scalar); });
}

bool isWordCharacter(const QString& character) {
    if (character == QLatin1String("_")) return true;
    return allScalars(character, [](char32_t scalar) { return UnicodeText::isLetterOrNumber(scalar); });
}

bool isJoiner(const QString& character) {
    static const QStringList joiners{QStringLiteral("'"), QStringLiteral("\u2019"), QStringLiteral("-"),
                                     QStringLiteral("\u2010"), QStringLiteral("\u2011")};
    return joiners.contains(character);
}

bool isPunctuationScalar(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other: return true;
    default: return false;
    }
}

// Walks the reveal units: `visit(end, weight)` for each, with `end` the index after
// it; a false return stops the walk. White space is skipped.
template <typename Visit>
void forEachUnit(const QStringList& characters, Visit visit) {
    const auto count = static_cast<int>(characters.size());
    int i = 0;
    while (i < count) {
        const QString& character = characters[i];
        if (isWhitespace(character)) {
            ++i;
            continue;
        }
        double weight = 0;
        if (isWordCharacter(character)) {
            ++i;
            while (i < count) {
                if (isWordCharacter(characters[i])) {
                    ++i;
                } else if (isJoiner(characters[i]) && i + 1 < count && isWordCharacter(characters[i + 1])) {
                    i += 2;
                } else {
                    break;
                }
            }
            weight = 1.0;
        } else {
            ++i;
            weight = AssistantCaptionTimeline::punctuationWeight(character);
        }
        if (!visit(i, weight)) return;
    }
}

}  // namespace

AssistantCaptionTimeline::AssistantCaptionTimeline(Configuration configuration) : m_configuration(configuration) {
    if (configuration.sampleRate <= 0 || !std::isfinite(configuration.wordsPerSecond) ||
        configuration.wordsPerSecond <= 0 || configuration.maxCharacters <= 0)
        std::abort();  // a programming error, not an input
}

double AssistantCaptionTimeline::punctuationWeight(const QString& character) {
    static const QStringList sentenceEnds{QStringLiteral("."),      QStringLiteral("!"),      QStringLiteral("?"),
                                          QStringLiteral("\u2026"), QStringLiteral("\u3002"), QStringLiteral("\uFF01"),
                                          QStringLiteral("\uFF1F")};
    static const QStringList clauseMarks{QStringLiteral(","),      QStringLiteral(";"),      QStringLiteral(":"),
                                         QStringLiteral("\uFF0C"), QStringLiteral("\uFF1B"), QStringLiteral("\uFF1A"),
                                         QStringLiteral("\u060C"), QStringLiteral("\u061B")};
    if (sentenceEnds.contains(character)) return 0.34;
    if (clauseMarks.contains(character)) return 0.18;
    if (!allScalars(character, isPunctuationScalar)) return 0.8;
    return 0.08;
}

double AssistantCaptionTimeline::totalRevealWeight(const QStringList& characters) {
    double total = 0;
    forEachUnit(characters, [&](int, double weight) {
        total += weight;
        return true;
    });
    return total;
}

int AssistantCaptionTimeline::revealCharacterCount(const QStringList& characters, double weightCredit) {
    if (weightCredit <= 0 || characters.isEmpty()) return 0;
    int count = 0;
    double sum = 0;
    forEachUnit(characters, [&](int end, double weight) {
        sum += weight;
        if (sum > weightCredit + 1e-9) return false;
        count = end;
        return true;
    });
    return count;
}

bool AssistantCaptionTimeline::begin(std::uint64_t epoch) {
    if (m_newestEpoch && epoch <= *m_newestEpoch) return false;
    m_newestEpoch = epoch;
    m_epoch = epoch;
    m_characters.clear();
    m_visibleText.clear();
    m_scheduledFrames = 0;
    m_presentedFrames = 0;
    m_isGenerationComplete = false;
    m_isTurnComplete = false;
    m_isPlaybackDrained = false;
    m_isInterrupted = false;
    m_reportedPresentedFrames = 0;
    m_visibleCharacterCount = 0;
    return true;
}

bool AssistantCaptionTimeline::appendTranscript(const QString& text, std::uint64_t epoch) {
    if (!isCurrent(epoch) || m_isInterrupted || text.isEmpty()) return false;
    const auto room = m_configuration.maxCharacters - static_cast<int>(m_characters.size());
    if (room <= 0) return false;
    const QStringList incoming = UnicodeText::characters(text);
    if (incoming.isEmpty()) return false;
    m_characters.append(incoming.mid(0, room));
    updateVisiblePrefix();
    return true;
}

bool AssistantCaptionTimeline::scheduleAudio(std::int64_t frames, std::uint64_t epoch) {
    if (!isCurrent(epoch) || m_isInterrupted || m_isPlaybackDrained || frames <= 0) return false;
    m_scheduledFrames = saturatingAdd(m_scheduledFrames, frames);
    m_presentedFrames = std::min(m_scheduledFrames, m_reportedPresentedFrames);
    updateVisiblePrefix();
    return true;
}

bool AssistantCaptionTimeline::presentAudio(std::int64_t frames, std::uint64_t epoch) {
    if (!isCurrent(epoch) || m_isInterrupted || m_isPlaybackDrained || frames <= 0) return false;
    m_reportedPresentedFrames = saturatingAdd(m_reportedPresentedFrames, frames);
    m_presentedFrames = std::min(m_scheduledFrames, m_reportedPresentedFrames);
    updateVisiblePrefix();
    return true;
}

bool AssistantCaptionTimeline::markGenerationComplete(std::uint64_t epoch) {
    if (!isCurrent(epoch) || m_isInterrupted) return false;
    m_isGenerationComplete = true;
    return true;
}

bool AssistantCaptionTimeline::markTurnComplete(std::uint64_t epoch) {
    if (!isCurrent(epoch) || m_isInterrupted) return false;
    m_isTurnComplete = true;
    return true;
}

bool AssistantCaptionTimeline::markPlaybackDrained(std::uint64_t epoch) {
    if (!isCurrent(epoch) || m_isInterrupted || m_isPlaybackDrained || m_scheduledFrames <= 0) return false;
    m_isPlaybackDrained = true;
    m_reportedPresentedFrames = std::max(m_reportedPresentedFrames, m_scheduledFrames);
    m_presentedFrames = m_scheduledFrames;
    updateVisiblePrefix();
    return true;
}

bool AssistantCaptionTimeline::interrupt(std::uint64_t epoch) {
    if (!isCurrent(epoch) || m_isInterrupted) return false;
    m_isInterrupted = true;
    return true;
}

void AssistantCaptionTimeline::updateVisiblePrefix() {
    if (m_characters.isEmpty() || m_isInterrupted) return;
    const auto length = static_cast<int>(m_characters.size());
    int target = 0;
    if (m_isPlaybackDrained) {
        target = length;
    } else if ((m_isGenerationComplete || m_isTurnComplete) && m_scheduledFrames > 0) {
        const double played =
            std::min(static_cast<double>(m_presentedFrames) / static_cast<double>(m_scheduledFrames), 1.0);
        target = revealCharacterCount(m_characters, totalRevealWeight(m_characters) * played);
    } else {
        const double credit = m_configuration.wordsPerSecond * static_cast<double>(m_presentedFrames) /
                              static_cast<double>(m_configuration.sampleRate);
        target = revealCharacterCount(m_characters, credit);
    }
    m_visibleCharacterCount = std::min(std::max(m_visibleCharacterCount, target), length);
    m_visibleText = m_characters.mid(0, m_visibleCharacterCount).join(QString());
}

AssistantTranscriptIngressGate::AssistantTranscriptIngressGate(int maxBufferedCharacters)
    : m_maxBufferedCharacters(maxBufferedCharacters) {
    if (maxBufferedCharacters <= 0) std::abort();  // a programming error, not an input
}

bool AssistantTranscriptIngressGate::allowsTranscriptEvent(bool batchInterrupted, bool turnWasInterrupted) {
    return !batchInterrupted && !turnWasInterrupted;
}

QStringList AssistantTranscriptIngressGate::ingestTranscript(const QString& text, bool batchContainsAudio) {
    if (text.isEmpty()) return {};
    if (!m_awaitingNewAssistantAudio || batchContainsAudio) return {text};
    const int room = m_maxBufferedCharacters - m_bufferedCharacterCount;
    if (room > 0) {
        const QStringList kept = UnicodeText::characters(text).mid(0, room);
        if (!kept.isEmpty()) {
            m_bufferedFragments.append(kept.join(QString()));
            m_bufferedCharacterCount += static_cast<int>(kept.size());
        }
    }
    return {};
}

QStringList AssistantTranscriptIngressGate::markAssistantAudioStarted() {
    m_awaitingNewAssistantAudio = false;
    QStringList released = std::move(m_bufferedFragments);
    m_bufferedFragments.clear();
    m_bufferedCharacterCount = 0;
    return released;
}

void AssistantTranscriptIngressGate::reset() {
    m_awaitingNewAssistantAudio = true;
    m_bufferedFragments.clear();
    m_bufferedCharacterCount = 0;
}

}  // namespace qm
