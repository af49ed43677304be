#pragma once

#include <sys/stat.h>

#include <expected>
#include <functional>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "Canvas/Store/ImageNodeModel.h"
#include "Foundation/Json/StoredJson.h"
#include "Orchestrator/ScreenTools/ScreenToolsFixture.h"

namespace qm::test {

// The display capture of the simulated desktop with a hook while it runs (the call is
// then suspended, so the canvas may change under it) and, when asked, the first file
// handed out again, as a capture that races an identical drop would.
class ScreenCaptureProbe : public ScreenCapture {
public:
    explicit ScreenCaptureProbe(std::shared_ptr<ScreenCapture> inner) : m_inner(std::move(inner)) {}

    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureMainDisplay() override {
        if (duringCapture) duringCapture();
        if (!repeatFirstFile || !m_first) {
            const auto captured = co_await m_inner->captureMainDisplay();
            if (!captured) co_return captured;
            m_first = *captured;
        }
        // A copy: the task's promise moves from what it is handed.
        co_return QString(*m_first);
    }
    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureOwnWindow(QWindow* window) override {
        return m_inner->captureOwnWindow(window);
    }
    QCoro::Task<std::expected<GroundingFrame, ScreenCaptureError>> captureGroundingFrame(
        std::optional<QRect> preferredFrame, std::optional<qint64> targetPid, int maxWidth) override {
        return m_inner->captureGroundingFrame(preferredFrame, targetPid, maxWidth);
    }
    void playShutterSound() override { m_inner->playShutterSound(); }

    std::function<void()> duringCapture;
    bool repeatFirstFile = false;

private:
    std::shared_ptr<ScreenCapture> m_inner;
    std::optional<QString> m_first;
};

// The screenshot tools on the screen tools' fixture, with what their tests read back: the
// capture files, the image cards, the permission toasts, and the tools over the probe.
class ScreenCaptureToolsTest : public ScreenToolsTest {
protected:
    void SetUp() override {
        ScreenToolsTest::SetUp();
        probe = std::make_shared<ScreenCaptureProbe>(desktop);
    }

    QJsonObject run(ToolName tool, QJsonObject args,
                    EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return wait(orchestrator().route(tool, std::move(args), {}, std::move(token)));
    }
    QJsonObject look(ToolExecutionContext context = {},
                     EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return wait(orchestrator().route(ToolName::lookAtScreen, {}, std::move(context), std::move(token)));
    }

    // The keys the gate binds for `card` as it is now.
    QJsonObject bound(const CanvasNode& card, QJsonObject args) {
        TerminalSession& session = sessionOf(card);
        args.insert("_resolved_terminal_id", StoredJson::uuidText(session.id));
        args.insert("_resolved_terminal_agent", rawValue(session.agent));
        args.insert("_resolved_terminal_directory", session.directory);
        args.insert("_resolved_terminal_title", session.title());
        return args;
    }

    // Shows a window of this application's own; needs a GUI application.
    void showOwnWindow() {
        ownWindow = std::make_unique<QWindow>();
        ownWindow->resize(320, 200);
        ownWindow->show();
    }

    // The call's card is the one capture file, named by its scope and a fresh lower-case
    // UUID, private in a private folder, and the result names the card.
    void expectCaptureCard(const QJsonObject& result, const CanvasNode& card, const QString& scope) const {
        const QString node = result.value("canvas_node").toString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(node).hasMatch()) << node.toStdString();
        EXPECT_TRUE(StoredJson::uuidText(card.id).startsWith(node));
        const QStringList files = captureFiles();
        ASSERT_EQ(files.size(), 1);
        const QRegularExpression name(QStringLiteral("^") + scope +
                                      QStringLiteral("-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
                                                     "\\.png$"));
        EXPECT_TRUE(name.match(files.first()).hasMatch()) << files.first().toStdString();
        const QString path = QDir(captures.path()).filePath(files.first());
        EXPECT_EQ(QFileInfo(imagePath(card)).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(captures.path()), 0700u);
    }

    QStringList captureFiles() const {
        return QDir(captures.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    QList<CanvasNode> imageCards() const {
        QList<CanvasNode> cards;
        for (const CanvasNode& node : store.nodes())
            if (std::holds_alternative<ImageNodeContent>(node.content)) cards.append(node);
        return cards;
    }
    static QString imagePath(const CanvasNode& card) {
        return std::get<ImageNodeContent>(card.content).model->filePath;
    }
    static unsigned modeOf(const QString& path) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
        return unsigned(info.st_mode & 0777);
    }
    // Whether the card's screen shows the text, across wrapped rows.
    bool shows(const CanvasNode& card, const QString& text) {
        return sessionOf(card).visibleOutput(40).remove(QLatin1Char('\n')).contains(text);
    }
    int permissionToasts() const {
        int count = 0;
        for (const Toast& toast : errors.toasts())
            if (toast.title == QStringLiteral("Screen Recording permission needed")) ++count;
        return count;
    }
    // The screenshot tools over the probe instead of the desktop's own capture.
    ScreenTools& probedTools() {
        if (!m_probedTools) {
            ScreenTools::Services services;
            services.clock = &clock;
            services.canvas = &store;
            services.terminals = &terminals;
            services.errors = &errors;
            services.screen.capture = probe;
            services.screen.screenRecordingGranted = [] { return true; };
            m_probedTools = std::make_unique<ScreenTools>(std::move(services));
        }
        return *m_probedTools;
    }
    QJsonObject runProbed(ToolName tool, QJsonObject args,
                          EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return wait(tool == ToolName::captureScreenshot
                        ? probedTools().captures().captureScreenshot(std::move(args), std::move(token))
                        : probedTools().captures().captureAndAttachScreenshot(std::move(args), std::move(token)));
    }

    void TearDown() override {
        m_probedTools.reset();
        ScreenToolsTest::TearDown();
    }

    std::shared_ptr<ScreenCaptureProbe> probe;

private:
    std::unique_ptr<ScreenTools> m_probedTools;
};

}  // namespace qm::test
