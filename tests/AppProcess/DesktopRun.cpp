#include "DesktopRun.h"

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QWebSocket>

#include "AppProcess.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QStringList privateKeys(const QJsonValue& value) {
    QStringList found;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key().startsWith(u'_')) found.append(it.key());
            found += privateKeys(it.value());
        }
    } else if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) found += privateKeys(item);
    }
    return found;
}

QStringList AgentRecord::lines() const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList AgentRecord::of(const QString& kind, qsizetype from) const {
    QStringList found;
    const QStringList all = lines();
    for (qsizetype i = from; i < all.size(); ++i)
        if (all[i].startsWith(kind + u' ')) found.append(all[i].mid(kind.size() + 1));
    return found;
}

QList<QStringList> AgentLaunches::launches() const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A start counts once its program has written all its arguments: one read while it writes
    // them saw the start with none (or some) of them.
    QList<QStringList> found;
    std::optional<QStringList> writing;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        if (line == QLatin1String("launch")) {
            writing = QStringList();
        } else if (line.startsWith(QLatin1String("arg ")) && writing) {
            writing->append(line.mid(4));
        } else if (line == QLatin1String("launched") && writing) {
            found.append(*writing);
            writing.reset();
        }
    }
    return found;
}

QStringList chatAgentInputs(const QString& record) {
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList inputs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("input ")) continue;
        QByteArray bytes;
        for (qsizetype i = 6; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
                bytes.append(static_cast<char>(line.mid(i + 2, 2).toInt(nullptr, 16)));
                i += 3;
            } else {
                bytes.append(line[i]);
            }
        }
        inputs.append(QString::fromUtf8(bytes));
    }
    return inputs;
}

