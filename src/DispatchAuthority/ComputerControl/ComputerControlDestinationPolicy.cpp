#include "DispatchAuthority/ComputerControl/ComputerControlDestinationPolicy.h"

#include <QSet>

#include "Foundation/Text/UnicodeText.h"

namespace qm::ComputerControlDestinationPolicy {
namespace {

const QSet<QString>& articles() {
    static const QSet<QString> words{"the", "my", "our"};
    return words;
}

const QSet<QString>& selfDestinations() {
    static const QSet<QString> phrases{"me",
                                       "myself",
                                       "my own dm",
                                       "my dm",
                                       "my own direct message",
                                       "my direct message",
                                       "my own direct messages",
                                       "my direct messages",
                                       "my own chat",
                                       "my chat"};
    return phrases;
}

const QSet<QString>& fillerWords() {
    static const QSet<QString> words{"channel", "chat", "group", "dm", "conversation", "thread", "room", "space"};
    return words;
}

const QSet<QString>& containerPrepositions() {
    static const QSet<QString> words{"in", "on", "at", "from", "inside", "within"};
    return words;
}

const QSet<QString>& containerWords() {
    static const QSet<QString> words{"workspace", "server", "team",    "org",       "organization", "organisation",
                                     "account",   "guild",  "company", "community", "tenant"};
    return words;
}

const QStringList& editorTitlePrefixes() {
    static const QStringList prefixes{"message to ", "message ", "send a message to ", "reply to ", "chat with "};
    return prefixes;
}

const QStringList& windowTitleSeparators() {
    static const QStringList separators{QStringLiteral(" \u2014 "), QStringLiteral(" \u2013 "), QStringLiteral(" - "),
                                        QStringLiteral(" | ")};
    return separators;
}

QStringList formWords(const QString& text) { return destinationForm(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// A heading such as "general (3 members)" names "general".
QString withoutTrailingParenthesis(const QString& text) {
    QString trimmed = text.trimmed();
    if (trimmed.endsWith(QLatin1Char(')'))) {
        const qsizetype open = trimmed.lastIndexOf(QLatin1Char('('));
        if (open > 0) trimmed = trimmed.left(open);
    }
    return trimmed;
}

// The destination form of a name and of its stripped name, the empty form left out.
QSet<QString> acceptedNames(const QString& name) {
    QSet<QString> names;
    const QString form = destinationForm(name);
    if (form.isEmpty()) return names;
    names.insert(form);
    const QString stripped = strippedName(name);
    if (!stripped.isEmpty()) names.insert(stripped);
    return names;
}

bool selfEditorMatches(const QString& editorTitle, const QStringList& headings,
                       const std::optional<QString>& identity) {
    if (!identity || identity->isEmpty()) return false;
    const QString user = destinationForm(*identity);
    const QSet<QString> accepted{
        user, user + " you", "message " + user, "message " + user + " you", "message to " + user, "message yourself"};
    QStringList candidates{editorTitle};
    if (headings.size() == 1) candidates.append(headings.first());
    for (const QString& candidate : candidates)
        if (accepted.contains(destinationForm(candidate))) return true;
    return false;
}

}  // namespace

QString destinationForm(const QString& text) {
    return UnicodeText::words(text, {.locale = UnicodeText::FoldLocale::current}).join(QLatin1Char(' '));
}

bool isSelfDestination(const QString& destination) { return selfDestinations().contains(destinationForm(destination)); }

QString strippedName(const QString& name) {
    QStringList words = formWords(name);
    if (words.size() >= 2 && articles().contains(words.first())) words.removeFirst();
    if (words.size() >= 2 && fillerWords().contains(words.first())) words.removeFirst();
    if (words.size() >= 3 && words.at(words.size() - 2) == "direct" && words.last() == "message") {
        words.removeLast();
        words.removeLast();
    } else if (words.size() >= 2 && fillerWords().contains(words.last())) {
        words.removeLast();
    }
    return words.join(QLatin1Char(' '));
}

std::pair<QString, std::optional<QString>> destinationParts(const QString& destination) {
    const QStringList words = formWords(destination);
    const auto hasContainerWord = [](const QStringList& list) {
        for (const QString& word : list)
            if (containerWords().contains(word)) return true;
        return false;
    };
    for (qsizetype e = words.size() - 1; e >= 1; --e) {
        if (!containerPrepositions().contains(words.at(e))) continue;
        QStringList tail = words.mid(e + 1);
        if (!tail.isEmpty() && articles().contains(tail.first())) tail.removeFirst();
        if (tail.isEmpty()) continue;
        if (containerWords().contains(tail.last()))
            tail.removeLast();
        else if (containerWords().contains(tail.first()))
            tail.removeFirst();
        else
            continue;
        if (tail.isEmpty() || hasContainerWord(tail)) continue;
        return {words.mid(0, e).join(QLatin1Char(' ')), tail.join(QLatin1Char(' '))};
    }
    return {words.join(QLatin1Char(' ')), std::nullopt};
}

bool isNavigationField(const QString& role, const QString& title) {
    const QString lowered = role.toLower();
    if (lowered.contains("secure") || lowered.contains("textarea")) return false;
    if (lowered.contains("searchfield")) return true;
    if (!lowered.contains("textfield") && !lowered.contains("combobox")) return false;
    const QString form = destinationForm(title);
    const QStringList words = form.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.contains("search") || words.contains("find") || form == "quick switcher" ||
           form.startsWith("jump to") || form.startsWith("go to");
}

bool permitsNavigationQuery(const QString& expectedDestination, const QString& text, const QString& editorRole,
                            const QString& editorTitle, const std::optional<QString>& currentUserIdentity) {
    const QString destination = expectedDestination.trimmed();
    if (destination.isEmpty()) return false;
    const QString typed = destinationForm(text);
    bool matches = false;
    if (!typed.isEmpty()) {
        const QSet<QString> names = acceptedNames(destination) | acceptedNames(destinationParts(destination).first);
        matches = names.contains(typed);
        if (!matches && isSelfDestination(destination) && currentUserIdentity && !currentUserIdentity->isEmpty())
            matches = typed == destinationForm(*currentUserIdentity);
    }
    return matches && isNavigationField(editorRole, editorTitle);
}

std::optional<QString> searchQuery(const QString& destination) {
    if (isSelfDestination(destination)) return std::nullopt;
    const QString query = strippedName(destinationParts(destination).first);
    if (query.isEmpty()) return std::nullopt;
    return query;
}

bool editorMatches(const QString& expectedDestination, const QString& editorTitle, const QString& editorValue,
                   const QString& windowTitle, const QStringList& boundRegionHeadings,
                   const std::optional<QString>& currentUserIdentity) {
    (void)editorValue;
    if (isSelfDestination(expectedDestination))
        return selfEditorMatches(editorTitle, boundRegionHeadings, currentUserIdentity);

    const auto [name, container] = destinationParts(expectedDestination);
    if (container) {
        const bool inWindowTitle = (" " + destinationForm(windowTitle) + " ").contains(" " + *container + " ");
        bool inHeading = false;
        for (const QString& heading : boundRegionHeadings)
            inHeading = inHeading || destinationForm(heading) == *container;
        if (!inWindowTitle && !inHeading) return false;
    }
    const QSet<QString> names = acceptedNames(name);
    if (names.isEmpty()) return false;

    const QString editor = destinationForm(editorTitle);
    if (names.contains(editor)) return true;
    for (const QString& prefix : editorTitlePrefixes()) {
        if (editor.startsWith(prefix)) return names.contains(editor.mid(prefix.size()));
    }
    if (boundRegionHeadings.size() == 1 &&
        names.contains(destinationForm(withoutTrailingParenthesis(boundRegionHeadings.first()))))
        return true;
    if (names.contains(destinationForm(windowTitle))) return true;
    for (const QString& separator : windowTitleSeparators()) {
        const QStringList parts = windowTitle.split(separator);
        if (parts.size() < 2) continue;
        if (names.contains(destinationForm(withoutTrailingParenthesis(parts.at(0)))) &&
            !parts.at(1).trimmed().isEmpty())
            return true;
    }
    return false;
}

std::optional<QString> currentUserIdentity(const QStringList& accountControlTitles) {
    QSet<QString> found;
    for (const QString& title : accountControlTitles) {
        if (!title.toLower().startsWith("user:")) continue;
        const QString rest = title.mid(5).trimmed();
        if (!rest.isEmpty()) found.insert(destinationForm(rest));
    }
    if (found.size() != 1) return std::nullopt;
    return *found.begin();
}

}  // namespace qm::ComputerControlDestinationPolicy
