#include "Orchestrator/Authority/EffectAuthorization.h"

#include <algorithm>
#include <array>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include "Orchestrator/Authority/EffectRules.h"
#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/Negation.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"

namespace qm::IntentAuthority {

namespace effect {

PhraseList::PhraseList(std::initializer_list<const char*> phrases) {
    m_stored.reserve(qsizetype(phrases.size()));
    for (const char* phrase : phrases) m_stored.append(QString::fromUtf8(phrase));
}

PhraseList::PhraseList(QStringList phrases) : m_stored(std::move(phrases)) {}

const QList<QStringList>& PhraseList::words() const {
    std::call_once(m_once, [this] {
        for (const QString& phrase : m_stored) {
            QStringList words = normalizedWords(phrase);
            if (!words.isEmpty()) m_words.append(std::move(words));
        }
    });
    return m_words;
}

bool PhraseList::occursIn(const QStringList& words) const {
    for (const QStringList& phrase : this->words())
        if (contains(words, phrase)) return true;
    return false;
}

bool Frame::has(const PhraseList& phrases) const { return phrases.occursIn(words); }

bool Frame::holds(const char* text) const { return folded.contains(QString::fromUtf8(text)); }

bool Frame::holds(const QString& text) const { return folded.contains(text); }

bool Frame::bound(std::initializer_list<QString> keys, double minimumCoverage,
                  std::initializer_list<QString> optional) const {
    const auto isOptional = [&](const QString& key) { return std::ranges::find(optional, key) != optional.end(); };
    std::optional<QSet<QString>> spoken;
    for (const QString& key : keys) {
        const std::optional<QString> value = nonBlank(key);
        if (!value) {
            if (isOptional(key)) continue;
            return false;
        }
        QSet<QString> valueTokens = meaningfulTokens(*value);
        valueTokens.subtract(ungroundedReferenceTokens());
        if (valueTokens.isEmpty()) return false;
        if (!spoken) {
            spoken = meaningfulTokens(folded);
            spoken->subtract(ungroundedReferenceTokens());
        }
        const qsizetype covered =
            std::ranges::count_if(valueTokens, [&](const QString& t) { return spoken->contains(t); });
        if (double(covered) / double(valueTokens.size()) < minimumCoverage) return false;
    }
    return true;
}

std::optional<QString> Frame::string(const QString& key) const { return stringArgument(args, key); }

std::optional<QString> Frame::nonBlank(const QString& key) const { return textArgument(args, key); }

QString Frame::lowered(const QString& key, const QString& fallback) const {
    const std::optional<QString> value = string(key);
    return value ? value->toLower() : fallback;
}

std::optional<bool> Frame::boolean(const QString& key) const {
    const QJsonValue value = args.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

bool Frame::isTrue(const QString& key) const { return boolean(key).value_or(false); }

std::optional<qint64> Frame::integer(const QString& key) const { return integerArgument(args, key); }

std::optional<double> Frame::number(const QString& key) const {
    const QJsonValue value = args.value(key);
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

std::optional<QStringList> Frame::strings(const QString& key) const {
    const QJsonValue value = args.value(key);
    if (!value.isArray()) return std::nullopt;
    QStringList strings;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

}  // namespace effect

namespace {
namespace effectTable {

// Indexed by `ToolName`; an empty rule is no rule.
const std::array<effect::Rule, toolNameCount>& rules() {
    static const std::array<effect::Rule, toolNameCount> table = [] {
        std::array<effect::Rule, toolNameCount> rules;
        for (const auto& family : {effect::terminalEffectRules(), effect::canvasEffectRules(),
                                   effect::systemEffectRules(), effect::driverEffectRules()}) {
            for (const effect::RuleRow& row : family)
                for (const ToolName tool : row.tools) rules[std::size_t(tool)] = row.rule;
        }
        return rules;
    }();
    return table;
}

}  // namespace effectTable
}  // namespace

bool hasEffectRule(ToolName tool) { return bool(effectTable::rules()[std::size_t(tool)]); }

bool explicitlyAuthorizesEffect(const QString& tool, const QJsonObject& args, const QString& userIntent,
                                const QStringList& recentUserIntents, bool sensitiveAccessAlreadyAuthorized,
                                bool semanticAuthorityEstablished, const QDateTime& now) {
    const std::optional<ToolName> name = toolName(tool);
    return name && explicitlyAuthorizesEffect(*name, args, userIntent, recentUserIntents,
                                              sensitiveAccessAlreadyAuthorized, semanticAuthorityEstablished, now);
}

bool explicitlyAuthorizesEffect(ToolName tool, const QJsonObject& args, const QString& userIntent,
                                const QStringList& recentUserIntents, bool sensitiveAccessAlreadyAuthorized,
                                bool semanticAuthorityEstablished, const QDateTime& now) {
    return explicitlyAuthorizesEffect(tool, args, GateBindingsJson::readForRules(args), userIntent, recentUserIntents,
                                      sensitiveAccessAlreadyAuthorized, semanticAuthorityEstablished, now);
}

bool explicitlyAuthorizesEffect(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                const QString& userIntent, const QStringList& recentUserIntents,
                                bool sensitiveAccessAlreadyAuthorized, bool semanticAuthorityEstablished,
                                const QDateTime& now) {
    // The screen and browser rules read the bound targets under their keys.
    const QJsonObject keyed = GateBindingsJson::withTargetBindings(args, bound);
    effect::Frame frame{.tool = tool,
                        .args = keyed,
                        .bindings = bound,
                        .userIntent = userIntent,
                        .recentUserIntents = recentUserIntents,
                        .sensitiveAccess = sensitiveAccessAlreadyAuthorized,
                        .semantic = semanticAuthorityEstablished,
                        .now = now,
                        .folded = foldedText(userIntent),
                        .words = {}};
    if (frame.folded.trimmed().isEmpty()) return false;
    const effect::Rule& rule = effectTable::rules()[std::size_t(tool)];
    if (!rule) return false;
    // "don't forget" asks to remember; it negates nothing.
    const bool forgetExemption =
        tool == ToolName::remember && (frame.holds("don't forget") || frame.holds("don\u2019t forget"));
    if (!semanticAuthorityEstablished && !forgetExemption &&
        effectIsExplicitlyNegated(tool, args, governingAuthorityIntent(tool, args, bound, userIntent)))
        return false;
    frame.words = normalizedWords(frame.folded);
    return rule(frame);
}

}  // namespace qm::IntentAuthority
