#pragma once

#include <chrono>
#include <optional>

#include <QString>
#include <QStringList>

// How an AT-SPI object reads as an accessibility element: its role string, title,
// secrecy, visibility and press action, from what the bus said about it. Role and
// state numbers are AT-SPI's (atspi-constants.h). Pure; any thread.
namespace qm::AtSpiElementPolicy {

namespace Role {
inline constexpr uint checkBox = 7, checkMenuItem = 8, comboBox = 11, dialog = 16, filler = 20, frame = 23, image = 27,
                      label = 29, list = 31, listItem = 32, menu = 33, menuBar = 34, menuItem = 35, pageTabList = 38,
                      panel = 39, passwordText = 40, popupMenu = 41, pushButton = 43, radioButton = 44,
                      radioMenuItem = 45, scrollPane = 49, slider = 51, spinButton = 52, table = 55, tableCell = 56,
                      text = 61, toggleButton = 62, toolBar = 63, tree = 65, treeTable = 66, viewport = 68, window = 69,
                      application = 75, entry = 79, link = 88, tableRow = 90, treeItem = 91, listBox = 98,
                      grouping = 99, static_ = 116, pushButtonMenu = 129;
}

namespace State {
inline constexpr int active = 1, editable = 7, enabled = 8, focused = 12, iconified = 15, multiLine = 17,
                     sensitive = 24, showing = 25, visible = 30;
}

// The 64 state bits GetState answers as two 32-bit words.
class States {
public:
    States() = default;
    explicit States(const QList<uint>& words);
    bool has(int state) const { return state >= 0 && state < 64 && (m_bits >> state) & 1U; }

private:
    quint64 m_bits = 0;
};

// What the role decision needs besides the role: whether a combo box holds an
// editable text (else it is a pop-up button), whether a text keeps line breaks (a
// text area), and whether the object sits directly under a menu bar.
struct RoleContext {
    uint role = 0;
    bool hasEditableText = false;
    bool multiLine = false;
    bool underMenuBar = false;
};

// The role string the rest of the system uses ("AXButton"); "AXUnknown" for the rest.
QString macRole(const RoleContext& context);
bool isWindow(uint role);
// A password text is secure whatever the toolkit says of its states.
bool isSecure(uint role);
bool isEnabled(const States& states);
// `toolkitReportsShowing` false for a toolkit that never sets SHOWING below its
// windows (GTK 4): there only VISIBLE says anything.
bool isHidden(const States& states, bool toolkitReportsShowing);
bool reportsShowing(const QString& toolkitName, const QString& toolkitVersion);
// GTK 4 knows no screen coordinates: its extents are relative to its window.
bool reportsScreenCoordinates(const QString& toolkitName, const QString& toolkitVersion);

// The title from the accessible name and, when the object has exactly one label
// child, that label's text: GTK 4 names a button "<label> <label>" and an unnamed
// widget by its class ("GtkButton"), neither of which is a title.
QString title(const QString& name, const std::optional<QString>& singleLabelText);

// The index of the action a press runs: click, press, activate or toggle.
std::optional<int> pressActionIndex(const QStringList& actionNames);

// GTK runs a button's click only after showing it pressed for a while (250 ms) when
// the button is activated other than by the pointer, as an accessible press does.
inline constexpr std::chrono::milliseconds gtkButtonActivation{250};
bool delaysButtonClicks(const QString& toolkitName);
// The roles of GTK's buttons, which click that long after their activation.
bool clicksAfterActivation(uint role);

// AT-SPI counts text offsets in characters, and GTK does; Qt counts UTF-16 units,
// as the element's caret does.
bool countsUtf16Offsets(const QString& toolkitName);
int utf16Offset(const QString& text, int characterOffset);

}  // namespace qm::AtSpiElementPolicy
