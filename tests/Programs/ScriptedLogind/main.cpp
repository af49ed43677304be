// logind's inhibitor locks on the system bus that DBUS_SYSTEM_BUS_ADDRESS names: a test
// starts it on its private system bus and asks ListInhibitors what the application holds.
// Prints "ready" once it serves.
#include <cstdio>

#include <QCoreApplication>

#include "Programs/Support/ScriptedLogind.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "scripted-logind: no system bus\n");
        return 2;
    }
    qm::test::ScriptedLogind logind(bus);
    if (!logind.start()) {
        std::fprintf(stderr, "scripted-logind: the name was not taken\n");
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
