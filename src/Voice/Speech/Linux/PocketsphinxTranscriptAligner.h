#pragma once

#include <cstdint>
#include <vector>

#include <QString>
#include <QStringList>

#include "Voice/Speech/SpeechRecognizer.h"

typedef struct ps_decoder_s ps_decoder_t;
typedef struct cmd_ln_s cmd_ln_t;

namespace qm {

struct PocketsphinxLibrary;

// Checks a transcript from elsewhere against the audio it claims to transcribe, with its
// own pocketsphinx decoder: the text is decoded against rivals that differ from it in a
// word the gate reads (a negation added or dropped, another name, verb or number, a clause
// dropped) and against what the recogniser itself heard; it stands only when it wins.
// Not thread-safe: one thread (the recogniser's) uses it.
class PocketsphinxTranscriptAligner {
public:
    PocketsphinxTranscriptAligner(QString modelDirectory, QString dictionaryPath);
    ~PocketsphinxTranscriptAligner();
    PocketsphinxTranscriptAligner(const PocketsphinxTranscriptAligner&) = delete;
    PocketsphinxTranscriptAligner& operator=(const PocketsphinxTranscriptAligner&) = delete;

    // Adds a word the dictionary lacks; false when the decoder refused it.
    bool addWord(const QString& entry, const QString& phones);
    // Words as the dictionary spells them. `names`: the names a request may give (agents,
    // cards, workspaces), single words. `localWords`: what the recogniser heard, a rival too.
    TranscriptAlignment align(const std::vector<std::int16_t>& pcm, const QStringList& words, const QStringList& names,
                              const QStringList& localWords);

    // The texts that compete with `words`; pure, for the tests.
    static QList<QStringList> rivals(const QStringList& words, const QStringList& names);

private:
    bool ensureDecoder();
    bool knows(const QString& word) const;
    // The words' first pronunciations, one after the other; empty when a word is unknown.
    QString sounds(const QStringList& words) const;
    bool setGrammar(const QByteArray& grammar);

    QString m_modelDirectory;
    QString m_dictionaryPath;
    const PocketsphinxLibrary* m_ps = nullptr;  // set before the decoder is made
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
    bool m_failedToLoad = false;
};

}  // namespace qm
