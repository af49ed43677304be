#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Gate/GateBindings.h"

// The frame the per-tool effect rules share: the user's words read once, the four matching
// tests and the argument readers. Only the effect rules include this.
namespace qm::IntentAuthority::effect {

// A stored phrase list, reduced to normalised words on first use (thread-safe).
class PhraseList {
public:
    PhraseList(std::initializer_list<const char*> phrases);
    explicit PhraseList(QStringList phrases);
    // The phrases as normalised words; phrases without words are left out.
    const QList<QStringList>& words() const;
    const QStringList& stored() const { return m_stored; }
    // Some phrase occurs as a contiguous run of `words`.
    bool occursIn(const QStringList& words) const;

private:
    QStringList m_stored;
    mutable std::once_flag m_once;
    mutable QList<QStringList> m_words;
};

// One proposed call and the user's words, read once per call.
struct Frame {
    ToolName tool;
    const QJsonObject& args;
    // What the gate bound the call to; the bound terminal is read here, never from `args`.
    const GateBindings& bindings;
    // The raw utterance, as the speech recogniser gave it.
    const QString& userIntent;
    const QStringList& recentUserIntents;
    bool sensitiveAccess = false;
    bool semantic = false;
    QDateTime now;
    // Folded (case, diacritics) and lower-cased, not trimmed.
    QString folded;
    // `normalizedWords` of the folded intent.
    QStringList words;

    // Some phrase occurs as a contiguous run of the intent words.
    bool has(const PhraseList& phrases) const;
    // The folded intent holds the text as a plain substring, word boundaries ignored.
    bool holds(const char* text) const;
    bool holds(const QString& text) const;
    // Every key's value is spoken: at least `minimumCoverage` of its content words
    // (reference words left out) are content words of the intent. Keys in `optional`
    // may be absent or blank.
    bool bound(std::initializer_list<QString> keys, double minimumCoverage,
               std::initializer_list<QString> optional = {}) const;

    // Argument readers: present with that type, else none/false.
    std::optional<QString> string(const QString& key) const;
    // Present as a string that is not blank; the text untrimmed.
    std::optional<QString> nonBlank(const QString& key) const;
    // The string lower-cased (not trimmed), or `fallback` when absent or of another type.
    QString lowered(const QString& key, const QString& fallback = {}) const;
    std::optional<bool> boolean(const QString& key) const;
    bool isTrue(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> number(const QString& key) const;
    std::optional<QStringList> strings(const QString& key) const;
};

using Rule = std::function<bool(const Frame&)>;
struct RuleRow {
    QList<ToolName> tools;
    Rule rule;
};

// The rule rows by family: terminals, coding agents, screen capture, reasoning, memory and
// computer use; the canvas, workspaces, the canvas browser, screen control and typing; the
// computer's applications and system tools.
QList<RuleRow> terminalEffectRules();
QList<RuleRow> canvasEffectRules();
QList<RuleRow> systemEffectRules();
// The voice model's raw desktop driver, by what its tool does.
QList<RuleRow> driverEffectRules();

}  // namespace qm::IntentAuthority::effect
