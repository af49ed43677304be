#include "Orchestrator/Authority/EffectRules.h"

#include <algorithm>
#include <optional>
#include <span>

#include <QDir>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include "DispatchAuthority/Authority/VoiceSessionDeactivationIntentPolicy.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Orchestrator/Authority/SpokenNumbers.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

namespace qm::IntentAuthority::effect {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace systemRules {

// An action with the words that ask for it, and the words that ask for a neighbour and so
// veto it (without a trusted plan only, where the rule says so).
struct ActionWords {
    QStringList actions;
    PhraseList veto;
    PhraseList phrases;
};

const ActionWords* wordsFor(std::span<const ActionWords> table, const QString& action) {
    const auto found =
        std::ranges::find_if(table, [&](const ActionWords& row) { return row.actions.contains(action); });
    return found == table.end() ? nullptr : &*found;
}

// "action" lower-cased, or the empty text.
QString actionOf(const Frame& f) { return f.lowered("action"); }

QString key(const char* name) { return QString::fromLatin1(name); }

bool strictlyBound(const Frame& f, const char* name) { return strictTargetIsBound(key(name), f.args, f.folded); }

bool spokenDate(const Frame& f, const char* name) {
    return naturalLanguageDateIsBound(key(name), f.args, f.userIntent, f.now, QTimeZone::systemTimeZone());
}

// An end said as a time alone ("until 4:30 pm") is on the day the event starts; the date
// rules read such a time on the day the words were spoken, so the end is read there too.
bool spokenEnd(const Frame& f) {
    if (spokenDate(f, "end")) return true;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const auto start = f.string(key("start")).and_then([&](const QString& text) { return parseToolDate(text, zone); });
    const auto end = f.string(key("end")).and_then([&](const QString& text) { return parseToolDate(text, zone); });
    if (!start || !end || start->toTimeZone(zone).date() != end->toTimeZone(zone).date()) return false;
    const QDateTime spokenDay(f.now.toTimeZone(zone).date(), end->toTimeZone(zone).time(), zone);
    const QJsonObject moved{{key("end"), spokenDay.toUTC().toString(Qt::ISODateWithMs)}};
    return naturalLanguageDateIsBound(key("end"), moved, f.userIntent, f.now, zone);
}

bool spokenDay(const Frame& f, const char* name) {
    return naturalLanguageDayIsBound(key(name), f.args, f.userIntent, f.now, QTimeZone::systemTimeZone());
}

const PhraseList kPlayVerbs{"play ", "listen to", "put on", "start playing"};
const PhraseList kOpenVerbs{"open ", "launch ", "start ", "switch to", "bring up", "bring forward"};

const ActionWords kWindowActions[] = {
    {{"minimize"}, {"unminimize", "restore window"}, {"minimize"}},
    {{"unminimize"}, {}, {"unminimize", "restore window"}},
    {{"maximize"}, {}, {"maximize"}},
    {{"fullscreen"}, {"exit full screen", "leave full screen"}, {"full screen", "fullscreen"}},
    {{"exit_fullscreen"}, {}, {"exit full screen", "leave full screen"}},
    {{"left_half"}, {}, {"left half", "snap left"}},
    {{"right_half"}, {}, {"right half", "snap right"}},
    {{"top_half"}, {}, {"top half", "snap top"}},
    {{"bottom_half"}, {}, {"bottom half", "snap bottom"}},
    {{"center"}, {}, {"center window", "center the window"}},
};

const ActionWords kAppActions[] = {
    {{"quit"}, {"force quit"}, {"quit ", "close app", "close the app"}},
    {{"force_quit"}, {}, {"force quit"}},
    {{"hide"}, {}, {"hide "}},
    {{"show"}, {}, {"show ", "unhide ", "bring back"}},
};

// Chords as "keys" reads once lower-cased with "command" written "cmd" and "control" "ctrl":
// the named shortcut of each, on either keyboard.
const ActionWords kKeyChords[] = {
    {{"cmd+s", "ctrl+s"}, {}, {"save", "press cmd+s", "press command+s", "press ctrl+s", "press control+s"}},
    {{"cmd+z", "ctrl+z"}, {}, {"undo", "press cmd+z", "press command+z", "press ctrl+z", "press control+z"}},
    {{"cmd+shift+z", "ctrl+shift+z", "ctrl+y"}, {}, {"redo", "press cmd+shift+z", "press command+shift+z"}},
    {{"cmd+a", "ctrl+a"}, {}, {"select all", "press cmd+a", "press ctrl+a", "press control+a"}},
    {{"cmd+c", "ctrl+c"}, {}, {"copy", "press cmd+c", "press command+c", "press ctrl+c", "press control+c"}},
    {{"cmd+v", "ctrl+v"}, {}, {"paste", "press cmd+v", "press command+v", "press ctrl+v", "press control+v"}},
    {{"escape", "esc"}, {}, {"escape", "press esc", "hit esc", "clear"}},
    // What is selected or typed, never a file named: "delete notes.txt" is the trash's.
    {{"delete", "backspace"},
     {},
     {"delete it", "delete that", "delete this", "delete the text", "delete everything", "erase it", "erase that",
      "erase everything", "press backspace", "hit backspace"}},
};

const PhraseList kClipboard{"copy ", "set clipboard", "put on clipboard", "put in clipboard"};
const PhraseList kReveal{"reveal ", "show in finder", "find in finder"};
const PhraseList kOpenVerb{"open "};
const PhraseList kInFinder{" in finder"};
const PhraseList kFileOpen{"open ", "launch "};

const PhraseList kMute{"mute", "sound off", "turn off the sound"};
const PhraseList kUnmute{"unmute", "sound on", "turn on the sound"};
const PhraseList kLevel{"volume", "sound level"};

const QStringList kMediaServices{"auto", "spotify", "apple_music", "now_playing"};
const ActionWords kMediaActions[] = {
    {{"play", "resume"},
     {"pause", "play pause", "toggle playback", "next", "skip", "previous", "go back a track"},
     {"play", "resume"}},
    {{"pause"}, {"play pause", "toggle playback"}, {"pause"}},
    {{"stop"}, {"play pause", "toggle playback"}, {}},
    {{"play_pause"}, {}, {"play pause", "toggle playback"}},
    {{"next"}, {}, {"next", "skip"}},
    {{"previous"}, {}, {"previous", "go back a track"}},
    {{"replay", "restart"},
     {},
     {"replay", "restart", "play it again", "play again", "start over", "from the beginning", "from the start"}},
};

// Sleeping the display has no phrases of its own: its rule reads the utterance whole.
const ActionWords kSystemActions[] = {
    {{"lock_screen"}, {}, {"lock screen", "lock the screen", "lock my screen", "lock my mac"}},
    {{"sleep_display"}, {}, {}},
    {{"dark_mode_on"}, {}, {"dark mode on", "turn on dark mode"}},
    {{"dark_mode_off"}, {}, {"dark mode off", "turn off dark mode", "light mode"}},
    {{"dark_mode_toggle"}, {}, {"toggle dark mode", "switch dark mode"}},
    {{"start_screensaver"}, {}, {"start screensaver", "turn on screensaver"}},
};

const PhraseList kSendEmail{"send email", "send the email", "send this email", "email "};
const PhraseList kComposeEmail{"compose email", "write email", "draft email"};
const PhraseList kReminder{"remind me",   "remind us",       "create reminder", "set reminder", "add reminder",
                           "reminder to", "reminder for",    "reminder about",  "ping me",      "nudge me",
                           "make sure i", "to my reminders", "in my reminders"};
// "set a reminder", "make me a reminder", "put a reminder in".
const QSet<QString> kReminderVerbs{"add", "create", "make", "put", "set", "give", "need"};
const QSet<QString> kReminderNouns{"reminder", "reminders"};
const PhraseList kCalendar{"calendar event", "add to calendar", "create event", "schedule ", "put on my calendar",
                           "new event",      "pencil in",       "block out",    "block off", "save the date"};
// "add a dentist appointment", "create an event dentist", "put dentist tomorrow at 3 pm on my
// calendar": a verb and, within the words a day and a time take, the thing it makes.
const QSet<QString> kCalendarVerbs{"add", "create", "book", "make", "put", "set", "plan", "arrange", "enter", "pencil"};
const QSet<QString> kCalendarNouns{"appointment", "event",     "meeting",      "calendar", "call",    "lunch",
                                   "dinner",      "breakfast", "coffee",       "party",    "date",    "session",
                                   "class",       "interview", "appointments", "events",   "meetings"};
// A clause that opens with one of these and names a day the call's start binds asks for an
// event, as "put lunch with Sam on Thursday at noon" does.
const QSet<QString> kCalendarOpeners{"add", "put", "book", "schedule", "pencil", "plan", "block"};
const QSet<QString> kCourtesyWords{"please", "can", "could", "would", "will", "you", "go",   "ahead",
                                   "and",    "hey", "ok",    "okay",  "so",   "now", "just", "quillmere"};
const PhraseList kAllDay{"all day", "all-day", "whole day", "full day"};

const QStringList kOutsideBrowsers{"auto", "safari", "chrome"};
const PhraseList kTab{"open tab", "new tab", "open in safari", "open in chrome"};
const PhraseList kInBrowser{" in safari", " in chrome"};
const PhraseList kCloseTab{"close tab", "close tabs"};
const QSet<QString> kCloseVerbs{"close", "shut"};
const QSet<QString> kTabNouns{"tab", "tabs"};

const PhraseList kAudioCallVeto{"audio call", "facetime audio"};
const PhraseList kVideoCallVeto{"video call", "facetime video"};
const PhraseList kVideoCall{"video call", "facetime video", "facetime "};
const PhraseList kAudioCall{"call ", "audio call", "facetime audio", "phone "};

const PhraseList kNote{"create note", "create a note", "make note", "make a note", "take a note",
                       "write note",  "save note",     "note down", "note that",   "write down"};

const QStringList kFileActions{"copy", "move", "rename", "new_folder"};
const PhraseList kCopyVerb{"copy "};
const PhraseList kMoveVerb{"move "};
const PhraseList kRenameVerb{"rename "};

const PhraseList kDownload{"open latest download", "open my latest download", "open last download",
                           "open newest download", "reveal latest download"};

const PhraseList kSetTimer{"set timer", "start timer", "timer for", "remind me in", "countdown"};
// "set a 5 minute timer", "start a timer".
const QSet<QString> kTimerVerbs{"set", "start", "make", "create", "put", "run"};
const PhraseList kCancelTimer{"cancel timer", "stop timer", "delete timer"};
const QSet<QString> kCancelVerbs{"cancel", "stop", "delete", "remove", "clear", "end"};
const QSet<QString> kTimerNouns{"timer", "timers"};

const PhraseList kDirections{"directions to", "navigate to", "route to"};
const PhraseList kMaps{"open maps", "show on maps", "find on maps", "map of"};

const PhraseList kWifiOn{"wifi on", "wi-fi on", "enable wifi", "enable wi-fi", "turn on wifi", "turn on wi-fi"};
const PhraseList kWifiOff{"wifi off", "wi-fi off", "disable wifi", "disable wi-fi", "turn off wifi", "turn off wi-fi"};

const PhraseList kShellVerbs{"run ", "execute ", "shell command", "command "};
const PhraseList kShortcut{"run shortcut", "start shortcut", "execute shortcut"};
const PhraseList kTrashVerbs{"trash ", "delete ", "move to trash", "remove file"};
const PhraseList kMessageVerbs{"send ", "message ", "text ", "imessage "};

bool playMedia(const Frame& f) {
    if (!f.semantic && !f.has(kPlayVerbs)) return false;
    return mediaQueryIsStrictlyBound(f.args, f.userIntent, f.semantic);
}

bool openApp(const Frame& f) {
    if (f.semantic) return f.nonBlank("name").has_value();
    return f.has(kOpenVerbs) && explicitAppEffectTargetIsBound(key("name"), f.args, f.folded, true);
}

bool manageWindow(const Frame& f) {
    const ActionWords* words = wordsFor(kWindowActions, actionOf(f));
    if (!words) return false;
    if (f.semantic) return true;
    if (f.has(words->veto)) return false;
    return f.has(words->phrases) && explicitAppEffectTargetIsBound(key("app"), f.args, f.folded, false);
}

bool appAction(const Frame& f) {
    const ActionWords* words = wordsFor(kAppActions, actionOf(f));
    if (!words) return false;
    if (f.semantic) return f.nonBlank("name").has_value();
    if (f.has(words->veto)) return false;
    return f.has(words->phrases) && explicitAppEffectTargetIsBound(key("name"), f.args, f.folded, true);
}

bool pressKeys(const Frame& f) {
    // A menu path was resolved from the screen, not from the user's words.
    if (f.strings(GateKeys::kMenuPath)) return f.semantic && f.isTrue(GateKeys::kComputerControl);
    const std::optional<QString> keys = f.string("keys");
    if (!keys) return false;
    const QString lowered = keys->toLower();
    if (lowered.trimmed().isEmpty()) return false;
    if (f.semantic) return true;
    QString chord = lowered;
    chord.replace(QLatin1String("command"), QLatin1String("cmd"));
    chord.replace(QLatin1String("control"), QLatin1String("ctrl"));
    const ActionWords* words = wordsFor(kKeyChords, chord);
    if (words && f.has(words->phrases)) return true;
    QStringList spoken{QLatin1String("press ") + lowered, QLatin1String("hit ") + lowered,
                       QLatin1String("keyboard shortcut ") + lowered};
    // The next key of a spoken sequence: "press ctrl+a then backspace".
    static const PhraseList kKeyVerbs{"press", "hit"};
    if (f.has(kKeyVerbs)) spoken << QLatin1String("then ") + lowered << QLatin1String("and ") + lowered;
    return f.has(PhraseList(spoken));
}

bool setClipboard(const Frame& f) {
    if (!f.semantic && !f.has(kClipboard)) return false;
    return strictlyBound(f, "text");
}

bool openFile(const Frame& f) {
    bool asked = false;
    if (f.isTrue("reveal")) {
        if (f.has(kReveal))
            asked = true;
        else if (f.has(kOpenVerb))
            asked = f.has(kInFinder) || f.semantic;
        else
            asked = f.semantic;
    } else {
        asked = f.has(kFileOpen) || f.semantic;
    }
    return asked && strictPathIsBound(key("path"), f.args, f.folded, true);
}

bool setVolume(const Frame& f) {
    if (const std::optional<bool> mute = f.boolean("mute")) return f.semantic || f.has(*mute ? kMute : kUnmute);
    const std::optional<qint64> level = f.integer("level");
    if (!level || *level < 0 || *level > 100) return false;
    if (f.semantic) return true;
    return f.has(kLevel) && intentContainsSpokenInteger(*level, f.words);
}

// "stop", "stop the music", "stop playing that": a stop that names nothing but what plays.
// "stop codex" or "stop the timer" stops something else.
bool stopsPlayback(const Frame& f) {
    static const QSet<QString> playing{"the",     "my",     "this",  "that",    "it",      "music",  "song",
                                       "songs",   "track",  "audio", "sound",   "video",   "player", "playback",
                                       "playing", "please", "now",   "spotify", "podcast", "radio"};
    const qsizetype at = f.words.indexOf(QStringLiteral("stop"));
    if (at < 0) return false;
    for (qsizetype next = at + 1; next < f.words.size(); ++next)
        if (!playing.contains(f.words.at(next))) return false;
    return true;
}

bool mediaControl(const Frame& f) {
    const QString service = f.lowered("service", QStringLiteral("auto"));
    const ActionWords* words = wordsFor(kMediaActions, actionOf(f));
    if (!words) return false;
    if (f.semantic) return true;
    if (!kMediaServices.contains(service)) return false;
    const bool spotify = f.holds("spotify");
    const bool appleMusic = f.holds("apple music");
    const bool youTube = f.holds("youtube") || f.holds("you tube");
    if (spotify && appleMusic) return false;
    if (youTube && service != u"now_playing") return false;
    if (spotify) {
        if (service != u"spotify") return false;
    } else if (appleMusic) {
        if (service != u"apple_music") return false;
    } else if (service != u"auto" && service != u"now_playing") {
        return false;
    }
    const QString action = actionOf(f);
    const bool stopped = (action == u"stop" || action == u"pause") && stopsPlayback(f);
    return !f.has(words->veto) && (f.has(words->phrases) || stopped);
}

bool systemControl(const Frame& f) {
    const QString action = actionOf(f);
    const ActionWords* words = wordsFor(kSystemActions, action);
    if (f.semantic) return words != nullptr;
    if (action == u"sleep_display")
        return explicitlyTargetsSystemDisplaySleep(f.userIntent) ||
               VoiceSessionDeactivationIntentPolicy::isExplicitStopCommand(f.userIntent);
    return words && f.has(words->phrases);
}

bool composeEmail(const Frame& f) {
    if (!f.semantic && !f.has(f.isTrue("send") ? kSendEmail : kComposeEmail)) return false;
    return f.bound({"to", "subject"}, 0.6) && strictlyBound(f, "body");
}

// A text the call carries only when given: then the user spoke it.
bool optionalTextIsBound(const Frame& f, const char* name) { return !f.nonBlank(key(name)) || strictlyBound(f, name); }

bool createReminder(const Frame& f) {
    if (!f.semantic && !f.has(kReminder) && !verbReachesObject(kReminderVerbs, kReminderNouns, f.words, 4))
        return false;
    if (!f.bound({"title"}, 0.65) || !optionalTextIsBound(f, "notes")) return false;
    return !f.args.contains(QLatin1String("due")) || spokenDate(f, "due");
}

// The first word of the request past the courtesy words: "please add", "could you put".
bool opensWith(const Frame& f, const QSet<QString>& verbs) {
    for (const QString& word : f.words) {
        if (kCourtesyWords.contains(word)) continue;
        return verbs.contains(word);
    }
    return false;
}

bool createCalendarEvent(const Frame& f) {
    if (!f.semantic && !f.has(kCalendar) && !verbReachesObject(kCalendarVerbs, kCalendarNouns, f.words, 8) &&
        !opensWith(f, kCalendarOpeners))
        return false;
    if (!f.bound({"title"}, 0.65) || !optionalTextIsBound(f, "location")) return false;
    const bool hasEnd = f.nonBlank(key("end")).has_value();
    // An all-day event is asked for in so many words, on the days the user named.
    if (f.isTrue("all_day")) return f.has(kAllDay) && spokenDay(f, "start") && (!hasEnd || spokenDay(f, "end"));
    if (!spokenDate(f, "start")) return false;
    return hasEnd ? spokenEnd(f) : calendarDurationIsBound(f.args, f.folded);
}

bool externalBrowser(const Frame& f) {
    if (!kOutsideBrowsers.contains(f.lowered("browser", QStringLiteral("auto")))) return false;
    const QString action = actionOf(f);
    if (f.semantic) {
        if (action == u"open_tab") return f.nonBlank("url").has_value();
        if (action == u"close_matching") return f.nonBlank("match").has_value();
        return false;
    }
    if (!externalBrowserTargetIsBound(f.args, f.folded)) return false;
    if (action == u"open_tab") {
        const bool asked = f.has(kTab) || (f.has(kOpenVerb) && f.has(kInBrowser));
        return asked && strictURLIsBound(key("url"), f.args, f.folded, true);
    }
    if (action == u"close_matching") {
        if (!f.has(kCloseTab) && !verbReachesObject(kCloseVerbs, kTabNouns, f.words, 4)) return false;
        return f.bound({"match"}, 0.7);
    }
    return false;
}

bool placeCall(const Frame& f) {
    const bool video = f.isTrue("video");
    // Words asking for the other kind of call refuse, unless a trusted plan settled it.
    if (f.has(video ? kAudioCallVeto : kVideoCallVeto)) {
        if (!f.semantic) return false;
    } else if (!f.semantic && !f.has(video ? kVideoCall : kAudioCall)) {
        return false;
    }
    return f.bound({"target"}, 0.8);
}

bool createNote(const Frame& f) {
    if (!f.semantic && !f.has(kNote)) return false;
    // A note of a title alone ("note that the build takes 16 minutes") holds the user's words.
    if (!f.nonBlank(key("body"))) return strictlyBound(f, "title");
    return f.bound({"title"}, 0.6) && strictlyBound(f, "body");
}

// The folder a "new_folder" path creates: its last component, a leading tilde read as home.
// Not cleaned: cleaned, "a/b/.." would read as "a", a folder this call does not create.
QString newFolderName(const QString& path) {
    QString expanded = path;
    if (expanded == u"~" || expanded.startsWith(QLatin1String("~/"))) expanded.replace(0, 1, QDir::homePath());
    while (expanded.size() > 1 && expanded.endsWith(u'/')) expanded.chop(1);
    if (expanded == u"/") return {};
    return expanded.section(u'/', -1);
}

bool fileManage(const Frame& f) {
    const QString action = actionOf(f);
    if (!kFileActions.contains(action)) return false;
    if (action == u"new_folder") {
        const QString folder = newFolderName(f.string("path").value_or(QString()));
        if (f.semantic) return true;
        if (folder.isEmpty()) return false;
        return contains(f.words, normalizedWords(folder));
    }
    const bool verbSpoken = action == u"copy"   ? f.has(kCopyVerb)
                            : action == u"move" ? f.has(kMoveVerb)
                                                : f.has(kRenameVerb);
    if (!verbSpoken && !f.semantic) return false;
    return strictPathIsBound(key("path"), f.args, f.folded, true) &&
           strictPathIsBound(key("destination"), f.args, f.folded, false);
}

bool latestDownload(const Frame& f) {
    if (!f.isTrue("open")) return false;
    return f.semantic || f.has(kDownload);
}

// Every JSON number is read as a double, whole or not: as a word, 10 would also be found in
// "10.5 minutes".
bool minutesSpoken(const Frame& f) {
    const std::optional<double> minutes = f.number("minutes");
    if (!minutes) return false;
    return intentContainsExactNumber(*minutes, f.folded) || spokenDurationsInMinutes(f.folded).contains(*minutes);
}

bool timer(const Frame& f) {
    const QString action = actionOf(f);
    if (action == u"set") {
        if (!minutesSpoken(f)) return false;
        if (!f.semantic && !f.has(kSetTimer) && !verbReachesObject(kTimerVerbs, kTimerNouns, f.words, 4)) return false;
    } else if (action == u"cancel") {
        if (!f.semantic && !f.has(kCancelTimer) && !verbReachesObject(kCancelVerbs, kTimerNouns, f.words, 4))
            return false;
    } else {
        return false;
    }
    return targetIsBound(key("label"), f.args, f.folded, 0.7, false);
}

bool openMaps(const Frame& f) {
    const PhraseList* asked = &kDirections;
    if (!f.isTrue("directions")) {
        // Directions asked for, but a plain map proposed.
        if (f.has(kDirections)) {
            if (!f.semantic) return false;
            asked = nullptr;
        } else {
            asked = &kMaps;
        }
    }
    if (asked && !f.semantic && !f.has(*asked)) return false;
    return f.bound({"query"}, 0.65);
}

bool setWifi(const Frame& f) {
    const std::optional<bool> on = f.boolean("on");
    if (!on) return false;
    return f.semantic || f.has(*on ? kWifiOn : kWifiOff);
}

bool runShell(const Frame& f) {
    if (!f.semantic) {
        // A command read off the screen was never spoken, however well it matches.
        if (f.bindings.screen.commandAuthority) return false;
        return f.has(kShellVerbs) && spokenShellCommandIsBound(f.args, f.userIntent);
    }
    const std::optional<QString> command = f.string("command");
    return command && ScreenGroundedDeliveryPolicy::commandFitsExactConfirmation(command) &&
           TerminalPromptInputPolicy::normalizedForDelivery(*command).has_value();
}

bool runShortcut(const Frame& f) {
    if (!f.semantic && !f.has(kShortcut)) return false;
    return strictlyBound(f, "name");
}

bool trashFile(const Frame& f) {
    if (!f.semantic && !f.has(kTrashVerbs)) return false;
    return strictPathIsBound(key("path"), f.args, f.folded, true);
}

bool sendMessage(const Frame& f) {
    if (!f.semantic && !f.has(kMessageVerbs)) return false;
    return strictlyBound(f, "recipient") && strictlyBound(f, "text");
}

// The call's texts and the words with every number in digits: "sixteen" said is the "16" a
// call writes, and the other way round.
struct InDigits {
    QJsonObject args;
    QString intent;
    QString folded;
    QStringList words;
};

InDigits inDigits(const Frame& f) {
    InDigits view{
        .args = f.args, .intent = numbersInDigits(f.userIntent.toLower()), .folded = numbersInDigits(f.folded)};
    view.words = normalizedWords(view.folded);
    for (auto it = view.args.begin(); it != view.args.end(); ++it)
        if (it->isString()) *it = numbersInDigits(it->toString().toLower());
    return view;
}

// The rule, read as the words were heard and again with their numbers in digits.
Rule eitherWay(bool (*rule)(const Frame&)) {
    return [rule](const Frame& f) {
        if (rule(f)) return true;
        const InDigits view = inDigits(f);
        const Frame digits{.tool = f.tool,
                           .args = view.args,
                           .bindings = f.bindings,
                           .userIntent = view.intent,
                           .recentUserIntents = f.recentUserIntents,
                           .sensitiveAccess = f.sensitiveAccess,
                           .semantic = f.semantic,
                           .now = f.now,
                           .folded = view.folded,
                           .words = view.words};
        return rule(digits);
    };
}

}  // namespace systemRules
}  // namespace

