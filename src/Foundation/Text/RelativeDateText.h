#pragma once

#include <memory>

#include <QLocale>
#include <QString>

namespace qm {

// ICU's relative date texts, short ("now", "5 sec. ago", "in 3 hr.") or in whole words
// ("5 minutes ago"), its formatter made once and used as often as needed. Callers choose
// the unit. One thread at a time.
class RelativeDateText {
public:
    enum class Unit { second, minute, hour, day, week, month, year };
    enum class Style { short_, full };

    // In ICU's default locale.
    RelativeDateText();
    // The C locale has no ICU data of its own: it reads as English.
    explicit RelativeDateText(const QLocale& locale, Style style = Style::short_);
    ~RelativeDateText();
    RelativeDateText(const RelativeDateText&) = delete;
    RelativeDateText& operator=(const RelativeDateText&) = delete;

    // False when ICU could not make a formatter; every text is then empty.
    bool isAvailable() const;
    // `count` units in the past, or ahead when `count` is negative; empty when ICU fails.
    QString ago(double count, Unit unit) const;
    QString now() const;

private:
    struct Formatter;
    std::unique_ptr<Formatter> m_formatter;
};

}  // namespace qm
