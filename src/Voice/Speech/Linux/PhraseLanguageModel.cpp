#include "Voice/Speech/Linux/PhraseLanguageModel.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace qm {

namespace {

constexpr double kDiscount = 0.5;
const QString kStart = QStringLiteral("<s>");
const QString kEnd = QStringLiteral("</s>");

using Gram = std::vector<QString>;

// Seen n-grams of orders one to three and, per history, its total and its distinct
// followers; probabilities and back-off weights as the model states them.
struct Model {
    std::map<Gram, double> counts[3];
    std::map<Gram, double> historyTotal;
    std::map<Gram, double> historyTypes;
    std::map<Gram, double> probability[3];
    std::map<Gram, double> backoff[2];

    void add(const QStringList& phrase) {
        Gram words{kStart};
        for (const QString& word : phrase) words.push_back(word);
        words.push_back(kEnd);
        for (std::size_t end = 1; end <= words.size(); ++end) {
            for (std::size_t order = 1; order <= 3 && order <= end; ++order) {
                const Gram gram(words.begin() + static_cast<long>(end - order), words.begin() + static_cast<long>(end));
                if (order == 1 && gram.front() == kStart) continue;
                const bool isNew = counts[order - 1][gram]++ == 0;
                if (order == 1) continue;
                const Gram history(gram.begin(), gram.end() - 1);
                historyTotal[history] += 1;
                if (isNew) historyTypes[history] += 1;
            }
        }
    }

    // The model's estimate of a gram's last word after the words before it, backing off.
    double estimate(const Gram& gram) const {
        const std::size_t order = gram.size();
        if (const auto found = probability[order - 1].find(gram); found != probability[order - 1].end())
            return found->second;
        if (order == 1) return 0;
        const Gram history(gram.begin(), gram.end() - 1);
        const auto weight = backoff[order - 2].find(history);
        const double alpha = weight == backoff[order - 2].end() ? 1.0 : weight->second;
        return alpha * estimate(Gram(gram.begin() + 1, gram.end()));
    }

    // What a history keeps for unseen followers, spread over the shorter history's estimate.
    double backoffWeight(const Gram& history) const {
        const auto total = historyTotal.find(history);
        if (total == historyTotal.end()) return 1.0;
        const double left = kDiscount * historyTypes.at(history) / total->second;
        const std::size_t order = history.size() + 1;
        double seenLower = 0;
        for (auto it = counts[order - 1].lower_bound(history); it != counts[order - 1].end(); ++it) {
            if (!std::equal(history.begin(), history.end(), it->first.begin())) break;
            seenLower += estimate(Gram(it->first.begin() + 1, it->first.end()));
        }
        return seenLower < 1 ? left / (1 - seenLower) : left;
    }

    void estimateAll() {
        double total = 0;
        for (const auto& [gram, n] : counts[0]) total += n;
        for (const auto& [gram, n] : counts[0]) probability[0][gram] = n / total;
        for (std::size_t order = 2; order <= 3; ++order)
            for (const auto& [gram, n] : counts[order - 1])
                probability[order - 1][gram] = (n - kDiscount) / historyTotal.at(Gram(gram.begin(), gram.end() - 1));
        // Lower orders first: a bigram history's weight reads the unigram histories' weights.
        for (const auto& [gram, n] : counts[0]) backoff[0][gram] = backoffWeight(gram);
        backoff[0][Gram{kStart}] = backoffWeight(Gram{kStart});
        for (const auto& [gram, n] : counts[1]) backoff[1][gram] = backoffWeight(gram);
    }
};

QString joined(const Gram& gram) {
    QStringList words;
    for (const QString& word : gram) words.append(word);
    return words.join(QLatin1Char(' '));
}

QString logText(double value) { return QString::number(value > 0 ? std::log10(value) : -99.0, 'f', 4); }

}  // namespace

QByteArray PhraseLanguageModel::arpa(const QList<QStringList>& phrases) {
    Model model;
    for (const QStringList& phrase : phrases)
        if (!phrase.isEmpty()) model.add(phrase);
    if (model.counts[0].empty()) return {};
    model.estimateAll();

    QString text = QStringLiteral("\\data\\\n");
    text += QStringLiteral("ngram 1=%1\n").arg(model.counts[0].size() + 1);
    text += QStringLiteral("ngram 2=%1\n").arg(model.counts[1].size());
    text += QStringLiteral("ngram 3=%1\n").arg(model.counts[2].size());
    text += QStringLiteral("\n\\1-grams:\n");
    text += QStringLiteral("-99.0000 <s> %1\n").arg(logText(model.backoff[0][Gram{kStart}]));
    for (const auto& [gram, n] : model.counts[0]) {
        text += logText(model.probability[0][gram]) + QLatin1Char(' ') + joined(gram);
        if (gram.front() != kEnd) text += QLatin1Char(' ') + logText(model.backoff[0][gram]);
        text += QLatin1Char('\n');
    }
    text += QStringLiteral("\n\\2-grams:\n");
    for (const auto& [gram, n] : model.counts[1]) {
        text += logText(model.probability[1][gram]) + QLatin1Char(' ') + joined(gram);
        if (gram.back() != kEnd) text += QLatin1Char(' ') + logText(model.backoff[1][gram]);
        text += QLatin1Char('\n');
    }
    text += QStringLiteral("\n\\3-grams:\n");
    for (const auto& [gram, n] : model.counts[2])
        text += logText(model.probability[2][gram]) + QLatin1Char(' ') + joined(gram) + QLatin1Char('\n');
    text += QStringLiteral("\n\\end\\\n");
    return text.toUtf8();
}

}  // namespace qm