QList<RuleRow> systemEffectRules() {
    using namespace systemRules;
    return {
        {{ToolName::playMedia, ToolName::playOnSpotify}, playMedia},
        {{ToolName::openApp}, openApp},
        {{ToolName::manageWindow}, manageWindow},
        {{ToolName::appAction}, appAction},
        {{ToolName::pressKeys}, pressKeys},
        {{ToolName::setClipboard}, setClipboard},
        {{ToolName::openFile}, openFile},
        {{ToolName::setVolume}, setVolume},
        {{ToolName::mediaControl}, mediaControl},
        {{ToolName::systemControl}, systemControl},
        {{ToolName::composeEmail}, composeEmail},
        {{ToolName::createReminder}, eitherWay(createReminder)},
        {{ToolName::createCalendarEvent}, eitherWay(createCalendarEvent)},
        {{ToolName::externalBrowser}, externalBrowser},
        {{ToolName::placeCall}, placeCall},
        {{ToolName::createNote}, eitherWay(createNote)},
        {{ToolName::fileManage}, fileManage},
        {{ToolName::latestDownload}, latestDownload},
        {{ToolName::timer}, eitherWay(timer)},
        {{ToolName::openMaps}, openMaps},
        {{ToolName::setWifi}, setWifi},
        {{ToolName::runShell}, runShell},
        {{ToolName::runShortcut}, runShortcut},
        {{ToolName::trashFile}, trashFile},
        {{ToolName::sendImessage}, sendMessage},
    };
}

}  // namespace qm::IntentAuthority::effect
