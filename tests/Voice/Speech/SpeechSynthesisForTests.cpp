#include "Voice/Speech/SpeechSynthesisForTests.h"

#include <cstring>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "Voice/Speech/SpeechRecognizer.h"

namespace qm::test {

namespace {

const QStringList kVoices{"en-us", "en", "en+f3", "en-us+m3", "en+f2", "en-us+m7"};
const int kSpeeds[] = {140, 175, 210};

std::vector<std::int16_t> withSilence(std::vector<std::int16_t> speech) {
    std::vector<std::int16_t> padded(8000, 0);
    padded.insert(padded.end(), speech.begin(), speech.end());
    padded.insert(padded.end(), 8000, 0);
    return padded;
}

// 16 kHz mono speech from a RIFF file, padded with silence; empty when it is no such file.
std::vector<std::int16_t> speechFromWav(const QByteArray& wav) {
    // RIFF: the sample rate at byte 24, then chunks; the samples are the "data" chunk.
    if (wav.size() < 44 || !wav.startsWith("RIFF")) return {};
    std::uint32_t rate = 0;
    std::memcpy(&rate, wav.constData() + 24, 4);
    qsizetype position = 12;
    while (position + 8 <= wav.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, wav.constData() + position + 4, 4);
        if (wav.mid(position, 4) == "data") {
            const qsizetype start = position + 8;
            // espeak streaming to a pipe cannot fill in the length: take the rest.
            const qsizetype bytes = (size == 0 || size == 0xFFFFFFFFu || start + size > wav.size())
                                        ? wav.size() - start
                                        : static_cast<qsizetype>(size);
            std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes / 2));
            std::memcpy(samples.data(), wav.constData() + start, samples.size() * 2);
            SpeechCaptureBuffer buffer = SpeechCaptureBuffer::fromPcm16(std::move(samples), rate);
            return withSilence(buffer.monoPcm16k());
        }
        position += 8 + size;
    }
    return {};
}

}  // namespace

std::vector<std::int16_t> synthesise(const QString& text, const QString& voice, int wordsPerMinute) {
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-s"),
                                               QString::number(wordsPerMinute), QStringLiteral("--stdout"), text});
    if (!espeak.waitForFinished(30000)) return {};
    return speechFromWav(espeak.readAllStandardOutput());
}

std::vector<std::int16_t> synthesiseWithFlite(const QString& text, const QString& voice, double durationStretch) {
    QTemporaryDir directory;
    if (!directory.isValid()) return {};
    const QString path = directory.filePath(QStringLiteral("speech.wav"));
    QProcess flite;
    flite.start(QStringLiteral("flite"), {QStringLiteral("-voice"), voice, QStringLiteral("--setf"),
                                          QStringLiteral("duration_stretch=%1").arg(durationStretch),
                                          QStringLiteral("-t"), text, QStringLiteral("-o"), path});
    if (!flite.waitForFinished(30000) || flite.exitCode() != 0) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return speechFromWav(file.readAll());
}

const QList<SynthesisedPhrase>& wakePhraseRecordings() {
    static const QList<SynthesisedPhrase> phrases = [] {
        QList<SynthesisedPhrase> list;
        for (const QString& voice : kVoices)
            for (const int speed : kSpeeds)
                list.append({voice + QLatin1Char('@') + QString::number(speed),
                             synthesise(QStringLiteral("hey quillmere"), voice, speed)});
        return list;
    }();
    return phrases;
}

const QList<SynthesisedPhrase>& otherPhraseRecordings() {
    static const QList<SynthesisedPhrase> phrases = [] {
        const QStringList texts{"hello there",        "hey there",
                                "hey how are you",    "what time is it",
                                "hey Siri",           "hey Google",
                                "hey Claude",         "hey Codex",
                                "open the terminal",  "stop the music",
                                "kill the process",   "quiet please",
                                "hey mirror",         "will you help me",
                                "fill the form",      "hey bill",
                                "hey will",           "hey Phil",
                                "hay field",          "good morning",
                                "thank you",          "play some jazz",
                                "what's the weather", "call mom",
                                "quite clear",        "the mill is here",
                                "quilt maker",        "hey Jill",
                                "hey Camille",        "hey mister",
                                "okay computer",      "new terminal please",
                                "switch workspace",   "show me the canvas",
                                "hey buddy",          "hey listen",
                                "come here",          "kill mode",
                                "hello world",        "hey Gemini",
                                "cancel that",        "wait a moment",
                                "is it raining",      "summer time",
                                "hey Cuba",           "quick fix",
                                "spill the tea",      "hey Kilimanjaro",
                                "hey miller",         "hey pal"};
        QList<SynthesisedPhrase> list;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QString& voice = kVoices[i % kVoices.size()];
            list.append({texts[i], synthesise(texts[i], voice, kSpeeds[i % 3])});
        }
        return list;
    }();
    return phrases;
}

}  // namespace qm::test
