#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QThread>

#include "Core/Execution/WorkerThread.h"
#include "Platform/DesktopOverlay.h"
#include "ScreenToolsFixture.h"

namespace qm::test {

// Keeps every ring it was asked to show.
class RecordingOverlay final : public DesktopOverlay {
public:
    struct Shown {
        QRect area;
        std::chrono::milliseconds duration{0};
    };
    void show(QRect area, std::chrono::milliseconds duration) override { shown.append({area, duration}); }
    QList<Shown> shown;
};

// The screen tools over a simulated desktop that draws its rings into `overlay`, with
// "Jotter", a one-window application whose controls a test chooses, and calls run while
// the manual clock moves so that the tools' own waits end when due.
class AppTypingTest : public ScreenToolsTest {
protected:
    static constexpr QRect jotterFrame{100, 80, 600, 400};

    void SetUp() override {
        ScreenToolsTest::SetUp();
        DesktopServices services = SimulatedDesktop::services(desktop);
        services.overlay = overlay;
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        accessibility = std::make_shared<AXControl>(AXControl::Services{
            services, qint64(::getpid()), [now](std::chrono::milliseconds d) { *now += d; }, [now] { return *now; }});
    }

    static SimulatedElement control(QString role, QString title, QString identifier) {
        SimulatedElement made;
        made.role = std::move(role);
        made.title = std::move(title);
        made.identifier = std::move(identifier);
        if (made.role == u"AXTextField" || made.role == u"AXTextArea" || made.role == u"AXSearchField") {
            made.value = QString();
            made.valueSettable = true;
            made.editable = true;
            made.multiline = made.role == u"AXTextArea";
        }
        return made;
    }
    static SimulatedElement editor() { return control("AXTextArea", "Document", "editor"); }

    // Jotter running with these controls, the one named `focused` (if any) holding the
    // focus; its window is on screen unless told otherwise.
    qint64 installJotter(std::vector<SimulatedElement> controls, const QString& focused = "editor",
                         bool onScreen = true, const QString& windowTitle = "Untitled",
                         const QString& id = "org.example.Jotter", const QString& name = "Jotter") {
        SimulatedElement window = control("AXWindow", windowTitle, {});
        window.frame = jotterFrame;
        window.children = std::move(controls);
        desktop->install(
            {.id = id,
             .name = name,
             .executable = "/usr/bin/jotter",
             .running = true,
             .windows = {{.title = windowTitle, .frame = jotterFrame, .onScreen = onScreen, .content = window}}});
        if (focused.isEmpty()) return desktop->pidOf(id);
        if (const auto element = desktop->elementWithIdentifier(focused)) desktop->focus(*element);
        return desktop->pidOf(id);
    }

    QString valueOf(const QString& identifier) const {
        const auto element = desktop->elementWithIdentifier(identifier);
        return element ? desktop->element(*element)->value.value_or(QString()) : QString();
    }
    qsizetype returnsPosted() const { return desktop->postedEvents().count(QStringLiteral("key:36:0")); }

    struct Timed {
        QJsonObject result;
        std::chrono::milliseconds took{0};
    };
    // Runs the call while the manual clock moves on in steps of 25 ms, each taken only
    // while no worker thread is busy, so that every wait ends exactly when due.
    Timed timed(QCoro::Task<QJsonObject> call) {
        std::optional<QJsonObject> result;
        const Nanoseconds start = clock.uptime();
        auto kept = keepResult(std::move(call), result);
        for (int step = 0; !result && step < 200000; ++step) {
            QCoreApplication::processEvents();
            if (result) break;
            if (WorkerThread::detail::pending.load() > 0) {
                QThread::usleep(100);
                continue;
            }
            clock.advance(std::chrono::milliseconds(25));
        }
        EXPECT_TRUE(result.has_value());
        return {result.value_or(QJsonObject()),
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - start)};
    }
    QJsonObject routed(ToolName tool, const QJsonObject& args, const ToolExecutionContext& context,
                       EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return timed(orchestrator().route(tool, args, context, std::move(token))).result;
    }

    std::shared_ptr<RecordingOverlay> overlay = std::make_shared<RecordingOverlay>();

private:
    static QCoro::Task<void> keepResult(QCoro::Task<QJsonObject> call, std::optional<QJsonObject>& result) {
        result = co_await std::move(call);
    }
};

}  // namespace qm::test
