#include "DispatchAuthority/ComputerControl/ComputerUseAppPlaybook.h"

#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"

namespace qm::ComputerUseAppPlaybook {

const QHash<QString, QString>& guides() {
    static const QHash<QString, QString> table{
        {"com.tinyspeck.slackmacgap",
         "Slack: workspaces are icons in the far-left column, and the window title names the current one; switch "
         "workspace before opening a channel in it. Channels and direct messages are rows in the left sidebar; open "
         "the row before writing. The message box is labelled with the open channel or person. A channel not in the "
         "sidebar is found with the search field at the top. Threads open in a side panel."},
        {"com.hnc.discord",
         "Discord: servers are icons in the far-left column, their channels are in the next column, and direct "
         "messages are under the Direct Messages icon at the top. The message box is labelled with the open channel."},
        {"net.whatsapp.whatsapp",
         "WhatsApp: chats are rows in the left list; the search field above it finds a chat. The message box at the "
         "bottom belongs to the open chat."},
        {"ru.keepcoder.telegram",
         "Telegram: chats are rows in the left list with a search field above them. The message box at the bottom "
         "belongs to the open chat."},
        {"com.microsoft.teams2",
         "Teams: Chat, Teams and Calendar are in the left rail; open a chat or channel before writing. Another "
         "organization is chosen from the account menu at the top right. The message box belongs to the open "
         "conversation."},
        {"com.spotify.client",
         "Spotify: Home and Search are in the left navigation; search results group songs, artists, albums and "
         "playlists; a row's Play button starts it. Playback controls are in the bar at the bottom."},
        {"com.apple.music",
         "Music: the sidebar lists Search, Library sections and playlists; a result's Play button starts it. Playback "
         "controls are at the top of the window."},
        {"com.apple.notes",
         "Notes: folders are on the left, the notes list is in the middle and the open note is on the right. The New "
         "Note button is in the toolbar."},
        {"com.apple.mail",
         "Mail: mailboxes are in the sidebar, messages in the list, and the selected message on the right. New "
         "Message and Reply are toolbar buttons."},
        {"com.apple.mobilesms",
         "Messages: conversations are rows in the left list with a search field above them; the message field at the "
         "bottom belongs to the open conversation."},
        {"com.apple.calculator",
         "Calculator: press digit and operator buttons in order and then Equals; All Clear resets the display. Switch "
         "Basic, Scientific or Programmer with the menu action on the View menu, not the Mode button."},
        {"org.gnome.calculator",
         "Calculator: press digit and operator buttons in order and then the equals button (=). It has no All Clear "
         "button: the Escape key clears the display, Backspace removes the last digit. Basic, Advanced, Financial and "
         "Programming modes are in the main menu."},
        {"com.apple.systempreferences",
         "Settings: panes are listed in the sidebar and the search field at the top of the sidebar finds a "
         "setting. The selected pane's controls are on the right."},
        {"com.apple.finder",
         "Files: locations are in the sidebar, files in the main area, and view and search controls in the toolbar."},
        {"com.apple.ical",
         "Calendar: Day, Week, Month and Year buttons switch the view; arrows move between dates and Today returns to "
         "today."},
        {"com.apple.reminders",
         "Reminders: lists are in the sidebar and the open list's reminders are on the right; the add button creates "
         "a reminder."},
        {"notion.id",
         "Notion: pages are in the left sidebar with Search at its top; the open page's content is on the right."},
        {"com.linear",
         "Linear: views such as Inbox, My Issues and teams are in the left sidebar; the open view's issues are in the "
         "main list."},
        {"us.zoom.xos",
         "Zoom: Home, Meetings and Team Chat are tabs at the top; meeting controls appear along the bottom of a "
         "meeting window."},
    };
    return table;
}

const QSet<QString>& browsers() {
    static const QSet<QString> identifiers{"com.apple.safari",    "com.google.chrome", "company.thebrowser.browser",
                                           "org.mozilla.firefox", "com.brave.browser", "com.microsoft.edgemac"};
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
    // The desktop's other calculators read as the one the hints name.
    if (KeypadSequencePolicy::isCalculatorApplication(key))
        return guides().value(QStringLiteral("com.apple.calculator"));
    if (browsers().contains(key)) return browserGuide();
    return std::nullopt;
}

}  // namespace qm::ComputerUseAppPlaybook
