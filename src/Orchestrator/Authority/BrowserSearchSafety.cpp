#include "Orchestrator/Authority/BrowserSearchSafety.h"

#include <algorithm>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm::IntentAuthority {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace browserSearch {

// Words that say a submission does more than search: sign in, pay, post, change or delete.
const QSet<QString> kRiskyLabelWords{
    "authorize", "billing",  "buy",       "card",     "checkout",    "confirm",  "delete", "follow",  "login", "logout",
    "order",     "password", "pay",       "post",     "publish",     "purchase", "remove", "reserve", "save",  "send",
    "sign",      "submit",   "subscribe", "transfer", "unsubscribe", "update",   "upload", "vote",
};

QSet<QString> riskyActionWords() {
    QSet<QString> words = kRiskyLabelWords;
    words.remove(QStringLiteral("card"));
    words.remove(QStringLiteral("password"));
    return words;
}

const QSet<QString> kRiskyActionWords = riskyActionWords();

bool namesSearch(const QStringList& words) {
    return words.contains(QStringLiteral("search")) || words.contains(QStringLiteral("query"));
}

// "find blue river on this page": a find that names the page it searches.
bool findsOnThePage(const QStringList& words) {
    if (!words.contains(QStringLiteral("find"))) return false;
    return contains(words, QStringLiteral("on this page")) || contains(words, QStringLiteral("on the page")) ||
           contains(words, QStringLiteral("on this site")) || contains(words, QStringLiteral("on the site"));
}

bool containsAny(const QStringList& words, const QSet<QString>& risky) {
    return std::ranges::any_of(words, [&](const QString& word) { return risky.contains(word); });
}

// The element is a text field meant for typing a search.
bool isSearchTextField(const QString& tag, const QString& inputType, const QString& role) {
    if (tag == u"input") return isOneOf(inputType, {"", "text", "search"});
    if (tag == u"textarea") return isOneOf(role, {"searchbox", "combobox"});
    return false;
}

// The explicit port, else the scheme's default.
std::optional<int> normalizedPort(const QUrl& url) {
    if (url.port() != -1) return url.port();
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http") return 80;
    if (scheme == u"https") return 443;
    return std::nullopt;
}

QString pathOrRoot(const QUrl& url) {
    const QString path = url.path(QUrl::FullyEncoded);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

}  // namespace browserSearch
}  // namespace

bool harmlessBoundBrowserSearch(const QJsonObject& args, const ToolExecutionContext& context) {
    using namespace browserSearch;
    if (args.isEmpty()) return false;
    const auto label = stringArgument(args, GateKeys::kDomLabel);
    const auto tag = stringArgument(args, GateKeys::kDomTag);
    const auto inputType = stringArgument(args, GateKeys::kDomInputType);
    const auto role = stringArgument(args, GateKeys::kDomRole);
    const auto name = stringArgument(args, GateKeys::kDomName);
    const auto method = stringArgument(args, GateKeys::kDomFormMethod);
    const auto actionText = stringArgument(args, GateKeys::kDomFormAction);
    const auto pageText = stringArgument(args, GateKeys::kPageUrl);
    if (!label || !tag || !inputType || !role || !name || !method || !actionText || !pageText) return false;
    if (!isTrueArgument(args, GateKeys::kDomHasForm)) return false;
    if (name->isEmpty() || actionText->isEmpty() || method->toLower() != u"get") return false;

    const QUrl page(*pageText, QUrl::StrictMode);
    const QUrl relativeAction(*actionText, QUrl::StrictMode);
    if (!page.isValid() || !relativeAction.isValid()) return false;
    const QUrl action = page.resolved(relativeAction);

    if (!isSearchTextField(tag->toLower(), inputType->toLower(), role->toLower())) return false;
    if (!browserSearchFormActionIsLocalAndSafe(action, page)) return false;
    if (!browserBindingStringIsPlain(*label) || !browserSearchFieldNameIsSafe(*name)) return false;

    const QStringList labelWords = normalizedWords(*label);
    if (!namesSearch(labelWords)) return false;
    const QStringList intentWords = normalizedWords(context.userIntent);
    const bool userAskedToSearch = intentWords.contains(QStringLiteral("search")) ||
                                   contains(intentWords, QStringLiteral("look up")) || findsOnThePage(intentWords) ||
                                   contains(intentWords, QStringLiteral("find online"));
    if (!userAskedToSearch) return false;
    return !containsAny(labelWords, kRiskyLabelWords);
}

bool browserSearchFormActionIsLocalAndSafe(const QUrl& action, const QUrl& page) {
    using namespace browserSearch;
    if (!action.isValid() || !page.isValid()) return false;
    const QString scheme = page.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || action.scheme().toLower() != scheme) return false;
    // An empty host on both sides counts as the same host.
    if (action.host(QUrl::FullyEncoded).toLower() != page.host(QUrl::FullyEncoded).toLower()) return false;
    if (normalizedPort(action) != normalizedPort(page)) return false;
    if (!action.userName().isEmpty() || !action.password().isEmpty()) return false;
    // The readable form shows percent-escaped invisible characters decoded, so they fail too.
    if (!browserBindingStringIsPlain(action.toString())) return false;

    const QStringList words =
        normalizedWords(action.path(QUrl::FullyDecoded) + u' ' + action.query(QUrl::FullyDecoded));
    if (containsAny(words, kRiskyActionWords)) return false;
    // The page's own address, or a search endpoint elsewhere on the site.
    return pathOrRoot(action) == pathOrRoot(page) || namesSearch(words);
}

bool browserSearchFieldNameIsSafe(const QString& name) {
    constexpr qsizetype kMaximumScalars = 128;
    static const QString allowed =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-[]");
    // Every allowed character is a single UTF-16 unit, so units count scalars here.
    if (name.isEmpty() || name.size() > kMaximumScalars) return false;
    return std::ranges::all_of(name, [](QChar unit) { return allowed.contains(unit); });
}

bool browserBindingStringIsPlain(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t scalar = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (text[i].isSurrogate()) {
            return false;  // unpaired
        }
        switch (QChar::category(scalar)) {
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate: return false;
        default: break;
        }
    }
    return true;
}

}  // namespace qm::IntentAuthority
