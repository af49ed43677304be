// Saving a canvas of 100 cards: 60 agent cards with chat continuity, 20 browser cards
// and 20 annotated image cards, encoded and written privately (atomic replace with
// fsync). The canvas file lives under the working directory, on the disk the
// application would use.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalManager.h"

using namespace qm;

namespace {

AnnotationStroke freehand(int points) {
    AnnotationStroke stroke{QUuid::createUuid(), AnnotationStroke::Kind::freehand, {}, 2, std::nullopt, std::nullopt};
    for (int i = 0; i < points; ++i) stroke.points.append(QPointF(i * 3.5, i * 1.25));
    return stroke;
}

AgentChatContinuity continuity(int n) {
    AgentChatContinuity value;
    value.conversationID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    value.draft = QStringLiteral("Refactor the parser in module %1 and keep the tests green").arg(n);
    value.draftIdentity = QUuid::createUuid().toString(QUuid::WithoutBraces);
    value.queue.waiting.append({QUuid::createUuid().toString(QUuid::WithoutBraces),
                                QStringLiteral("then run the whole suite"),
                                {},
                                QDateTime::currentDateTimeUtc(),
                                value.queue.contextID,
                                false});
    return value;
}

// Fills `store` with the 100 cards; false when a card could not be made.
bool addHundredCards(CanvasStore& store, TerminalManager& terminals, const QString& agentProgram,
                     const QString& imagePath) {
    for (int i = 0; i < 60; ++i) {
        const auto card = store.addPreparedTerminal(AgentKind::claude, agentProgram, std::nullopt, std::nullopt, {},
                                                    std::nullopt, TerminalPresentationMode::tui);
        if (!card) return false;
        terminals.session(card->id)->setChatContinuity(continuity(i));
    }
    for (int i = 0; i < 20; ++i) store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/page/%1").arg(i)));
    for (int i = 0; i < 20; ++i) {
        const auto card = store.addImage(imagePath, QStringLiteral("Screenshot %1").arg(i), QPointF(i * 10, 0));
        if (!card) return false;
        std::get<ImageNodeContent>(card->content).model->setStrokes({freehand(40), freehand(40)});
    }
    return true;
}

void saveHundredCards(benchmark::State& state) {
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/canvas-save-XXXXXX"));
    const QString project = folder.filePath(QStringLiteral("project"));
    QDir().mkpath(project);
    const QString imagePath = folder.filePath(QStringLiteral("shot.png"));
    QImage(64, 48, QImage::Format_RGB32).save(imagePath, "PNG");
    const QString agentProgram = folder.filePath(QStringLiteral("agent"));
    QFile program(agentProgram);
    program.open(QIODevice::WriteOnly);
    program.write("#!/bin/sh\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ManualClock clock;
    TerminalManager terminals(clock);
    WorkspaceStore workspaces(folder.path(), folder.path(), clock);
    const auto workspace = workspaces.create(project);
    if (!workspace || !workspaces.activate(workspace->id)) {
        state.SkipWithError("workspace not made");
        return;
    }
    const QUuid workspaceID = workspace->id;
    AgentChatManager chats;
    CanvasStore store(terminals, workspaces, chats, clock);

    if (!addHundredCards(store, terminals, agentProgram, imagePath)) {
        state.SkipWithError("a card was not added");
        return;
    }

    if (state.range(0) == 0) {
        // Building and encoding the record only, without the write.
        for (auto _ : state) benchmark::DoNotOptimize(CanvasFileCodec::encode(store.persistence().storedLayout()));
        terminals.terminateAll();
        return;
    }
    for (auto _ : state) store.persist();
    state.counters["bytes"] = static_cast<double>(QFileInfo(workspaces.canvasFilePath(workspaceID)).size());
    terminals.terminateAll();
}

}  // namespace

// 1: the whole save; 0: the record and its encoding without the write.
BENCHMARK(saveHundredCards)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
