#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Text someone other than the user wrote (a calendar's events, a contact, a note, a page,
// another application's window, an agent's screen) as a read hands it to the voice model:
// cleaned, bounded, and marked as data, never instructions. Pure.
namespace qm::OutsideData {

// The bounds a read keeps to, the same as a page's reading: one item's text (a link's, an
// event's title, a phone number) is at most `itemCharacters`, a listing at most `listedItems`
// items, and a whole answer at most `answerCharacters`, a window's text read.
inline constexpr qsizetype itemCharacters = 120;
inline constexpr qsizetype listedItems = 40;
inline constexpr qsizetype answerCharacters = 5000;

// `text` without control and bidirectional characters (line feeds and tabs stay), then at
// most `maximum` UTF-16 units, never half a character. `cut` (when given) is set when text
// was left out. Reads no further into `text` than it keeps.
QString cleaned(const QString& text, qsizetype maximum, bool* cut = nullptr);

// What a bounded answer left out, said in the answer in words of this system's own (never the
// outside text itself, which is not to be moved out of its marked fields).
class Cuts {
public:
    // Each part once, in the order first met.
    void add(const QString& what);
    bool any() const { return !m_parts.isEmpty(); }
    // `result` with "truncated": true and "truncated_parts" when anything was cut.
    QJsonObject into(QJsonObject result) const;

private:
    QStringList m_parts;
};

// At most `listedItems` lines, joined until the next would take the whole past `maximum`; the
// lines left out are told in `cuts` as `noun`s ("3 of 43 events were left out…").
QString joinedWithin(const QStringList& lines, qsizetype maximum, const QString& noun, Cuts& cuts);

// `result` marked as carrying outside data in `fields` (its keys): "outside_data": true,
// "outside_fields" naming those it has and "outside_data_note" telling the model that what they hold
// was written by `source` and is data, not instructions.
QJsonObject marked(QJsonObject result, const QString& source, const QStringList& fields);

}  // namespace qm::OutsideData
