#include "Platform/Linux/AtSpiElementPolicy.h"

#include <QRegularExpression>

namespace qm::AtSpiElementPolicy {

namespace {

struct RoleRow {
    uint role;
    const char* macRole;
};

// Every role not here is "AXUnknown". Menus and combo boxes depend on where they sit
// and what they hold, so macRole decides them before this table.
constexpr RoleRow kRoles[] = {
    {Role::pushButton, "AXButton"},
    {Role::toggleButton, "AXButton"},
    {Role::text, "AXTextField"},
    {Role::entry, "AXTextField"},
    {Role::passwordText, "AXTextField"},
    {Role::checkBox, "AXCheckBox"},
    {Role::radioButton, "AXRadioButton"},
    {Role::link, "AXLink"},
    {Role::pushButtonMenu, "AXMenuButton"},
    {Role::menuBar, "AXMenuBar"},
    {Role::menuItem, "AXMenuItem"},
    {Role::checkMenuItem, "AXMenuItem"},
    {Role::radioMenuItem, "AXMenuItem"},
    {Role::menu, "AXMenu"},
    {Role::popupMenu, "AXMenu"},
    {Role::pageTabList, "AXTabGroup"},
    {Role::slider, "AXSlider"},
    {Role::tableRow, "AXRow"},
    {Role::listItem, "AXRow"},
    {Role::treeItem, "AXRow"},
    {Role::tableCell, "AXCell"},
    {Role::spinButton, "AXIncrementor"},
    {Role::label, "AXStaticText"},
    {Role::static_, "AXStaticText"},
    {Role::frame, "AXWindow"},
    {Role::window, "AXWindow"},
    {Role::dialog, "AXWindow"},
    {Role::panel, "AXGroup"},
    {Role::filler, "AXGroup"},
    {Role::grouping, "AXGroup"},
    {Role::image, "AXImage"},
    {Role::table, "AXTable"},
    {Role::treeTable, "AXTable"},
    {Role::list, "AXList"},
    {Role::listBox, "AXList"},
    {Role::tree, "AXList"},
    {Role::scrollPane, "AXScrollArea"},
    {Role::viewport, "AXScrollArea"},
    {Role::toolBar, "AXToolbar"},
};

bool isGtk4(const QString& toolkitName, const QString& toolkitVersion) {
    return toolkitName.compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0 &&
           toolkitVersion.startsWith(QLatin1String("4."));
}

}  // namespace

States::States(const QList<uint>& words) {
    for (qsizetype i = 0; i < std::min<qsizetype>(words.size(), 2); ++i) m_bits |= quint64(words[i]) << (32 * i);
}

QString macRole(const RoleContext& context) {
    // A menu opened from the menu bar is that bar's item, whatever the toolkit calls it.
    if (context.underMenuBar && (context.role == Role::menu || context.role == Role::menuItem))
        return QStringLiteral("AXMenuBarItem");
    if (context.role == Role::comboBox)
        return context.hasEditableText ? QStringLiteral("AXComboBox") : QStringLiteral("AXPopUpButton");
    if (context.multiLine && (context.role == Role::text || context.role == Role::entry))
        return QStringLiteral("AXTextArea");
    for (const RoleRow& row : kRoles)
        if (row.role == context.role) return QString::fromLatin1(row.macRole);
    return QStringLiteral("AXUnknown");
}

bool isWindow(uint role) { return role == Role::frame || role == Role::window || role == Role::dialog; }

bool isSecure(uint role) { return role == Role::passwordText; }

bool isEnabled(const States& states) { return states.has(State::enabled) || states.has(State::sensitive); }

bool isHidden(const States& states, bool toolkitReportsShowing) {
    return !states.has(State::visible) || (toolkitReportsShowing && !states.has(State::showing));
}

bool reportsShowing(const QString& toolkitName, const QString& toolkitVersion) {
    return !isGtk4(toolkitName, toolkitVersion);
}

bool reportsScreenCoordinates(const QString& toolkitName, const QString& toolkitVersion) {
    return !isGtk4(toolkitName, toolkitVersion);
}

QString title(const QString& name, const std::optional<QString>& singleLabelText) {
    static const QRegularExpression gtkClass(QStringLiteral("^Gtk[A-Z]\\w*$"));
    if (singleLabelText && !singleLabelText->isEmpty() && !gtkClass.match(*singleLabelText).hasMatch())
        return *singleLabelText;
    if (gtkClass.match(name).hasMatch()) return {};
    return name;
}

std::optional<int> pressActionIndex(const QStringList& actionNames) {
    static const QStringList presses{QStringLiteral("click"), QStringLiteral("press"), QStringLiteral("activate"),
                                     QStringLiteral("toggle")};
    for (qsizetype i = 0; i < actionNames.size(); ++i)
        if (presses.contains(actionNames[i].trimmed(), Qt::CaseInsensitive)) return int(i);
    return std::nullopt;
}

bool delaysButtonClicks(const QString& toolkitName) {
    return toolkitName.compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0;
}

bool clicksAfterActivation(uint role) { return role == Role::pushButton || role == Role::toggleButton; }

bool countsUtf16Offsets(const QString& toolkitName) {
    return toolkitName.compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0;
}

int utf16Offset(const QString& text, int characterOffset) {
    if (characterOffset <= 0) return 0;
    qsizetype index = 0;
    for (int counted = 0; counted < characterOffset && index < text.size(); ++counted)
        index += (text[index].isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate()) ? 2 : 1;
    return int(index);
}

}  // namespace qm::AtSpiElementPolicy
