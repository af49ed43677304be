// Adds browser cards to a canvas in bursts until killed, each burst in one turn of the
// event loop, printing a line to stdout as a burst begins and once its save is written:
//   "burst <n>" / "saved <n>"
// Card j of burst n opens https://burst.invalid/<n>/<j>.
// Usage: CanvasBurstWriter <support folder> <home folder> <cards per burst>

#include <cstdio>

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Terminal/Sessions/TerminalManager.h"

using namespace qm;

namespace {

// Straight to the descriptor: nothing may sit in a buffer when the kill comes.
void report(const QByteArray& line) {
    const QByteArray bytes = line + '\n';
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) std::_Exit(4);
        done += n;
    }
}

struct Writer {
    CanvasStore& store;
    int cardsPerBurst;
    int burst = 0;

    void next() {
        // The burst before is saved once its turn has ended.
        if (store.persistence().hasWaitingSave()) {
            QTimer::singleShot(0, [this] { next(); });
            return;
        }
        if (burst > 0) report("saved " + QByteArray::number(burst - 1));
        report("burst " + QByteArray::number(burst));
        for (int j = 0; j < cardsPerBurst; ++j)
            store.addBrowserCommitted(QUrl(QStringLiteral("https://burst.invalid/%1/%2").arg(burst).arg(j)));
        ++burst;
        QTimer::singleShot(0, [this] { next(); });
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: CanvasBurstWriter <support folder> <home folder> <cards per burst>\n");
        return 2;
    }
    SystemClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
    Writer writer{store, QByteArray(argv[3]).toInt()};
    QTimer::singleShot(0, [&writer] { writer.next(); });
    return app.exec();
}
