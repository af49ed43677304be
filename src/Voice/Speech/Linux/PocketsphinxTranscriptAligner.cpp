#include "Voice/Speech/Linux/PocketsphinxTranscriptAligner.h"

#include <QFile>
#include <QSet>

#include "Voice/Speech/Linux/PocketsphinxLibrary.h"

namespace qm {

namespace {

const char* const kRivalsSearch = "rivals";

// Words whose change changes what a request does; each class's words stand in for one another.
const QList<QStringList>& wordClasses() {
    static const QList<QStringList> classes{
        {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"},
        {"tell",   "ask",   "stop", "start",  "open",   "close", "focus", "switch", "reset", "interrupt",
         "launch", "pause", "play", "delete", "remove", "run",   "send",  "make",   "kill",  "show"},
        {"all", "every", "the", "a"},
    };
    return classes;
}

const QStringList kNegations{"don't", "not", "never"};
// Where a second clause may begin.
const QStringList kJoins{"and", "then", "also"};

void addRival(QList<QStringList>& rivals, QSet<QString>& seen, const QStringList& words) {
    if (words.isEmpty()) return;
    const QString key = words.join(QLatin1Char(' '));
    if (seen.contains(key)) return;
    seen.insert(key);
    rivals.append(words);
}

QString baseWord(const QString& word) {
    const qsizetype variant = word.indexOf(QLatin1Char('('));
    return variant < 0 ? word : word.left(variant);
}

}  // namespace

QList<QStringList> PocketsphinxTranscriptAligner::rivals(const QStringList& words, const QStringList& names) {
    QList<QStringList> result;
    QSet<QString> seen{words.join(QLatin1Char(' '))};
    QList<QStringList> classes = wordClasses();
    classes.append(names);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        // Another word of its class, or none at all.
        for (const QStringList& wordClass : classes) {
            if (!wordClass.contains(word)) continue;
            for (const QString& other : wordClass) {
                if (other == word) continue;
                QStringList changed = words;
                changed[i] = other;
                addRival(result, seen, changed);
            }
        }
        const bool negation = kNegations.contains(word) || (word == QLatin1String("do") && i + 1 < words.size() &&
                                                            words.at(i + 1) == QLatin1String("not"));
        if (negation || classes.at(1).contains(word) || names.contains(word)) {
            QStringList dropped = words;
            dropped.removeAt(i);
            if (word == QLatin1String("do")) dropped.removeAt(i);
            addRival(result, seen, dropped);
        }
        // A negation the text left out, before each word that may carry the request.
        if (classes.at(1).contains(word) && (i == 0 || !kNegations.contains(words.at(i - 1)))) {
            for (const QStringList& said : {QStringList{"don't"}, QStringList{"do", "not"}}) {
                QStringList negated = words;
                for (qsizetype j = said.size() - 1; j >= 0; --j) negated.insert(i, said.at(j));
                addRival(result, seen, negated);
            }
        }
        // A clause the text added: the words before it alone.
        if (kJoins.contains(word) && i > 0) addRival(result, seen, words.mid(0, i));
    }
    return result;
}

PocketsphinxTranscriptAligner::PocketsphinxTranscriptAligner(QString modelDirectory, QString dictionaryPath)
    : m_modelDirectory(std::move(modelDirectory)), m_dictionaryPath(std::move(dictionaryPath)) {}

PocketsphinxTranscriptAligner::~PocketsphinxTranscriptAligner() {
    if (m_decoder) m_ps->ps_free(m_decoder);
    if (m_config) m_ps->cmd_ln_free_r(m_config);
}

bool PocketsphinxTranscriptAligner::ensureDecoder() {
    if (m_decoder) return true;
    if (m_failedToLoad) return false;
    const QByteArray hmm = QFile::encodeName(m_modelDirectory + QStringLiteral("/en-us"));
    const QByteArray dict = QFile::encodeName(m_dictionaryPath);
    // A grammar with no search yet: each check sets its own. Each check sees a whole
    // utterance, so its cepstral mean is the utterance's own, and no frame is dropped as quiet.
    m_ps = PocketsphinxLibrary::load();
    if (!m_ps) {
        m_failedToLoad = true;
        return false;
    }
    m_config = m_ps->cmd_ln_init(nullptr, m_ps->ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(),
                                 "-cmn", "batch", "-remove_silence", "no", "-fillprob", "1e-30", nullptr);
    if (m_config) m_decoder = m_ps->ps_init(m_config);
    if (!m_decoder) m_failedToLoad = true;
    return m_decoder != nullptr;
}

// Parsed here rather than by ps_set_jsgf_string, which never frees the parsed grammar.
bool PocketsphinxTranscriptAligner::setGrammar(const QByteArray& grammar) {
    jsgf_t* parsed = m_ps->jsgf_parse_string(grammar.constData(), nullptr);
    if (!parsed) return false;
    jsgf_rule_t* rule = m_ps->jsgf_get_public_rule(parsed);
    fsg_model_t* fsg = rule ? m_ps->jsgf_build_fsg(parsed, rule, m_ps->ps_get_logmath(m_decoder),
                                                   static_cast<float32>(m_ps->cmd_ln_float_r(m_config, "-lw")))
                            : nullptr;
    const bool set = fsg && m_ps->ps_set_fsg(m_decoder, kRivalsSearch, fsg) == 0;
    if (fsg) m_ps->fsg_model_free(fsg);
    m_ps->jsgf_grammar_free(parsed);
    return set;
}

bool PocketsphinxTranscriptAligner::knows(const QString& word) const {
    char* known = m_ps->ps_lookup_word(m_decoder, word.toUtf8().constData());
    if (!known) return false;
    m_ps->ckd_free(known);
    return true;
}

bool PocketsphinxTranscriptAligner::addWord(const QString& entry, const QString& phones) {
    if (!ensureDecoder()) return false;
    if (knows(entry)) return true;
    return m_ps->ps_add_word(m_decoder, entry.toUtf8().constData(), phones.toLatin1().constData(), FALSE) >= 0;
}

TranscriptAlignment PocketsphinxTranscriptAligner::align(const std::vector<std::int16_t>& pcm, const QStringList& words,
                                                         const QStringList& names, const QStringList& localWords) {
    TranscriptAlignment result;
    if (words.isEmpty() || pcm.empty() || !ensureDecoder()) return result;
    const auto allKnown = [this](const QStringList& text) {
        return std::ranges::all_of(text, [this](const QString& word) { return knows(word); });
    };
    if (!allKnown(words)) return result;
    QStringList knownNames;
    for (const QString& name : names)
        if (knows(name)) knownNames.append(name);
    QList<QStringList> texts{words};
    for (const QStringList& rival : rivals(words, knownNames))
        if (allKnown(rival)) texts.append(rival);
    if (!localWords.isEmpty() && localWords != words && allKnown(localWords)) texts.append(localWords);

    QStringList alternatives;
    for (const QStringList& text : texts)
        alternatives.append(QLatin1Char('(') + text.join(QLatin1Char(' ')) + QLatin1Char(')'));
    const QByteArray grammar = QStringLiteral("#JSGF V1.0;\ngrammar rivals;\npublic <utterance> = %1;\n")
                                   .arg(alternatives.join(QStringLiteral(" | ")))
                                   .toUtf8();
    if (!setGrammar(grammar) || m_ps->ps_set_search(m_decoder, kRivalsSearch) < 0 || m_ps->ps_start_utt(m_decoder) < 0)
        return result;
    m_ps->ps_process_raw(m_decoder, pcm.data(), pcm.size(), FALSE, TRUE);
    m_ps->ps_end_utt(m_decoder);
    std::int32_t score = 0;
    const char* best = m_ps->ps_get_hyp(m_decoder, &score);
    QStringList heard;
    for (const QString& word : QString::fromUtf8(best ? best : "").split(QLatin1Char(' '), Qt::SkipEmptyParts))
        heard.append(baseWord(word));
    result.heard = heard.join(QLatin1Char(' '));
    // A rival that sounds the same ("code x" for "codex") contradicts nothing.
    result.aligned = heard == words || (!heard.isEmpty() && sounds(heard) == sounds(words));
    return result;
}

QString PocketsphinxTranscriptAligner::sounds(const QStringList& words) const {
    QStringList phones;
    for (const QString& word : words) {
        char* found = m_ps->ps_lookup_word(m_decoder, word.toUtf8().constData());
        if (!found) return {};
        phones.append(QString::fromLatin1(found));
        m_ps->ckd_free(found);
    }
    return phones.join(QLatin1Char(' '));
}

}  // namespace qm
