#include "Agents/Catalog/AgentModels.h"

#include <algorithm>
#include <ranges>

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QStringView>

#include "Agents/Kinds/AgentProfile.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::TerminalPresentationPolicy {

namespace {

namespace Text = UnicodeText;

constexpr qsizetype kMaximumIDLength = 120;
constexpr QStringView kIDPunctuation = u"-_./:[]=,+@";

// Words that name a vendor or a kind of request, not one model.
const QSet<QString>& genericWords() {
    static const QSet<QString> words{"actual", "anthropic", "claude", "code",   "default", "from",  "gemini",
                                     "google", "gpt",       "in",     "latest", "list",    "model", "of",
                                     "openai", "provider",  "the",    "use",    "version"};
    return words;
}

// The words a spoken request wraps around the model's name.
const QSet<QString>& fillerWords() {
    static const QSet<QString> words{"a",      "an",  "change", "make",   "me", "on",
                                     "please", "run", "set",    "switch", "to", "with"};
    return words;
}

Text::FoldOptions caseAndDiacritics() {
    return {.caseInsensitive = true,
            .diacriticInsensitive = true,
            .widthInsensitive = false,
            .lowerCase = false,
            .locale = Text::FoldLocale::current};
}

const QRegularExpression& whiteSpace() {
    static const QRegularExpression pattern(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QStringList lines(const QString& output) {
    static const QRegularExpression lineBreak(QStringLiteral("\\R"));
    return output.split(lineBreak);
}

// Spaces, tabs and the other spacing characters; the line breaks are gone already.
QString trimmedSpacing(const QString& text) { return text.trimmed(); }

// The text without "* " or "- " at its start, trimmed again; none when neither leads.
std::optional<QString> withoutBullet(const QString& line) {
    if (line.startsWith(QLatin1String("* ")) || line.startsWith(QLatin1String("- ")))
        return trimmedSpacing(line.mid(2));
    return std::nullopt;
}

ModelOption plainOption(const QString& id, std::optional<QString> detail = std::nullopt) {
    return ModelOption{.id = id, .name = id, .detail = std::move(detail)};
}

bool isNumeric(const QString& word) {
    if (word.isEmpty()) return false;
    const QList<uint> scalars = word.toUcs4();
    return std::ranges::all_of(scalars, [](uint scalar) { return QChar::isNumber(char32_t(scalar)); });
}

QList<ModelOption> withoutCaseDuplicates(const QList<ModelOption>& options) {
    QList<ModelOption> kept;
    QSet<QString> seen;
    for (const ModelOption& option : options) {
        const QString lowered = option.id.toLower();
        if (seen.contains(lowered)) continue;
        seen.insert(lowered);
        kept.append(option);
    }
    return kept;
}

// The first run of letters of the last "/"-separated component; empty when it has none.
QString family(const QString& id) {
    const QString last = id.section(u'/', -1);
    const QStringList letterRuns = Text::runs(last, &Text::isLetter);
    return letterRuns.isEmpty() ? QString() : letterRuns.first();
}

QSet<QString> filtered(const QStringList& words, const QSet<QString>& dropped, bool dropNumeric) {
    QSet<QString> kept;
    for (const QString& word : words) {
        if (dropped.contains(word) || (dropNumeric && isNumeric(word))) continue;
        kept.insert(word);
    }
    return kept;
}

struct Scored {
    qsizetype score = 0;
    qsizetype penalty = 0;
    QString id;
};

// The best option by words in common with the request; none on a tie or when none shares a word.
std::optional<QString> bestScored(const QList<ModelOption>& options, const QStringList& requestWords) {
    const QSet<QString> scoring = filtered(requestWords, genericWords() + fillerWords(), false);
    if (scoring.isEmpty()) return std::nullopt;
    QList<Scored> kept;
    for (const ModelOption& option : options) {
        const QSet<QString> words =
            filtered(normalizedModelWords(option.id) + normalizedModelWords(option.name), genericWords(), false);
        Scored scored{.id = option.id};
        for (const QString& word : scoring) {
            if (words.contains(word)) {
                ++scored.score;
            } else if (!isNumeric(word)) {
                ++scored.penalty;
            }
        }
        if (scored.score >= 1) kept.append(scored);
    }
    const auto better = [](const Scored& a, const Scored& b) {
        return a.score != b.score ? a.score > b.score : a.penalty < b.penalty;
    };
    std::ranges::stable_sort(kept, better);
    if (kept.isEmpty()) return std::nullopt;
    if (kept.size() == 1 || better(kept[0], kept[1])) return kept[0].id;
    return std::nullopt;
}

std::optional<QString> exactMatch(const QList<ModelOption>& options, const QString& request) {
    const QString foldedRequest = Text::folded(request, caseAndDiacritics());
    for (const ModelOption& option : options)
        if (Text::folded(option.id, caseAndDiacritics()) == foldedRequest) return option.id;
    return std::nullopt;
}

std::optional<QString> sameWordsMatch(const QList<ModelOption>& options, const QStringList& words) {
    for (const ModelOption& option : options)
        if (normalizedModelWords(option.name) == words || normalizedModelWords(option.id) == words) return option.id;
    return std::nullopt;
}

// The one option sharing a word that names a model rather than a vendor or a version.
std::optional<QString> distinctiveMatch(const QList<ModelOption>& options, const QStringList& words) {
    const QSet<QString> keyWords = filtered(words, genericWords(), true);
    std::optional<QString> candidate;
    for (const ModelOption& option : options) {
        const QSet<QString> optionKeys =
            filtered(normalizedModelWords(option.id) + normalizedModelWords(option.name), genericWords(), true);
        if (!optionKeys.intersects(keyWords)) continue;
        if (candidate) return std::nullopt;
        candidate = option.id;
    }
    return candidate;
}

}  // namespace

QList<ModelOption> builtInModels(AgentKind agent) {
    QList<ModelOption> options;
    for (const AgentBuiltInModel& model : agentProfile(agent).models.builtIn) {
        options.append(ModelOption{
            .id = QString::fromUtf8(model.id),
            .name = QString::fromUtf8(model.name),
            .detail = model.detail ? std::optional(QString::fromUtf8(model.detail)) : std::nullopt,
        });
    }
    return options;
}

bool isPlausibleModelID(const QString& id) {
    if (id.isEmpty() || id.startsWith(u'-') || Text::characterCount(id) > kMaximumIDLength) return false;
    bool hasLetter = false;
    for (const uint scalar : id.toUcs4()) {
        const auto character = char32_t(scalar);
        if (Text::isLetter(character)) hasLetter = true;
        const bool allowed = Text::isLetterOrNumber(character) ||
                             (character < 0x80 && kIDPunctuation.contains(QChar(char16_t(character))));
        if (!allowed) return false;
    }
    return hasLetter;
}

QList<ModelOption> modelsFromCodexResponse(const QJsonObject& result) {
    const QJsonValue data = result.value(QLatin1String("data"));
    if (!data.isArray()) return {};
    const QJsonArray entries = data.toArray();
    // A list that holds anything but entries is not the answer asked for.
    if (!std::ranges::all_of(entries, [](const QJsonValue& entry) { return entry.isObject(); })) return {};
    QList<ModelOption> options;
    QSet<QString> taken;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const QJsonValue model = entry.value(QLatin1String("model"));
        if (!model.isString()) continue;
        const QString id = model.toString();
        if (!isPlausibleModelID(id) || taken.contains(id)) continue;
        taken.insert(id);
        const QJsonValue displayName = entry.value(QLatin1String("displayName"));
        const QJsonValue isDefault = entry.value(QLatin1String("isDefault"));
        options.append(ModelOption{
            .id = id,
            .name = displayName.isString() ? displayName.toString() : id,
            .detail =
                isDefault.isBool() && isDefault.toBool() ? std::optional(QStringLiteral("Default")) : std::nullopt,
        });
    }
    return options;
}

QList<ModelOption> modelsFromGrokListing(const QString& output) {
    static const QLatin1String kDefaultSuffix("(default)");
    QList<ModelOption> options;
    for (const QString& line : lines(output)) {
        std::optional<QString> rest = withoutBullet(trimmedSpacing(line));
        if (!rest) continue;
        std::optional<QString> detail;
        if (rest->endsWith(kDefaultSuffix)) {
            rest = trimmedSpacing(rest->chopped(kDefaultSuffix.size()));
            detail = QStringLiteral("Default");
        }
        if (isPlausibleModelID(*rest)) options.append(plainOption(*rest, detail));
    }
    return options;
}

QList<ModelOption> modelsFromOpenCodeListing(const QString& output) {
    QList<ModelOption> options;
    for (const QString& line : lines(output)) {
        const QString id = trimmedSpacing(line);
        if (id.contains(u'/') && isPlausibleModelID(id)) options.append(plainOption(id));
    }
    return options;
}

QList<ModelOption> modelsFromCursorListing(const QString& output) {
    static const QRegularExpression spaceOrTab(QStringLiteral("[ \\t]"));
    static const QSet<QString> notModels{QStringLiteral("available"), QStringLiteral("models"),
                                         QStringLiteral("error")};
    QList<ModelOption> options;
    for (const QString& raw : lines(output)) {
        const QString trimmed = trimmedSpacing(raw);
        const QString line = withoutBullet(trimmed).value_or(trimmed);
        if (line.isEmpty()) continue;
        const qsizetype end = line.indexOf(spaceOrTab);
        const QString candidate = end < 0 ? line : line.left(end);
        if (!isPlausibleModelID(candidate) || candidate.endsWith(u':') || notModels.contains(candidate.toLower()))
            continue;
        QStringView rest = end < 0 ? QStringView() : QStringView(line).mid(end);
        const auto isSeparator = [](QChar c) {
            return c == u' ' || c == u'\t' || c == u'-' || c == u':' || c == QChar(0x2013) || c == QChar(0x2014);
        };
        while (!rest.isEmpty() && isSeparator(rest.front())) rest = rest.mid(1);
        while (!rest.isEmpty() && isSeparator(rest.back())) rest.chop(1);
        options.append(plainOption(candidate, rest.isEmpty() ? std::nullopt : std::optional(rest.toString())));
    }
    return options;
}

QString modelDisplayName(AgentKind agent, const std::optional<QString>& modelID, const QList<ModelOption>& catalog) {
    if (!modelID || modelID->isEmpty()) return QStringLiteral("Default");
    for (const QList<ModelOption>& options : {catalog, builtInModels(agent)}) {
        const auto found = std::ranges::find(options, *modelID, &ModelOption::id);
        if (found != options.end()) return found->name;
    }
    const qsizetype bracket = modelID->indexOf(u'[');
    return bracket >= 0 ? modelID->left(bracket) : *modelID;
}

bool modelSearchMatches(const QString& query, const QString& id, const QString& name,
                        const std::optional<QString>& detail) {
    const Text::FoldOptions folding{.caseInsensitive = true,
                                    .diacriticInsensitive = true,
                                    .widthInsensitive = true,
                                    .lowerCase = true,
                                    .locale = Text::FoldLocale::current};
    QStringList words;
    for (const QString& word : query.split(whiteSpace(), Qt::SkipEmptyParts)) {
        const QString foldedWord = Text::folded(word, folding);
        if (!foldedWord.isEmpty()) words.append(foldedWord);
    }
    if (words.isEmpty()) return true;
    const QString haystack = Text::folded(id + u' ' + name + u' ' + detail.value_or(QString()), folding);
    return std::ranges::all_of(words, [&haystack](const QString& word) { return haystack.contains(word); });
}

QStringList normalizedModelWords(const QString& text) {
    static const QHash<QString, QString> digits{
        {"zero", "0"}, {"one", "1"}, {"two", "2"},   {"three", "3"}, {"four", "4"},
        {"five", "5"}, {"six", "6"}, {"seven", "7"}, {"eight", "8"}, {"nine", "9"},
    };
    QStringList words = Text::runs(Text::folded(text, caseAndDiacritics()).toLower());
    for (QString& word : words) word = digits.value(word, word);
    return words;
}

std::optional<QString> resolvedModelID(AgentKind agent, const QString& requested, const QList<ModelOption>& catalog,
                                       bool allowsCustomID) {
    const QString request = requested.trimmed();
    if (request.isEmpty()) return std::nullopt;
    const QList<ModelOption> options = withoutCaseDuplicates(catalog.isEmpty() ? builtInModels(agent) : catalog);
    if (auto exact = exactMatch(options, request)) return exact;
    const QStringList words = normalizedModelWords(request);
    // Nothing but punctuation: not even a custom identifier is meant.
    if (words.isEmpty()) return std::nullopt;
    if (auto same = sameWordsMatch(options, words)) return same;
    if (auto distinctive = distinctiveMatch(options, words)) return distinctive;
    if (auto best = bestScored(options, words)) return best;
    if (allowsCustomID && isPlausibleModelID(request)) return request;
    return std::nullopt;
}

std::optional<QString> unlistedModelID(AgentKind agent, const QString& requested, const QList<ModelOption>& catalog) {
    const QString id = requested.trimmed().toLower().split(whiteSpace(), Qt::SkipEmptyParts).join(u'-');
    const bool hasDigit = std::ranges::any_of(id, [](QChar c) { return c.isDigit(); });
    if (!hasDigit || !isPlausibleModelID(id)) return std::nullopt;
    const QString wanted = family(id);
    if (wanted.isEmpty()) return std::nullopt;
    for (const QList<ModelOption>& options : {catalog, builtInModels(agent)}) {
        const auto found =
            std::ranges::find_if(options, [&wanted](const ModelOption& option) { return family(option.id) == wanted; });
        if (found == options.end()) continue;
        if (id.contains(u'/')) return id;
        const qsizetype slash = found->id.lastIndexOf(u'/');
        if (slash < 0) return id;
        return found->id.left(slash + 1) + id;
    }
    return std::nullopt;
}

}  // namespace qm::TerminalPresentationPolicy