void saveScreenshotIfAsked(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("QM_UI_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

void saveSettledScreenshotIfAsked(const std::function<QImage()>& take, const QString& name) {
    if (qEnvironmentVariableIsEmpty("QM_UI_SCREENSHOT_DIR")) return;
    QImage last = take();
    waitUntil(
        [&] {
            QImage next = take();
            const bool same = next == last;
            last = std::move(next);
            return same;
        },
        10s);
    saveScreenshotIfAsked(last, name);
}

bool reachedService(const FakeLiveServer::Connection& session, const char* words) {
    return waitUntil(
        [&] {
            for (const QByteArray& frame : session.frames)
                if (frame.contains(words) && !frame.contains("\"setup\"")) return true;
            return false;
        },
        30s);
}

bool colourNear(QRgb pixel, QRgb colour, int tolerance) {
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

std::optional<QRect> shotOnScreen(const QImage& screen) {
    // Rows of the colour one under another make a block; the largest block is the picture.
    QRect block, largest;
    for (int y = 0; y < screen.height(); ++y) {
        int left = screen.width(), right = -1, count = 0;
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb c = screen.pixel(x, y);
            if (qRed(c) > 190 && qBlue(c) > 190 && qGreen(c) < 70) {
                left = std::min(left, x);
                right = std::max(right, x);
                ++count;
            }
        }
        if (count >= 20) {
            block |= QRect(QPoint(left, y), QPoint(right, y));
            continue;
        }
        if (block.width() * block.height() > largest.width() * largest.height()) largest = block;
        block = QRect();
    }
    if (block.width() * block.height() > largest.width() * largest.height()) largest = block;
    if (largest.isEmpty()) return std::nullopt;
    return largest;
}

QString chatAgentOutput(const QJsonObject& record) {
    const QString json = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    return QStringLiteral("out ") + QString(json).replace(u'\\', QStringLiteral("\\\\")) + QStringLiteral("\\n");
}

HttpsFixture::Response pageOnGround(const QString& title, const QString& bodyHtml) {
    const QString ground = QStringLiteral("#%1").arg(pageGround & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    return HttpsFixture::htmlPage(
        title, QStringLiteral("<style>html,body{margin:0;height:100%;background:%1}</style><h1>%2</h1>%3")
                   .arg(ground, title, bodyHtml));
}

int pageGroundArea(const QImage& screen) {
    int found = 0;
    for (int y = 0; y < screen.height(); y += 2)
        for (int x = 0; x < screen.width(); x += 2)
            if (colourNear(screen.pixel(x, y), pageGround, 4)) ++found;
    return found;
}

const AccessibilityElement* findShowingElement(const AccessibilityElement& element,
                                               const std::function<bool(const AccessibilityElement&)>& matches) {
    if (matches(element) && element.frame && !element.hidden) return &element;
    for (const AccessibilityElement& child : element.children)
        if (const AccessibilityElement* found = findShowingElement(child, matches)) return found;
    return nullptr;
}

DesktopRunTest::DesktopRunTest() = default;
DesktopRunTest::~DesktopRunTest() = default;

std::optional<QString> DesktopRunTest::missingTool() { return AppDesktop::missingTool(); }

QImage DesktopRunTest::screenshot() { return m_desktop.screenshot(); }

bool DesktopRunTest::xInput(const QStringList& words) {
    const std::optional<QString> failed = m_desktop.xInput(words);
    if (failed) ADD_FAILURE() << failed->toStdString();
    return !failed;
}

bool DesktopRunTest::click(QPoint at) {
    return xInput({QStringLiteral("click:%1,%2").arg(at.x()).arg(at.y()), QStringLiteral("settle")});
}

void DesktopRunTest::startDesktop(QSize screen) {
    const std::optional<QString> failed = m_desktop.start(screen);
    ASSERT_FALSE(failed) << failed->toStdString();
    m_display = m_desktop.display();
}

namespace {

const AccessibilityElement* namedElement(const AccessibilityElement& element, const QString& name) {
    if (element.title == name || element.value == name) return &element;
    for (const AccessibilityElement& child : element.children)
        if (const AccessibilityElement* found = namedElement(child, name)) return found;
    return nullptr;
}

void elementNames(const AccessibilityElement& element, QStringList& names) {
    if (!element.title.isEmpty() || element.value)
        names.append(element.role + u':' + element.title + u'|' + element.value.value_or(QString()));
    for (const AccessibilityElement& child : element.children) elementNames(child, names);
}

}  // namespace

std::optional<AccessibilityElement> DesktopRunTest::accessibleElement(AccessibilityClient& reader, qint64 pid,
                                                                      const QString& name,
                                                                      std::chrono::milliseconds limit) {
    const AccessibilityTreeLimits treeLimits{.maxNodes = 20000};
    std::optional<AccessibilityElement> found;
    waitUntil(
        [&] {
            const auto trees = reader.windowTrees(pid, treeLimits);
            if (!trees) return false;
            for (const AccessibilityWindowTree& tree : *trees)
                if (const AccessibilityElement* match = namedElement(tree.root, name)) {
                    found = *match;
                    return true;
                }
            return false;
        },
        limit);
    if (!found) {
        QStringList names;
        if (const auto trees = reader.windowTrees(pid, treeLimits))
            for (const AccessibilityWindowTree& tree : *trees) elementNames(tree.root, names);
        std::printf("no element %s among %s\n", qPrintable(name), qPrintable(names.join(u';')));
    }
    return found;
}

QString DesktopRunTest::accessibleTexts(AccessibilityClient& reader, qint64 pid) {
    QStringList texts;
    const std::function<void(const AccessibilityElement&)> collect = [&](const AccessibilityElement& element) {
        if (!element.hidden) {
            if (!element.title.isEmpty()) texts.append(element.title);
            if (element.value && !element.value->isEmpty()) texts.append(*element.value);
        }
        for (const AccessibilityElement& child : element.children) collect(child);
    };
    if (const auto trees = reader.windowTrees(pid, AccessibilityTreeLimits{.maxNodes = 20000}))
        for (const AccessibilityWindowTree& tree : *trees) collect(tree.root);
    return texts.join(u'\n');
}

std::optional<QPoint> DesktopRunTest::revealInSheet(const std::function<std::optional<AccessibilityElement>()>& find) {
    std::optional<QPoint> settled;
    std::optional<QPoint> last;
    waitUntil(
        [&] {
            const std::optional<AccessibilityElement> found = find();
            if (!found || !found->frame) return false;
            const QPoint centre = found->frame->center();
            if (found->hidden || centre.y() < 200 || centre.y() > 680) {
                last.reset();
                xInput({QStringLiteral("scroll:640,400,%1").arg(centre.y() < 200 ? -1 : 1)});
                waitUntil([] { return false; }, 300ms);
                return false;
            }
            if (last == centre) settled = centre;
            last = centre;
            if (!settled) waitUntil([] { return false; }, 300ms);
            return settled.has_value();
        },
        40s);
    return settled;
}

int DesktopRunTest::settledCount(AppProcess& app, const QString& id) {
    static const QString marker = QStringLiteral("event=tool_calls_settled ids=");
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(id));
    int count = 0;
    for (const QString& line : app.log().split(u'\n')) {
        const qsizetype at = line.indexOf(marker);
        if (at >= 0 && line.mid(at + marker.size()).trimmed().split(u',').contains(encoded)) ++count;
    }
    return count;
}

bool DesktopRunTest::waitForSettled(AppProcess& app, const FakeLiveServer::Connection& session, const QString& id,
                                    int before) {
    if (!waitUntil([&] { return settledCount(app, id) > before; }, 60s)) return false;
    // Once the call is settled no further answer can come to it; a ping sent now is answered
    // behind every frame the application sent before, so its pong brings them all.
    QWebSocket* socket = session.socket;
    if (!socket) return false;
    bool ponged = false;
    const QByteArray probe = "settled " + id.toUtf8();
    const QMetaObject::Connection heard =
        QObject::connect(socket, &QWebSocket::pong, socket,
                         [&](quint64, const QByteArray& payload) { ponged = ponged || payload == probe; });
    socket->ping(probe);
    waitUntil([&] { return ponged || !session.socket; }, 60s);
    QObject::disconnect(heard);
    return ponged;
}

qsizetype DesktopRunTest::completedTurns(AppProcess& app) {
    return app.log().count(QStringLiteral("event=model_turn_complete"));
}

bool DesktopRunTest::waitForPillWaiting(AppProcess& app, qsizetype before) {
    static const QString phase = QStringLiteral("event=voice_phase kind=");
    return waitUntil(
        [&] {
            const QString log = app.log();
            const qsizetype last = log.lastIndexOf(phase);
            return log.count(QStringLiteral("event=model_turn_complete")) > before && last >= 0 &&
                   QStringView(log).mid(last + phase.size()).startsWith(u"listening");
        },
        60s);
}

bool DesktopRunTest::startWindowManager() { return m_desktop.startWindowManager(); }

void DesktopRunTest::prepareHome(const QString& home, const QString& apiKey) {
    const std::optional<QString> failed = prepareOnboardedHome(home, apiKey);
    ASSERT_FALSE(failed) << failed->toStdString();
}

void DesktopRunTest::prepareHome(const RunHome& home, const QString& apiKey) {
    ASSERT_TRUE(home.folder.isValid());
    ASSERT_NO_FATAL_FAILURE(prepareHome(home.path(), apiKey));
    ASSERT_TRUE(QDir().mkpath(home.project()) && QDir().mkpath(home.programs()));
}

void DesktopRunTest::showOnDesktop(AppProcess& app, const QString& programs, Drawing drawing) const {
    m_desktop.showOnDesktop(app, programs, drawing);
}

std::optional<QPoint> DesktopRunTest::waitForPill(QImage* shown) { return m_desktop.waitForPill(shown); }

bool DesktopRunTest::typeRequest(const QString& text) {
    if (const std::optional<QString> failed = m_desktop.openComposer()) {
        ADD_FAILURE() << failed->toStdString();
        return false;
    }
    return xInput(typingKeys(text)) && xInput(AppDesktop::submitKeys());
}

void DesktopRunTest::writeAgentProgram(const QString& folder, const QString& name, const QString& record,
                                       const QString& launches, const QString& alongside) {
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QString script = QStringLiteral("#!/bin/sh\n");
    if (!launches.isEmpty()) {
        // Line by line, each a write of its own: "launched" ends a start written whole.
        script += QStringLiteral(
                      "{ echo launch; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done; echo launched; } >> '%1'\n")
                      .arg(launches);
    }
    if (!alongside.isEmpty()) script += QStringLiteral("( %1 ) &\n").arg(alongside);
    // No window title of the agent's own: the card keeps the name it was saved with.
    script += QStringLiteral("exec '%1' --style %2 --record '%3' --title ''\n")
                  .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), name, record);
    file.write(script.toUtf8());
    file.close();
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void DesktopRunTest::writeChatAgentProgram(const QString& folder, const QString& name) {
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n")
                   .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/scripted-chat-agent"))
                   .toUtf8());
    file.close();
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void DesktopRunTest::writeWaitingClaudeScript(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write((chatAgentOutput({{QStringLiteral("type"), QStringLiteral("system")},
                                 {QStringLiteral("subtype"), QStringLiteral("init")},
                                 {QStringLiteral("session_id"), QStringLiteral("S1")},
                                 {QStringLiteral("model"), QStringLiteral("opus")}}) +
                QStringLiteral("\nread\n"))
                   .toUtf8());
}

void DesktopRunTest::writeCanvas(const QString& support, const QString& home, const QString& folder,
                                 const QList<SavedCard>& cards) {
    const std::optional<QString> failed = writeSavedCanvas(support, home, folder, cards);
    ASSERT_FALSE(failed.has_value()) << failed->toStdString();
}

RealDesktopRunTest::~RealDesktopRunTest() = default;

std::optional<QString> RealDesktopRunTest::missingDesktopTool() { return AppDesktop::missingDesktopTool(); }

void RealDesktopRunTest::startWithRequest(const QString& request, const QString& apiKey, bool drivesDisplay) {
    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    // The window list and the active window are the window manager's to keep.
    ASSERT_TRUE(startWindowManager()) << "openbox did not start (scripts/bootstrap installs it)";
    ASSERT_TRUE(m_accessibility.start(m_display)) << "the accessibility bus did not come up";
    ASSERT_TRUE(m_home.isValid());
    ASSERT_NO_FATAL_FAILURE(prepareHome(m_home.path(), apiKey));
    const QString programs = m_home.filePath(QStringLiteral("programs"));
    ASSERT_TRUE(QDir().mkpath(programs));

    m_server = m_textModel ? std::make_unique<FakeLiveServer>(m_identity, *m_textModel)
                           : std::make_unique<FakeLiveServer>(m_identity);
    ASSERT_NO_FATAL_FAILURE(startApplication(programs, drivesDisplay));
    ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << m_app->log().toStdString();

    ASSERT_TRUE(typeRequest(request)) << "the keyboard button did not open the composer\n"
                                      << m_app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !m_server->connections().empty(); }, 30s))
        << "the typed request opened no session\n"
        << m_app->log().toStdString();
    m_session = m_server->connections().back().get();
    ASSERT_TRUE(reachedService(*m_session, request.toUtf8().constData())) << m_app->log().toStdString();
}

