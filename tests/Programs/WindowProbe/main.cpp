// Opens the real main window under the offscreen platform, walks through the steps
// given on the command line and prints what it saw as one JSON document. The App
// tests run it as a child: their own process has no GUI application.
//
//   window-probe <home> [step...]
//     phase=ready|onboarding   set the application phase
//     geometry=x,y,w,h         move and resize the window
//     trigger=<text>           trigger the menu action with that text
//     keys=<sequence>          type a key sequence into the window ("Ctrl+Shift+A")
//     toast=<title>            post a warning toast with that title and an action
//     close                    close the window and wait for the application to quit
//
// Defaults live in <home>/defaults.ini, so a second run sees what the first saved.

#include <cstdio>
#include <memory>

#include <QColor>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include "App/AppDelegate.h"
#include "App/AppServices.h"
#include "App/ApplicationIdentity.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "UI/Window/WindowFrameAutosave.h"

using namespace qm;

namespace {

QJsonArray rectArray(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

QList<QObject*> menuActions(QQuickWindow& window, QJsonArray* description) {
    QList<QObject*> actions;
    auto* bar = window.property("menuBar").value<QObject*>();
    if (!bar) return actions;
    const int menuCount = bar->property("count").toInt();
    for (int m = 0; m < menuCount; ++m) {
        QObject* menu = nullptr;
        // The menu type is private to Qt; a pointer of any object type reads it.
        QMetaObject::invokeMethod(bar, "menuAt", QGenericReturnArgument("QQuickMenu*", &menu), Q_ARG(int, m));
        if (!menu) continue;
        QJsonArray items;
        const int itemCount = menu->property("count").toInt();
        for (int i = 0; i < itemCount; ++i) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
            if (!item) continue;
            if (item->inherits("QQuickMenuSeparator")) {
                items.append(QJsonObject{{"separator", true}});
                continue;
            }
            auto* action = item->property("action").value<QObject*>();
            if (!action) continue;
            actions.append(action);
            const QVariant shortcut = action->property("shortcut");
            const QKeySequence sequence = shortcut.metaType() == QMetaType::fromType<QKeySequence>()
                                              ? shortcut.value<QKeySequence>()
                                              : QKeySequence(shortcut.toString());
            items.append(QJsonObject{{"text", action->property("text").toString()},
                                     {"shortcut", sequence.toString(QKeySequence::PortableText)}});
        }
        if (description)
            description->append(QJsonObject{{"title", menu->property("title").toString()}, {"items", items}});
    }
    return actions;
}

void collectTexts(QQuickItem* item, QJsonArray& out) {
    if (!item || !item->isVisible()) return;
    if (item->inherits("QQuickText")) {
        // Text.PlainText is 0.
        out.append(QJsonObject{{"text", item->property("text").toString()},
                               {"plain", item->property("textFormat").toInt() == 0}});
    }
    for (QQuickItem* child : item->childItems()) collectTexts(child, out);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ApplicationIdentity::apply();
    const QStringList args = QGuiApplication::arguments().mid(1);
    if (args.isEmpty()) return 64;
    const QString home = args.first();

    auto defaults = std::make_shared<QSettingsUserDefaults>(home + QStringLiteral("/defaults.ini"));
    AppServices::Environment environment;
    environment.clock = &Clock::system();
    environment.supportDirectory = home + QStringLiteral("/Quillmere");
    environment.defaults = defaults;
    environment.secrets = std::make_shared<InMemorySecretStore>();
    environment.installCrashReporter = false;
    AppServices services(std::move(environment));
    AppDelegate delegate([&services]() -> AppServices& { return services; }, defaults);
    delegate.applicationDidFinishLaunching();
    // Remote control is one of the services that wait for the window's first frame.
    const bool servicesBeforeFirstFrame = services.hasRemoteControl();

    QQuickWindow* window = delegate.window();
    if (!window) return 2;
    if (!QTest::qWaitForWindowExposed(window) || !QTest::qWaitForWindowActive(window)) return 3;
    const bool servicesAfterFirstFrame = QTest::qWaitFor([&services] { return services.hasRemoteControl(); }, 10000);

    int inboxToggles = 0;
    QObject::connect(&services.agentAttention(), &AgentAttentionCenter::isInboxPresentedChanged,
                     [&inboxToggles] { ++inboxToggles; });

    QJsonObject out;
    out["launch"] = QJsonObject{
        {"geometry", rectArray(window->geometry())},
        {"minimumSize", QJsonArray{window->minimumSize().width(), window->minimumSize().height()}},
        {"title", window->title()},
        {"color", window->color().name()},
        {"visible", window->isVisible()},
        {"servicesBeforeFirstFrame", servicesBeforeFirstFrame},
        {"servicesAfterFirstFrame", servicesAfterFirstFrame},
    };
    QJsonArray menus;
    const QList<QObject*> actions = menuActions(*window, &menus);
    out["menus"] = menus;

    QJsonArray steps;
    bool quitAfterClose = false;
    for (const QString& step : args.mid(1)) {
        const QString name = step.section(QLatin1Char('='), 0, 0);
        const QString value = step.section(QLatin1Char('='), 1);
        if (name == QLatin1String("phase")) {
            services.state().setPhase(value == QLatin1String("ready") ? AppPhase::ready : AppPhase::onboarding);
        } else if (name == QLatin1String("geometry")) {
            const QStringList v = value.split(QLatin1Char(','));
            window->setGeometry(v.value(0).toInt(), v.value(1).toInt(), v.value(2).toInt(), v.value(3).toInt());
        } else if (name == QLatin1String("trigger")) {
            for (QObject* action : actions)
                if (action->property("text").toString() == value) QMetaObject::invokeMethod(action, "trigger");
        } else if (name == QLatin1String("keys")) {
            QTest::keySequence(window, QKeySequence(value));
        } else if (name == QLatin1String("toast")) {
            Toast toast;
            toast.style = ToastStyle::warning;
            toast.title = value;
            toast.message = QStringLiteral("<i>message</i>");
            toast.actionLabel = QStringLiteral("<b>Act</b>");
            toast.action = [] {};
            services.errors().post(std::move(toast), std::chrono::seconds(60));
        } else if (name == QLatin1String("close")) {
            QTimer::singleShot(0, window, &QWindow::close);
            QTimer::singleShot(10000, &app, [] { std::_Exit(4); });
            QGuiApplication::exec();
            quitAfterClose = true;
            delegate.applicationWillTerminate();
            break;
        }
        QCoreApplication::processEvents();
        // Rendering a frame runs the polish that lays out views (lists make their rows there).
        window->grabWindow();
        QJsonArray texts;
        collectTexts(window->contentItem(), texts);
        steps.append(QJsonObject{
            {"step", step},
            {"geometry", rectArray(window->geometry())},
            {"showSettings", services.state().showSettings()},
            {"reportPresenting", services.reports().isPresenting()},
            {"inboxToggles", inboxToggles},
            {"texts", texts},
        });
    }
    // A sheet left open stops its polling, whose cancelled wait ends through the event loop.
    services.state().setShowSettings(false);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    out["steps"] = steps;
    out["quitAfterClose"] = quitAfterClose;
    const auto saved = defaults->string(WindowFrameAutosave::defaultsKey(AppDelegate::frameAutosaveName));
    out["savedFrame"] = saved ? QJsonValue(*saved) : QJsonValue();

    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fflush(stdout);
    return 0;
}
