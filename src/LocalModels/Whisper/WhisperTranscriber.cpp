#include "LocalModels/Whisper/WhisperTranscriber.h"

#include <algorithm>
#include <cmath>

#include <QDir>

#include "LocalModels/Tensors/TensorKernels.h"
#include "LocalModels/Whisper/VocabularyBias.h"
#include "LocalModels/Whisper/WhisperModel.h"

namespace qm {

namespace {

// The bias added to a name's tokens' logits (natural log units), and how much less likely
// than the model's own choice a name may be, all its tokens together, and still stand.
// Measured on the spoken corpus: a wider margin heard names in lists of them ("Codex Orion").
constexpr float kNameBonus = 3.0f;
constexpr double kNameMargin = 1.0;

double logSumExp(const std::vector<float>& logits) { return TensorKernels::logSumExp(logits.data(), logits.size()); }

// Lower-case words without punctuation: what two tellings of one utterance share.
QStringList plainWords(const QString& text) {
    QString plain;
    for (const QChar character : text.toLower())
        plain.append(character.isLetterOrNumber() || character == QLatin1Char('\'') ? character : QLatin1Char(' '));
    return plain.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The file the tokenizer was read from: tokenizer.json, else the vocabulary of the older form.
QString tokenizerFile(const QString& modelDirectory) {
    const QDir directory(modelDirectory);
    if (directory.exists(QStringLiteral("tokenizer.json"))) return directory.filePath(QStringLiteral("tokenizer.json"));
    return directory.filePath(QStringLiteral("vocab.json"));
}

}  // namespace

bool WhisperTranscriber::startsWord(int token) const {
    if (token == m_endOfText) return false;
    const QString text = m_tokenizer.decode({token});
    return text.size() > 1 && text.front() == QLatin1Char(' ') && text.at(1).isLetterOrNumber();
}

bool WhisperTranscriber::continuesWord(int token) const {
    if (token == m_endOfText) return false;
    const QString text = m_tokenizer.decode({token});
    return !text.isEmpty() && text.front().isLetterOrNumber();
}

std::vector<WhisperTranscriber::HeardWord> WhisperTranscriber::wordsOf(const Transcription& heard) const {
    std::vector<HeardWord> words;
    for (std::size_t i = 0; i < heard.tokens.size() && i < heard.tokenConfidence.size(); ++i) {
        const QString text = m_tokenizer.decode({heard.tokens[i]});
        // A comma or a full stop is no part of what was heard: its doubt is the model's about
        // the sentence's shape.
        if (std::ranges::none_of(text, [](QChar c) { return c.isLetterOrNumber(); })) continue;
        // A word begins after a space: "'t" goes on "don".
        if (words.empty() || text.front() == QLatin1Char(' ')) words.push_back({});
        words.back().text += text;
        words.back().logProbability += heard.tokenConfidence[i];
    }
    for (HeardWord& word : words) word.text = word.text.trimmed();
    return words;
}

bool WhisperTranscriber::keepsItsOwnToken(int token) const {
    // Where the utterance ends, or a negation or a number stands, no name may take its place:
    // a name in their stead would change what is asked.
    static const QStringList kKept{"not",    "no",     "never",  "don",   "dont",    "doesn",    "didn",   "isn",
                                   "won",    "can",    "cannot", "zero",  "one",     "two",      "three",  "four",
                                   "five",   "six",    "seven",  "eight", "nine",    "ten",      "eleven", "twelve",
                                   "twenty", "thirty", "forty",  "fifty", "hundred", "thousand", "point"};
    if (token == m_endOfText) return true;
    const QString word = m_tokenizer.decode({token}).trimmed().toLower();
    if (!word.isEmpty() && word.front().isDigit()) return true;
    return kKept.contains(word);
}

int WhisperTranscriber::biasedChoice(const std::vector<float>& logits, int own, const std::vector<int>& written,
                                     const VocabularyBias& bias) const {
    // The bias spells the words the model hears; it adds none where the model hears a
    // pause or the end, and neither joins two words nor splits one: where the model
    // begins a word a name may begin, where it carries a word on a name may carry on.
    const bool beginsWord = startsWord(own);
    const bool carriesOn = !beginsWord && continuesWord(own);
    if (bias.isEmpty() || !(beginsWord || carriesOn) || keepsItsOwnToken(own)) return own;
    std::vector<float> biased = logits;
    bias.apply(written, biased, beginsWord ? kNameBonus : 0.0f, carriesOn ? kNameBonus : 0.0f);
    return static_cast<int>(std::max_element(biased.begin(), biased.end()) - biased.begin());
}

WhisperTranscriber::WhisperTranscriber(std::shared_ptr<const WhisperModel> model, ByteLevelTokenizer tokenizer)
    : m_model(std::move(model)), m_tokenizer(std::move(tokenizer)), m_frontEnd(m_model->config()) {}

WhisperTranscriber::~WhisperTranscriber() = default;

std::expected<std::unique_ptr<WhisperTranscriber>, ModelFileError> WhisperTranscriber::load(
    const QString& modelDirectory) {
    if (!TensorKernels::available())
        return std::unexpected(ModelFileError{QStringLiteral("libopenblas.so.0"),
                                              QStringLiteral("could not be loaded (install libopenblas0-pthread)")});
    auto model = WhisperModel::load(modelDirectory);
    if (!model) return std::unexpected(model.error());
    auto tokenizer = ByteLevelTokenizer::load(modelDirectory);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    const auto endOfText = tokenizer->id(QStringLiteral("<|endoftext|>"));
    const auto start = tokenizer->id(QStringLiteral("<|startoftranscript|>"));
    if (!endOfText || !start)
        return std::unexpected(ModelFileError{modelDirectory, "has a tokenizer without Whisper's special tokens"});
    std::unique_ptr<WhisperTranscriber> transcriber(new WhisperTranscriber(*model, std::move(*tokenizer)));
    WhisperTranscriber& t = *transcriber;
    t.m_endOfText = *endOfText;
    t.m_startOfTranscript = *start;
    t.m_startOfPrevious = t.m_tokenizer.id(QStringLiteral("<|startofprev|>"));
    t.m_transcribe = t.m_tokenizer.id(QStringLiteral("<|transcribe|>"));
    t.m_noTimestamps = t.m_tokenizer.id(QStringLiteral("<|notimestamps|>"));
    t.m_noSpeech = t.m_tokenizer.id(QStringLiteral("<|nospeech|>"));
    if (!t.m_noSpeech) t.m_noSpeech = t.m_tokenizer.id(QStringLiteral("<|nocaptions|>"));
    const int vocabulary = t.m_model->config().vocabularySize;
    // The tokens the decoder is fed by id must be rows of the network's embedding.
    for (const std::optional<int>& special :
         {std::optional<int>(t.m_endOfText), std::optional<int>(t.m_startOfTranscript), t.m_startOfPrevious,
          t.m_transcribe, t.m_noTimestamps, t.m_noSpeech})
        if (special && *special >= vocabulary)
            return std::unexpected(
                ModelFileError{tokenizerFile(modelDirectory), "gives special tokens outside the network's vocabulary"});
    // The English-only models' tokenizer lists the language and task tokens too, but they were
    // trained without them: only the multilingual vocabulary (51,865 and more) takes them.
    t.m_multilingual =
        vocabulary >= 51865 && t.m_tokenizer.id(QStringLiteral("<|en|>")).has_value() && t.m_transcribe.has_value();
    t.m_suppressed.assign(vocabulary, 0);
    for (const int id : t.m_model->config().suppressedTokens)
        if (id >= 0 && id < vocabulary) t.m_suppressed[id] = 1;
    // Every special token after the end of text (the task, language and timestamp tokens) is
    // no word: with timestamps off none of them may be written.
    for (int id = t.m_endOfText + 1; id < vocabulary; ++id) t.m_suppressed[id] = 1;
    return transcriber;
}

std::vector<int> WhisperTranscriber::promptTokens(const Options& options, int& startIndex) const {
    std::vector<int> tokens;
    const int limit = m_model->config().maximumTargetPositions / 2 - 1;
    const QString prompt = options.prompt.trimmed();
    if (!prompt.isEmpty() && m_startOfPrevious) {
        std::vector<int> words = m_tokenizer.encode(QLatin1Char(' ') + prompt);
        // The latest words count most: keep the end.
        if (static_cast<int>(words.size()) > limit) words.erase(words.begin(), words.end() - limit);
        tokens.push_back(*m_startOfPrevious);
        tokens.insert(tokens.end(), words.begin(), words.end());
    }
    startIndex = static_cast<int>(tokens.size());
    tokens.push_back(m_startOfTranscript);
    if (m_multilingual) {
        auto language = m_tokenizer.id(QStringLiteral("<|%1|>").arg(options.language.section(QLatin1Char('-'), 0, 0)));
        if (!language) language = m_tokenizer.id(QStringLiteral("<|en|>"));
        tokens.push_back(*language);
        tokens.push_back(*m_transcribe);
    }
    if (m_noTimestamps) tokens.push_back(*m_noTimestamps);
    return tokens;
}

bool WhisperTranscriber::endsInRepetition(const std::vector<int>& tokens) {
    const int size = static_cast<int>(tokens.size());
    for (int span = 1; span <= 8; ++span) {
        const int times = span == 1 ? 6 : 3;
        if (span * times > size) break;
        bool repeats = true;
        for (int i = size - span * times; i < size - span && repeats; ++i) repeats = tokens[i] == tokens[i + span];
        if (repeats) return true;
    }
    return false;
}

std::optional<std::size_t> WhisperTranscriber::tellingEndedBy(const std::vector<int>& tokens, int next) const {
    if (continuesWord(next)) return std::nullopt;
    return firstTelling(tokens);
}

std::optional<std::size_t> WhisperTranscriber::firstTelling(const std::vector<int>& tokens) const {
    const QStringList words = plainWords(m_tokenizer.decode(tokens));
    const qsizetype half = words.size() / 2;
    if (half < 1 || words.size() % 2 != 0 || words.mid(0, half) != words.mid(half)) return std::nullopt;
    for (std::size_t count = 1; count <= tokens.size(); ++count) {
        const std::vector<int> prefix(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(count));
        if (plainWords(m_tokenizer.decode(prefix)) == words.mid(0, half)) {
            // Take the first telling's own punctuation too.
            while (count < tokens.size() && plainWords(m_tokenizer.decode({tokens[count]})).isEmpty()) ++count;
            return count;
        }
    }
    return std::nullopt;
}

void WhisperTranscriber::logSoftmaxAllowed(std::vector<float>& logits, int step) const {
    for (std::size_t id = 0; id < logits.size(); ++id)
        if (m_suppressed[id]) logits[id] = -INFINITY;
    if (step == 0)
        for (const int id : m_model->config().suppressedAtBegin)
            if (id >= 0 && id < static_cast<int>(logits.size())) logits[id] = -INFINITY;
    const auto total = static_cast<float>(logSumExp(logits));
    for (float& value : logits) value -= total;
}

void WhisperTranscriber::beamSearch(WhisperModel::DecoderState state, std::vector<float> first, int beams, int bound,
                                    Transcription& result) const {
    struct Hypothesis {
        std::vector<int> tokens;
        WhisperModel::DecoderState state;
        std::vector<float> logits;  // after the last token, log probabilities once masked
        double logProbability = 0, lowest = 0;
    };
    struct Ended {
        std::vector<int> tokens;
        double logProbability = 0, lowest = 0;
        bool repetitive = false, cutShort = false;
        // Per token, the end of text among them: a short telling is not preferred for its length.
        double score() const { return logProbability / static_cast<double>(tokens.size() + 1); }
    };
    std::vector<Hypothesis> alive;
    alive.push_back({{}, std::move(state), std::move(first), 0, 0});
    std::vector<Ended> ended;
    std::vector<WhisperModel::DecoderState> spare;
    for (int step = 0; !alive.empty() && static_cast<int>(ended.size()) < beams; ++step) {
        struct Candidate {
            std::size_t parent;
            int token;
            double logProbability;
        };
        std::vector<Candidate> candidates;
        for (std::size_t h = 0; h < alive.size(); ++h) {
            std::vector<float>& logits = alive[h].logits;
            logSoftmaxAllowed(logits, step);
            // Each hypothesis offers its best few: one more than the beams, so that one ending
            // still leaves as many to carry on.
            std::vector<int> order(logits.size());
            for (std::size_t id = 0; id < order.size(); ++id) order[id] = static_cast<int>(id);
            const auto offered = static_cast<std::ptrdiff_t>(std::min<std::size_t>(beams + 1, order.size()));
            std::partial_sort(order.begin(), order.begin() + offered, order.end(),
                              [&](int a, int b) { return logits[a] > logits[b]; });
            for (std::ptrdiff_t i = 0; i < offered; ++i)
                if (std::isfinite(logits[order[i]]))
                    candidates.push_back({h, order[i], alive[h].logProbability + logits[order[i]]});
        }
        std::ranges::sort(candidates,
                          [](const Candidate& a, const Candidate& b) { return a.logProbability > b.logProbability; });
        std::vector<std::optional<std::size_t>> told(alive.size());
        for (std::size_t h = 0; h < alive.size(); ++h) told[h] = firstTelling(alive[h].tokens);
        std::vector<char> toldEnded(alive.size(), 0);
        std::vector<Hypothesis> next;
        for (const Candidate& candidate : candidates) {
            if (static_cast<int>(next.size()) >= beams || static_cast<int>(ended.size()) >= beams) break;
            const Hypothesis& parent = alive[candidate.parent];
            const double logProbability = candidate.logProbability - parent.logProbability;
            const double lowest = std::min(parent.lowest, logProbability);
            // A telling over, once its last word has ended, before the next token counts (as
            // the greedy decoder judges it); ended once.
            if (!continuesWord(candidate.token) && told[candidate.parent]) {
                if (!toldEnded[candidate.parent]) {
                    toldEnded[candidate.parent] = 1;
                    std::vector<int> tokens = parent.tokens;
                    tokens.resize(*told[candidate.parent]);
                    ended.push_back({std::move(tokens), parent.logProbability, parent.lowest});
                }
                continue;
            }
            if (candidate.token == m_endOfText) {
                ended.push_back({parent.tokens, candidate.logProbability, lowest});
                continue;
            }
            std::vector<int> tokens = parent.tokens;
            tokens.push_back(candidate.token);
            const bool repetitive = endsInRepetition(tokens);
            if (repetitive || static_cast<int>(tokens.size()) >= bound) {
                // Told over by the bound's last token: the words, not a cut.
                const auto toldByTheBound = repetitive ? std::nullopt : firstTelling(tokens);
                if (toldByTheBound) tokens.resize(*toldByTheBound);
                const bool cutShort = !repetitive && !toldByTheBound;
                ended.push_back({std::move(tokens), candidate.logProbability, lowest, repetitive, cutShort});
                continue;
            }
            Hypothesis carried{std::move(tokens), {}, {}, candidate.logProbability, lowest};
            if (!spare.empty()) {
                carried.state = std::move(spare.back());
                spare.pop_back();
            }
            m_model->copyDecoding(parent.state, carried.state);
            next.push_back(std::move(carried));
        }
        for (Hypothesis& hypothesis : alive) spare.push_back(std::move(hypothesis.state));
        std::vector<WhisperModel::DecoderState*> states;
        std::vector<int> fed;
        for (Hypothesis& hypothesis : next) {
            states.push_back(&hypothesis.state);
            fed.push_back(hypothesis.tokens.back());
        }
        std::vector<std::vector<float>> logits;
        if (!next.empty() && !m_model->decodeEach(states, fed, logits)) {
            for (Hypothesis& hypothesis : next)
                ended.push_back({hypothesis.tokens, hypothesis.logProbability, hypothesis.lowest, false, true});
            next.clear();
        }
        for (std::size_t i = 0; i < next.size(); ++i) next[i].logits = std::move(logits[i]);
        alive = std::move(next);
    }
    // What was still going when the others ended, cut short.
    for (Hypothesis& hypothesis : alive)
        ended.push_back({std::move(hypothesis.tokens), hypothesis.logProbability, hypothesis.lowest, false, true});
    const auto best = std::ranges::max_element(ended, [](const Ended& a, const Ended& b) {
        // One that ended as the model meant it is preferred to a loop or a cut.
        const bool aWhole = !a.repetitive && !a.cutShort;
        const bool bWhole = !b.repetitive && !b.cutShort;
        if (aWhole != bWhole) return bWhole;
        return a.score() < b.score();
    });
    if (best == ended.end()) return;
    result.tokens = best->tokens;
    result.averageLogProbability = best->score();
    result.lowestLogProbability = best->lowest;
    result.repetitive = best->repetitive;
    result.cutShort = best->cutShort;
}

WhisperTranscriber::Audio WhisperTranscriber::encode(const std::vector<float>& samples, const Options& options) const {
    const WhisperConfig& config = m_model->config();
    const int windowFrames = config.chunkSeconds * config.sampleRate / config.hopLength;
    const int framesPerSecond = config.sampleRate / config.hopLength;
    Audio audio;
    audio.seconds = static_cast<double>(samples.size()) / config.sampleRate + options.trailingSeconds;
    int frames = windowFrames;
    if (!options.fullWindow) {
        const double heard = std::max(std::ceil(audio.seconds), options.leastWindowSeconds);
        frames = std::min(windowFrames, static_cast<int>(std::ceil(heard * framesPerSecond)));
    }
    frames = std::min(frames - frames % 2, 2 * config.maximumSourcePositions);
    audio.positions = frames / 2;
    audio.encoded = m_model->encode(m_frontEnd.compute(samples, frames), frames);
    return audio;
}

WhisperTranscriber::Transcription WhisperTranscriber::transcribe(const std::vector<float>& samples,
                                                                 const Options& options) const {
    return transcribe(encode(samples, options), options);
}

std::vector<double> WhisperTranscriber::weigh(const std::vector<float>& samples, const Options& options,
                                              const QStringList& texts) const {
    return weigh(encode(samples, options), options, texts);
}

std::vector<double> WhisperTranscriber::weigh(const Audio& audio, const Options& options,
                                              const QStringList& texts) const {
    std::vector<double> weights(static_cast<std::size_t>(texts.size()), -INFINITY);
    WhisperModel::DecoderState state = m_model->startDecoding(audio.encoded, audio.positions);
    int startIndex = 0;
    const std::vector<int> prompt = promptTokens(options, startIndex);
    std::vector<std::vector<float>> logits;
    if (!m_model->decode(state, prompt, {static_cast<int>(prompt.size()) - 1}, logits)) return weights;
    const std::vector<float> first = std::move(logits[0]);
    const int afterPrompt = state.length;
    // The token's log probability among those the decoder may write there.
    const auto logProbability = [&](const std::vector<float>& row, int token, bool atBegin) {
        std::vector<float> allowed = row;
        logSoftmaxAllowed(allowed, atBegin ? 0 : 1);
        return static_cast<double>(allowed[static_cast<std::size_t>(token)]);
    };
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const std::vector<int> tokens = m_tokenizer.encode(QLatin1Char(' ') + texts.at(i).trimmed());
        // Each telling is fed after the prompt in the same cache, over the one before.
        state.length = afterPrompt;
        std::vector<int> rows(tokens.size());
        for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = static_cast<int>(row);
        if (!tokens.empty() && !m_model->decode(state, tokens, rows, logits)) continue;
        double sum = 0;
        for (std::size_t t = 0; t <= tokens.size(); ++t)
            sum += logProbability(t == 0 ? first : logits[t - 1], t < tokens.size() ? tokens[t] : m_endOfText, t == 0);
        weights[static_cast<std::size_t>(i)] = sum;
    }
    return weights;
}

WhisperTranscriber::Transcription WhisperTranscriber::transcribe(const Audio& audio, const Options& options) const {
    const WhisperConfig& config = m_model->config();
    const double seconds = audio.seconds;
    Transcription result;
    result.encoderPositions = audio.positions;
    WhisperModel::DecoderState state = m_model->startDecoding(audio.encoded, audio.positions);
    int startIndex = 0;
    const std::vector<int> prompt = promptTokens(options, startIndex);
    std::vector<std::vector<float>> logits;
    if (!m_model->decode(state, prompt, {startIndex, static_cast<int>(prompt.size()) - 1}, logits)) return result;
    if (m_noSpeech && *m_noSpeech < static_cast<int>(logits[0].size()))
        result.noSpeechProbability = std::exp(logits[0][*m_noSpeech] - logSumExp(logits[0]));
    // A spoken command runs at a few tokens a second; far more is a model talking to itself.
    const int bound = std::min(config.maximumTargetPositions - static_cast<int>(prompt.size()) - 1,
                               static_cast<int>(std::ceil(seconds * 8)) + 8);
    std::vector<float> current = std::move(logits[1]);
    if (options.beams > 1) {
        beamSearch(std::move(state), std::move(current), options.beams, bound, result);
        result.text = m_tokenizer.decode(result.tokens).trimmed();
        return result;
    }
    double logProbabilities = 0;
    const VocabularyBias bias(m_tokenizer, options.vocabulary);
    // Where the bias first chose a token the model would not have: if the word it leads to
    // is no name, or the model thinks the name much less likely than its own choice there,
    // decoding goes back to that point and takes the model's own token.
    struct Branch {
        std::size_t written = 0;
        int decoded = 0;
        std::vector<float> logits;
        double logProbabilities = 0, lowest = 0;
        double ownChoice = 0;  // the log probability of the model's own token there
        double taken = 0;      // of the tokens taken since, by the model's own reckoning
        bool whole = false;    // a name is written; it stands if the model ends the word there
    };
    std::optional<Branch> branch;
    bool unbiasedStep = false;
    const auto goBack = [&] {
        result.tokens.resize(branch->written);
        state.length = branch->decoded;
        current = std::move(branch->logits);
        logProbabilities = branch->logProbabilities;
        result.lowestLogProbability = branch->lowest;
        branch.reset();
        unbiasedStep = true;
    };
    for (int step = 0;; ++step) {
        for (std::size_t id = 0; id < current.size(); ++id)
            if (m_suppressed[id]) current[id] = -INFINITY;
        if (step == 0)
            for (const int id : config.suppressedAtBegin)
                if (id >= 0 && id < static_cast<int>(current.size())) current[id] = -INFINITY;
        // Probabilities are the model's own, before the bias: how sure it is.
        const double total = logSumExp(current);
        const auto own = static_cast<int>(std::max_element(current.begin(), current.end()) - current.begin());
        if (branch && branch->whole) {
            // "OpenCodex" is not the name "OpenCode".
            if (continuesWord(own)) {
                goBack();
                continue;
            }
            branch.reset();
        }
        const int best = unbiasedStep ? own : biasedChoice(current, own, result.tokens, bias);
        unbiasedStep = false;
        // A window shorter than the trained one ends in no silence the model knows: it starts
        // the utterance over instead of ending it, and the first telling is the words. Judged
        // once the last word has ended, before the next token counts: "Open Open" may go on
        // as "Open OpenCode". A name the bias has begun may look like a telling over until it
        // is judged.
        if (const auto told = branch ? std::nullopt : tellingEndedBy(result.tokens, best)) {
            result.tokens.resize(*told);
            break;
        }
        const double logProbability = current[best] - total;
        if (best != own && !branch)
            branch = Branch{result.tokens.size(),        state.length,         current, logProbabilities,
                            result.lowestLogProbability, current[own] - total, 0};
        logProbabilities += logProbability;
        result.lowestLogProbability = std::min(result.lowestLogProbability, logProbability);
        if (branch) {
            branch->taken += logProbability;
            std::vector<int> written = result.tokens;
            written.push_back(best);
            const VocabularyBias::Progress progress = bias.progress(written, branch->written);
            const bool rewind =
                progress == VocabularyBias::Progress::departed ||
                (progress == VocabularyBias::Progress::complete && branch->taken + kNameMargin < branch->ownChoice);
            if (rewind) {
                goBack();
                continue;
            }
            branch->whole = progress == VocabularyBias::Progress::complete;
        }
        if (best == m_endOfText) break;
        result.tokenConfidence.insert(result.tokenConfidence.begin() + result.tokens.size(), logProbability);
        result.tokens.push_back(best);
        if (!branch && endsInRepetition(result.tokens)) {
            result.repetitive = true;
            break;
        }
        if (static_cast<int>(result.tokens.size()) >= bound) {
            // Told over by the bound's last token: the words, not a cut.
            const auto told = branch ? std::nullopt : firstTelling(result.tokens);
            if (told)
                result.tokens.resize(*told);
            else
                result.cutShort = true;
            break;
        }
        if (!m_model->decode(state, {best}, {0}, logits)) {
            result.cutShort = true;
            break;
        }
        current = std::move(logits[0]);
    }
    result.averageLogProbability = logProbabilities / static_cast<double>(result.tokens.size() + 1);
    result.text = m_tokenizer.decode(result.tokens).trimmed();
    return result;
}

}  // namespace qm
