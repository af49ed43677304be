#pragma once

#include <QDir>
#include <QProcessEnvironment>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/SystemClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasToolbarModel.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Hud/VoiceHudViewModel.h"
#include "UI/Window/Env.h"
#include "UI/Window/RootViewModel.h"
#include "UI/Window/ToastListModel.h"
#include "UI/Window/WallpaperModel.h"
#include "UI/Window/WindowSceneSetup.h"

namespace qm::bench {

// The real stores and view models the application's screens read through `Env`, in a
// temporary folder on the system clock, installed in their own QML engine. The wallpaper
// is the default one, the aurora; it moves only once a view hands it its window.
struct CanvasScreenStores {
    QTemporaryDir home;
    SystemClock clock;
    AppState state;
    ErrorCenter errors{clock};
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{home.filePath(QStringLiteral("support")), home.path(), clock};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
    RootViewModel root{state, errors};
    ToastListModel toasts{errors};
    CanvasViewModel canvasModel{canvas};
    CanvasToolbarModel toolbar{canvas, errors, &state, nullptr, nullptr, {}};
    InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    WallpaperModel wallpaper{settings, clock, &canvasModel};
    // The voice pill over a voice session that is on whenever the state's voice phase is live.
    VoiceHudViewModel hud{state,
                          clock,
                          &settings,
                          &workspaces,
                          nullptr,
                          VoiceHudViewModel::Voice{.isActive = [this] { return state.voicePhase().isLive(); },
                                                   .isTextOnlySession = [] { return false; }},
                          [](const QString&) {}};
    Env env{clock, Env::Models{.root = &root,
                               .toasts = &toasts,
                               .canvas = &canvasModel,
                               .toolbar = &toolbar,
                               .hud = &hud,
                               .wallpaper = &wallpaper}};
    QQmlEngine engine;

    CanvasScreenStores() { Env::install(engine, env); }

    // A login shell that reads no startup file of the user's: the temporary home, on the
    // system's own programs only.
    QProcessEnvironment quietShellEnvironment() const {
        const QString zdotdir = QDir(home.path()).filePath(QStringLiteral("zdotdir"));
        QDir().mkpath(zdotdir);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("ZDOTDIR"), zdotdir);
        return environment;
    }

    // Shell cards start a quiet login shell (see quietShellEnvironment).
    void useQuietShells() {
        TerminalSession::Services sessionServices = terminals.sessionServices();
        sessionServices.environment = quietShellEnvironment();
        sessionServices.homeDirectory = home.path();
        sessionServices.temporaryDirectory = home.path();
        terminals.setSessionServices(std::move(sessionServices));
        terminals.setHomeDirectory(home.path());
    }

    // The canvas screen filling `window` at 1600×1000; null when it cannot be built.
    // The window is left for the caller to show.
    QQuickItem* placeCanvasScreen(QQuickWindow& window) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quillmere/UI/CanvasScreen.qml")));
        auto* screen = qobject_cast<QQuickItem*>(component.create());
        if (!screen) return nullptr;
        window.resize(1600, 1000);
        WindowSceneSetup::prepare(window);
        screen->setParentItem(window.contentItem());
        screen->setSize(QSizeF(1600, 1000));
        return screen;
    }
};

}  // namespace qm::bench
