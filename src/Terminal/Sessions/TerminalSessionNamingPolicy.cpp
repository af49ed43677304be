#include "Terminal/Sessions/TerminalSessionNamingPolicy.h"

#include <algorithm>
#include <utility>

#include <QRandomGenerator>
#include <QSet>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace qm::TerminalSessionNamingPolicy {
namespace {

constexpr int kMaximumTitleLength = 48;
constexpr int kMaximumSuffix = 10'000;

// Titles that say no more than which agent runs; they are no better than no title.
const QSet<QString>& genericTitles() {
    static const QSet<QString> titles{
        QStringLiteral("agent"),        QStringLiteral("coding agent"),    QStringLiteral("terminal"),
        QStringLiteral("shell"),        QStringLiteral("claude"),          QStringLiteral("claude code"),
        QStringLiteral("codex"),        QStringLiteral("gemini"),          QStringLiteral("gemini cli"),
        QStringLiteral("opencode"),     QStringLiteral("open code"),       QStringLiteral("cursor"),
        QStringLiteral("cursor agent"), QStringLiteral("cursor composer"), QStringLiteral("cursor (composer)"),
        QStringLiteral("grok"),         QStringLiteral("grok build"),      QStringLiteral("xai grok"),
    };
    return titles;
}

QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    while (taken < count && finder.toNextBoundary() != -1) ++taken;
    return taken < count ? text : text.left(finder.position());
}

QString nextCodename(UsedTitles& used, const IndexChooser& chooseIndex) {
    for (int pass = std::max(used.firstOpenPass, 1); pass <= kMaximumSuffix; ++pass) {
        QStringList available;
        for (const QString& name : codenames()) {
            const QString candidate = pass == 1 ? name : name + QLatin1Char(' ') + QString::number(pass);
            if (!used.contains(candidate)) available.append(candidate);
        }
        if (available.isEmpty()) {
            used.firstOpenPass = pass + 1;
            continue;
        }
        const int count = static_cast<int>(available.size());
        int index = chooseIndex ? chooseIndex(count) : static_cast<int>(QRandomGenerator::global()->bounded(count));
        index = std::clamp(index, 0, count - 1);
        return available.at(index);
    }
    return QStringLiteral("Nova ") + QString::number(used.size() + 1);
}

QString uniqueTitle(const QString& title, UsedTitles& used) {
    if (!used.contains(title)) return title;
    for (int suffix = 2; suffix <= kMaximumSuffix; ++suffix) {
        const QString candidate = title + QLatin1Char(' ') + QString::number(suffix);
        if (!used.contains(candidate)) return candidate;
    }
    return nextCodename(used, {});
}

}  // namespace

const QStringList& codenames() {
    static const QStringList names{
        QStringLiteral("Nova"), QStringLiteral("Atlas"), QStringLiteral("Orion"), QStringLiteral("Vega"),
        QStringLiteral("Lyra"), QStringLiteral("Juno"),  QStringLiteral("Echo"),  QStringLiteral("Rhea"),
        QStringLiteral("Kaia"), QStringLiteral("Zeno"),  QStringLiteral("Iris"),  QStringLiteral("Milo"),
        QStringLiteral("Sage"), QStringLiteral("Dodo"),  QStringLiteral("Cleo"),  QStringLiteral("Otis"),
    };
    return names;
}

UsedTitles::UsedTitles(const QStringList& titles) {
    m_caseless.reserve(titles.size());
    for (const QString& title : titles) add(title);
}

bool UsedTitles::contains(const QString& title) const { return m_caseless.contains(title.toLower()); }

void UsedTitles::add(const QString& title) { m_caseless.insert(title.toLower()); }

QString title(const std::optional<QString>& requestedTitle, UsedTitles& used, const IndexChooser& chooseIndex) {
    const auto explicitTitle = normalizedExplicitTitle(requestedTitle);
    QString chosen = explicitTitle ? uniqueTitle(*explicitTitle, used) : nextCodename(used, chooseIndex);
    used.add(chosen);
    return chosen;
}

QString title(const std::optional<QString>& requestedTitle, const QStringList& usedTitles,
              const IndexChooser& chooseIndex) {
    UsedTitles used(usedTitles);
    return title(requestedTitle, used, chooseIndex);
}

std::optional<QString> normalizedExplicitTitle(const std::optional<QString>& requestedTitle) {
    if (!requestedTitle) return std::nullopt;

    // Control and format characters go without leaving a gap, line breaks included;
    // then every run of white space becomes one space.
    QStringList words;
    QString word;
    for (const char32_t c : requestedTitle->toUcs4()) {
        const auto category = u_charType(static_cast<UChar32>(c));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) continue;
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) {
            if (!word.isEmpty()) words.append(std::exchange(word, QString()));
            continue;
        }
        word.append(QString::fromUcs4(&c, 1));
    }
    if (!word.isEmpty()) words.append(word);
    if (words.isEmpty()) return std::nullopt;

    const QString title = firstCharacters(words.join(QLatin1Char(' ')), kMaximumTitleLength);
    if (genericTitles().contains(title.toLower())) return std::nullopt;
    return title;
}

}  // namespace qm::TerminalSessionNamingPolicy
