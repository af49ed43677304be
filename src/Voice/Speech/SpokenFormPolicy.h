#pragma once

#include <QString>

// A recogniser's written numbers as they were said, the words the gate reads. Whisper writes
// "Add 3 retries.", "4.2", "30%" and "1st"; the user said "add three retries", "four point
// two", "thirty percent" and "first". Every number keeps its value exactly (its sign, each
// decimal digit, a leading zero); one too long to say as a number is said digit by digit.
// Case and punctuation stay: names are shown as the product writes them, and the gate reads
// a sentence's end as the end of a clause. Pure; any thread.
namespace qm::SpokenFormPolicy {

// Numbers, and the symbols that stand for words (%, &, +, =, @, #, °, a currency's sign), in
// words; all else as written.
QString spokenForm(const QString& written);

}  // namespace qm::SpokenFormPolicy
