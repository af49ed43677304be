#pragma once

#include <optional>

#include <QDate>
#include <QString>

class QDateTime;
class QJsonObject;
class QTimeZone;

// Whether the user's own final words name the target a tool call proposes: an
// application, an address, a path, a browser, a media item, a shell command, a date.
// Each predicate only accepts or refuses the proposed value; none picks or repairs one.
// An argument of another type or a blank text counts as absent: predicates with a
// `required` flag then give `!required`, the others false. Pure, no logging; any thread.
namespace qm::IntentAuthority {

// At least `minimumCoverage` (0...1) of the value's content words, reference words
// such as "this" or "window" left out, were spoken.
bool targetIsBound(const QString& key, const QJsonObject& args, const QString& intent, double minimumCoverage,
                   bool required);

// For the two OpenAI applications, the last of them the user referred to is this one;
// for every other application, the name was spoken as a whole.
bool appNameIsStrictlyBound(const QString& key, const QJsonObject& args, const QString& intent);

// As `appNameIsStrictlyBound` for the OpenAI applications, else 80 % content-word coverage.
bool explicitAppEffectTargetIsBound(const QString& key, const QJsonObject& args, const QString& intent, bool required);

// Some written form of the address was spoken (host and path, host without "www.",
// or a bare host's name without its top-level domain), or the user searched for
// exactly the query of a web-search address.
bool strictURLIsBound(const QString& key, const QJsonObject& args, const QString& intent, bool required);

// The path, its home-relative rest, "home" for the home directory, or its last
// component was spoken. Reads the process's home and current directory.
bool strictPathIsBound(const QString& key, const QJsonObject& args, const QString& intent, bool required);

// The "browser" argument ("auto" when absent) is the one browser the user named, or
// "auto" when they named none; naming two binds nothing.
bool externalBrowserTargetIsBound(const QJsonObject& args, const QString& intent);

// The query of a media play call is its title (followed by " by " and the artist), and
// those are the user's own words; "media_kind" (song when absent) is song, album or
// playlist. Without semantic authority the kind must be the one the user spoke (an album
// or playlist by name) and the query must be the utterance itself once wake words, the
// command and the words naming the kind are left out. With it, the title and the artist
// need only have been spoken. Whether the request was meant (not negated, not hypothetical)
// is for the caller to judge.
bool mediaQueryIsStrictlyBound(const QJsonObject& args, const QString& intent, bool semanticAuthorityEstablished);

// The "command" text occurs in the utterance with neither a letter nor a digit on
// either side; letter case as written ("ls" is not in "tools").
bool spokenShellCommandIsBound(const QJsonObject& args, const QString& intent);

// A date the user spoke (in English, read against `reference` in `zone`) lies within
// 120 seconds of the date `args[key]` holds in one of the tool date formats.
bool naturalLanguageDateIsBound(const QString& key, const QJsonObject& args, const QString& userIntent,
                                const QDateTime& reference, const QTimeZone& zone);

// A day the user spoke (read as `naturalLanguageDateIsBound` reads dates) is the day
// `args[key]` names, as `parseToolDay` reads it in `zone`.
bool naturalLanguageDayIsBound(const QString& key, const QJsonObject& args, const QString& userIntent,
                               const QDateTime& reference, const QTimeZone& zone);

// A day as the tools name one: "2026-07-05", or the day of any tool date form in `zone`.
std::optional<QDate> parseToolDay(const QString& text, const QTimeZone& zone);

// The four tool date formats, in order: RFC 3339 date-time with and without fractional
// seconds (zone required), then "yyyy-MM-ddTHH:mm:ss" and "yyyy-MM-ddTHH:mm" in `zone`.
// None for anything else (a date alone, a space for "T"). The result is in UTC.
std::optional<QDateTime> parseToolDate(const QString& text, const QTimeZone& zone);

}  // namespace qm::IntentAuthority
