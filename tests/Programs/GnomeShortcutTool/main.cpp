// Puts a GNOME custom shortcut in the desktop's list, takes it out or shows it, through the
// application's own GnomeCustomShortcut, in whatever session its environment names. A test
// runs it as a program of that session: GLib keeps the first settings backend and bus a
// process meets, and ends the process once that bus closes.
// Usage: gnome-shortcut-tool ID install NAME COMMAND BINDING | ID remove | ID show
// "show" prints name, command and binding on three lines, or nothing. Exit status 0 when
// it did so, 1 when GNOME's settings refused, 2 on a wrong usage.
#include <cstdio>

#include <QCoreApplication>
#include <QStringList>

#include "Platform/Linux/GnomeCustomShortcut.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 2) return 2;
    qm::GnomeCustomShortcut shortcut(arguments[0]);
    const QString& action = arguments[1];
    if (action == u"install" && arguments.size() == 5)
        return shortcut.install({arguments[2], arguments[3], arguments[4]}) ? 0 : 1;
    if (action == u"remove" && arguments.size() == 2) return shortcut.remove() ? 0 : 1;
    if (action == u"show" && arguments.size() == 2) {
        if (const auto installed = shortcut.installed())
            std::printf("%s\n%s\n%s\n", qPrintable(installed->name), qPrintable(installed->command),
                        qPrintable(installed->binding));
        return 0;
    }
    return 2;
}