void RealDesktopRunTest::startApplication(const QString& programs, bool drivesDisplay) {
    m_app = std::make_unique<AppProcess>(m_home.path());
    showOnDesktop(*m_app, programs, m_drawing);
    // Not the scripted desktop a harness run has otherwise: the display's own.
    if (drivesDisplay)
        m_app->setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_DESKTOP"), QStringLiteral("x11"));
    m_app->useFakeLiveServer(*m_server, m_identity);
    for (const auto& [name, value] : m_environment) m_app->setEnvironmentVariable(name, value);
    m_app->start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(m_app->waitForLog(QStringLiteral("event=bootstrap"), 40s)) << m_app->log().toStdString();
}

void RealDesktopRunTest::typeFurtherRequest(const QString& request) {
    const qsizetype turns = completedTurns(*m_app);
    // The model first ends the turn of the last request, so that the composer takes the next one.
    m_server->send(FakeLiveServer::serverContent(QJsonObject{
        {QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Done.")}}},
        {QStringLiteral("turnComplete"), true}}));
    ASSERT_TRUE(waitForPillWaiting(*m_app, turns)) << "the pill never came back to waiting after the turn ended\n"
                                                   << m_app->log().toStdString();
    ASSERT_TRUE(bringToFront(m_app->pid())) << "the application's window never came to the front";
    // Off the pill: a tooltip left over its buttons hides the microphone, which the composer's
    // opening waits to see.
    ASSERT_TRUE(xInput({QStringLiteral("move:1200,200")}));
    ASSERT_TRUE(typeRequest(request)) << "the keyboard button did not open the composer\n"
                                      << m_app->log().toStdString();
    ASSERT_TRUE(reachedService(*m_session, request.toUtf8().constData())) << m_app->log().toStdString();
}

void RealDesktopRunTest::installApplication(const QString& id, const QString& name, const QString& exec) {
    const std::optional<QString> failed = installDesktopEntry(m_home.path(), id, name, exec);
    ASSERT_FALSE(failed) << failed->toStdString();
}

bool RealDesktopRunTest::bringToFront(qint64 pid, const std::optional<QString>& title) {
    return m_desktop.bringToFront(pid, title);
}

void RealDesktopRunTest::call(const QString& id, const QString& tool, const QJsonObject& args) {
    m_settledBefore[id] = settledCount(*m_app, id);
    m_server->sendToolCall(id, tool, args);
    ASSERT_TRUE(waitUntil([&] { return !m_session->toolResponses(id).isEmpty(); }, 40s))
        << "the call " << id.toStdString() << " was never answered\n"
        << m_app->log().toStdString();
}

std::optional<QJsonObject> RealDesktopRunTest::onlyAnswer(const QString& id) {
    EXPECT_TRUE(waitForSettled(*m_app, *m_session, id, m_settledBefore.value(id, 0)))
        << "the call " << id.toStdString() << " never settled\n"
        << m_app->log().toStdString();
    const QList<QJsonObject> answers = m_session->toolResponses(id);
    EXPECT_EQ(answers.size(), 1) << id.toStdString() << "\n" << m_app->log().toStdString();
    if (answers.size() != 1) return std::nullopt;
    QJsonObject answer = answers.front();
    answer.remove(QStringLiteral("world_state"));
    return answer;
}

}  // namespace qm::test
