#include "DispatchAuthority/ComputerControl/ComputerUseAppPlaybook.h"

#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"

namespace qm::ComputerUseAppPlaybook {

namespace {

// The calculators other than GNOME's.
const QString& calculatorGuide() {
    static const QString text = QStringLiteral(
        "Calculator: press digit and operator buttons in order and then Equals; All Clear resets the display. Switch "
        "Basic, Scientific or Programmer with the menu action on the View menu, not the Mode button.");
    return text;
}

}  // namespace

const QHash<QString, QString>& guides() {
    static const QHash<QString, QString> table{
        {"com.spotify.client",
         "Spotify: Home and Search are in the left navigation; search results group songs, artists, albums and "
         "playlists; a row's Play button starts it. Playback controls are in the bar at the bottom."},
        {"org.gnome.calculator",
         "Calculator: press digit and operator buttons in order and then the equals button (=). It has no All Clear "
         "button: the Escape key clears the display, Backspace removes the last digit. Basic, Advanced, Financial and "
         "Programming modes are in the main menu."},
    };
    return table;
}

const QSet<QString>& browsers() {
    // The desktop entries Debian's packages and the vendors' own install, and the Flatpak ids.
    static const QSet<QString> identifiers{"firefox-esr",
                                           "firefox",
                                           "chromium",
                                           "google-chrome",
                                           "brave-browser",
                                           "com.google.chrome",
                                           "org.mozilla.firefox",
                                           "org.chromium.chromium",
                                           "com.brave.browser"};
    return identifiers;
}

const QString& browserGuide() {
    static const QString text = QStringLiteral(
        "Browser: the address bar opens a URL or search; tabs are in the tab strip; the page's own links and buttons "
        "are in the web content area.");
    return text;
}

std::optional<QString> guide(const QString& appId) {
    const QString key = appId.toLower();
    if (const auto found = guides().constFind(key); found != guides().constEnd()) return *found;
    // The desktop's other calculators share one hint.
    if (KeypadSequencePolicy::isCalculatorApplication(key)) return calculatorGuide();
    if (browsers().contains(key)) return browserGuide();
    return std::nullopt;
}

}  // namespace qm::ComputerUseAppPlaybook
