#include "DesktopRun.h"

#include <cstdio>
#include <cstdlib>

#include <QColor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibrary>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include "AppProcess.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/Keychain.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Support/TestSupport.h"
#include "Voice/Audio/PrivatePulseServer.h"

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
    QList<QStringList> found;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        if (line == QLatin1String("launch"))
            found.append(QStringList());
        else if (line.startsWith(QLatin1String("arg ")) && !found.isEmpty())
            found.back().append(line.mid(4));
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

QStringList typingKeys(const QString& text) {
    // A bare "-" would read as a release, and XTEST presses no Shift of its own.
    const QHash<QChar, QStringList> named{
        {u' ', {QStringLiteral("space")}},
        {u'.', {QStringLiteral("period")}},
        {u'/', {QStringLiteral("slash")}},
        {u'-', {QStringLiteral("minus")}},
        {u'[', {QStringLiteral("bracketleft")}},
        {u']', {QStringLiteral("bracketright")}},
        {u':', {QStringLiteral("+Shift_L"), QStringLiteral("semicolon"), QStringLiteral("-Shift_L")}}};
    QStringList keys;
    for (const QChar character : text) keys += named.value(character, {QString(character)});
    return keys;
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

std::optional<QPoint> microphoneButton(const QImage& screen) {
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 4 && std::abs(qGreen(a) - qGreen(b)) <= 4 &&
               std::abs(qBlue(a) - qBlue(b)) <= 4;
    };
    const auto lightness = [](QRgb colour) { return qRed(colour) + qGreen(colour) + qBlue(colour); };
    QList<QPoint> matches;
    for (int y = 30; y < screen.height() - 30; ++y) {
        for (int x = 30; x < screen.width() - 30; ++x) {
            const QRgb disc = screen.pixel(x - 15, y);
            const QRgb pill = screen.pixel(x - 25, y);
            if (lightness(disc) < lightness(pill) + 30) continue;
            const bool isDisc = near(screen.pixel(x + 15, y), disc) && near(screen.pixel(x, y - 15), disc) &&
                                near(screen.pixel(x, y + 15), disc);
            // Around the disc, and in the corners of its square, the pill.
            const bool inPill = near(screen.pixel(x + 25, y), pill) && near(screen.pixel(x, y - 25), pill) &&
                                near(screen.pixel(x, y + 25), pill) && near(screen.pixel(x + 16, y + 16), pill) &&
                                near(screen.pixel(x - 16, y - 16), pill);
            if (isDisc && inPill) matches.append(QPoint(x, y));
        }
    }
    if (matches.isEmpty()) return std::nullopt;
    QPoint sum;
    for (const QPoint& match : std::as_const(matches)) sum += match;
    const QPoint centre = sum / int(matches.size());
    // Points a few pixels off the centre pass too; anything farther is another shape.
    for (const QPoint& match : std::as_const(matches))
        if ((match - centre).manhattanLength() > 8) return std::nullopt;
    return centre;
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

std::optional<QString> DesktopRunTest::missingTool() {
    if (const auto reason = PrivatePulseServer::unavailableReason()) return reason;
    if (!PrivateXServer::isInstalled()) return QStringLiteral("Xvfb is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        return QStringLiteral("ImageMagick's import is not installed (scripts/bootstrap installs it)");
    // Terminal cards start their programs through the login shell.
    if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable()) return QStringLiteral("zsh is not installed");
    if (QLibrary xtest(QStringLiteral("Xtst"), 6); !xtest.load())
        return QStringLiteral("the XTEST client library is not installed (package libxtst6)");
    return std::nullopt;
}

QImage DesktopRunTest::screenshot() {
    QProcess grab;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    grab.setProcessEnvironment(environment);
    grab.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!grab.waitForFinished(20000)) {
        grab.kill();
        grab.waitForFinished(5000);
        return {};
    }
    return QImage::fromData(grab.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

bool DesktopRunTest::xInput(const QStringList& words) {
    QProcess sender;
    sender.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/x-key-sender"), QStringList{m_display} + words);
    if (!sender.waitForFinished(10000)) {
        sender.kill();
        sender.waitForFinished(5000);
        ADD_FAILURE() << "x-key-sender did not finish";
        return false;
    }
    if (sender.exitCode() == 0) return true;
    ADD_FAILURE() << "x-key-sender failed: " << sender.readAllStandardError().constData();
    return false;
}

void DesktopRunTest::startDesktop(QSize screen) {
    m_xServer = std::make_unique<PrivateXServer>();
    ASSERT_TRUE(m_xServer->start(screen));
    m_display = m_xServer->display();
    m_pulse = std::make_unique<PrivatePulseServer>();
    ASSERT_TRUE(startRoomAndSpeakers(*m_pulse)) << m_pulse->log().toStdString();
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

bool DesktopRunTest::startWindowManager() {
    return m_xServer && PrivateXServer::hasWindowManager() && m_xServer->startWindowManager();
}

void DesktopRunTest::prepareHome(const QString& home, const QString& apiKey) {
    SecretServiceStore secrets;
    ASSERT_TRUE(Keychain::saveApiKey(secrets, apiKey).has_value());
    writeOnboardedSettings(home, false);
    // A still wallpaper of the window's own shade: the drifting aurora would pass through
    // the colours the screenshots look for.
    const QString wallpaper = home + QStringLiteral("/still-wallpaper.png");
    QImage still(64, 64, QImage::Format_RGB32);
    still.fill(QColor(0x08, 0x12, 0x1a));
    ASSERT_TRUE(still.save(wallpaper, "PNG"));
    QSettingsUserDefaults(home + QStringLiteral("/config/Quillmere/Quillmere.conf"))
        .set(QStringLiteral("wallpaperVideoPath"), wallpaper);
}

void DesktopRunTest::prepareHome(const RunHome& home, const QString& apiKey) {
    ASSERT_TRUE(home.folder.isValid());
    ASSERT_NO_FATAL_FAILURE(prepareHome(home.path(), apiKey));
    ASSERT_TRUE(QDir().mkpath(home.project()) && QDir().mkpath(home.programs()));
}

void DesktopRunTest::showOnDesktop(AppProcess& app, const QString& programs, Drawing drawing) const {
    app.setEnvironmentVariable(QStringLiteral("DISPLAY"), m_display);
    // On the display itself, so that real X input reaches the window.
    app.setEnvironmentVariable(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Where asked, drawn without OpenGL: the display has none, and the software driver it
    // would load instead leaks at exit, which the leak check would count against the
    // application. Its allocations cannot be told apart (its code keeps no frame pointers
    // to unwind), so a run on the default path checks no leaks; the software runs do.
    // Nor anything else of OpenGL: the first browser card's engine asks whether OpenGL can run on
    // threads, which would load that driver then.
    if (drawing == Drawing::software) {
        app.setEnvironmentVariable(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        app.setEnvironmentVariable(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    } else
        app.setEnvironmentVariable(QStringLiteral("ASAN_OPTIONS"),
                                   qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
    app.setEnvironmentVariable(QStringLiteral("PATH"), programs + u':' + qEnvironmentVariable("PATH"));
}

std::optional<QPoint> DesktopRunTest::waitForPill(QImage* shown) {
    QImage last;
    std::optional<QPoint> pill;
    waitUntil(
        [&] {
            last = screenshot();
            pill = microphoneButton(last);
            return pill.has_value();
        },
        30s);
    if (shown) *shown = last;
    return pill;
}

bool DesktopRunTest::typeRequest(const QString& text) {
    // The pill may have moved since it was last seen; a click that only closed a composer
    // left open is followed by one that opens it.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        // The pill may be settling from an ended session.
        QImage before;
        const std::optional<QPoint> pill = waitForPill(&before);
        if (!pill) {
            const QString kept = QDir::temp().filePath(QStringLiteral("no-voice-pill.png"));
            before.save(kept);
            ADD_FAILURE() << "no voice pill on the screen; the screen is kept at " << kept.toStdString();
            return false;
        }
        // The keyboard button sits beside the microphone: 19 px to its edge, 14 px apart,
        // 11 px to its centre. The composer opens above the pill.
        const QPoint button = *pill + QPoint(19 + 14 + 11, 0);
        const QRect above(button.x() - 100, button.y() - 150, 200, 70);
        if (!xInput({QStringLiteral("click:%1,%2").arg(button.x()).arg(button.y())})) return false;
        opened = waitUntil(
            [&] {
                const QImage now = screenshot();
                if (now.size() != before.size()) return false;
                int changed = 0;
                for (int y = above.top(); y <= above.bottom(); ++y)
                    for (int x = above.left(); x <= above.right(); ++x)
                        changed += now.pixel(x, y) != before.pixel(x, y);
                return changed * 2 > above.width() * above.height();
            },
            attempt == 0 ? 20s : 4s);
    }
    if (!opened) return false;
    return xInput(typingKeys(text)) &&
           xInput({QStringLiteral("+Control_L"), QStringLiteral("Return"), QStringLiteral("-Control_L")});
}

void DesktopRunTest::writeAgentProgram(const QString& folder, const QString& name, const QString& record,
                                       const QString& launches) {
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QString script = QStringLiteral("#!/bin/sh\n");
    if (!launches.isEmpty()) {
        script += QStringLiteral("{ echo launch; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done; } >> '%1'\n")
                      .arg(launches);
    }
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

void DesktopRunTest::writeCanvas(const QString& support, const QString& home, const QString& folder,
                                 const QList<SavedCard>& cards) {
    WorkspaceStore workspaces(support, home);
    const auto workspace = workspaces.create(folder, QStringLiteral("Delivery"));
    ASSERT_TRUE(workspace.has_value());
    ASSERT_TRUE(workspaces.activate(workspace->id).has_value());
    CanvasStoredLayout layout;
    double x = 0;
    for (const SavedCard& card : cards) {
        CanvasStoredNode node;
        node.kind = CanvasStoredNode::terminalKind;
        node.id = QUuid::createUuid();
        node.agent = card.agent;
        node.directory = folder;
        node.title = card.title;
        node.launchConfiguration = card.launchConfiguration;
        node.x = x;
        node.width = 560;
        node.height = 380;
        node.presentation = card.presentation;
        layout.nodes.append(node);
        x += 600;
    }
    const auto encoded = CanvasFileCodec::encode(layout);
    ASSERT_TRUE(encoded.has_value());
    QFile file(workspaces.canvasFilePath(workspace->id));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.fileName().toStdString();
    file.write(*encoded);
}

namespace {

constexpr char kAccessibilityLauncher[] = "/usr/libexec/at-spi-bus-launcher";

}  // namespace

AccessibilityBusLauncher::~AccessibilityBusLauncher() {
    if (m_launcher.state() == QProcess::NotRunning) return;
    // The launcher takes its bus down with it.
    m_launcher.terminate();
    if (!m_launcher.waitForFinished(5000)) {
        m_launcher.kill();
        m_launcher.waitForFinished(5000);
    }
}

bool AccessibilityBusLauncher::isInstalled() { return QFile::exists(QString::fromLatin1(kAccessibilityLauncher)); }

bool AccessibilityBusLauncher::start(const QString& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    m_launcher.setProcessEnvironment(environment);
    m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_launcher.start(QString::fromLatin1(kAccessibilityLauncher), {QStringLiteral("--launch-immediately")});
    if (!m_launcher.waitForStarted(5000)) return false;
    return waitUntil([] {
        // Asked only once the launcher owns its name: a question before would have the
        // session bus start a launcher of its own.
        const QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
        if (!names || !names->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value()) return false;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 1000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               !reply.arguments().first().toString().isEmpty();
    });
}

RealDesktopRunTest::~RealDesktopRunTest() = default;

std::optional<QString> RealDesktopRunTest::missingDesktopTool() {
    if (const auto missing = missingTool()) return missing;
    if (!PrivateXServer::hasWindowManager()) return QStringLiteral("needs openbox (package openbox)");
    if (!AccessibilityBusLauncher::isInstalled())
        return QStringLiteral("needs at-spi-bus-launcher (package at-spi2-core)");
    return std::nullopt;
}

void RealDesktopRunTest::startWithRequest(const QString& request, const QString& apiKey, bool drivesDisplay) {
    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    // The window list and the active window are the window manager's to keep.
    ASSERT_TRUE(startWindowManager()) << "openbox did not start (scripts/bootstrap installs it)";
    ASSERT_TRUE(m_accessibility.start(m_display)) << "the accessibility bus did not come up";
    ASSERT_TRUE(m_home.isValid());
    ASSERT_NO_FATAL_FAILURE(prepareHome(m_home.path(), apiKey));
    const QString programs = m_home.filePath(QStringLiteral("programs"));
    ASSERT_TRUE(QDir().mkpath(programs));

    m_server = std::make_unique<FakeLiveServer>(m_identity);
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
    showOnDesktop(*m_app, programs);
    // Not the scripted desktop a harness run has otherwise: the display's own.
    if (drivesDisplay)
        m_app->setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_DESKTOP"), QStringLiteral("x11"));
    m_app->useFakeLiveServer(*m_server, m_identity);
    for (const auto& [name, value] : m_environment) m_app->setEnvironmentVariable(name, value);
    m_app->start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(m_app->waitForLog(QStringLiteral("event=bootstrap"), 40s)) << m_app->log().toStdString();
}

void RealDesktopRunTest::typeFurtherRequest(const QString& request) {
    // The model first ends the turn of the last request, so that the composer takes the next one.
    m_server->send(FakeLiveServer::serverContent(QJsonObject{
        {QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Done.")}}},
        {QStringLiteral("turnComplete"), true}}));
    // The pill settles from working to waiting for the next request.
    waitUntil([] { return false; }, 1500ms);
    ASSERT_TRUE(bringToFront(m_app->pid())) << "the application's window never came to the front";
    // Off the pill: a tooltip left over its buttons hides the microphone from the screenshot.
    ASSERT_TRUE(xInput({QStringLiteral("move:1200,200")}));
    waitUntil([] { return false; }, 500ms);
    ASSERT_TRUE(typeRequest(request)) << "the keyboard button did not open the composer\n"
                                      << m_app->log().toStdString();
    ASSERT_TRUE(reachedService(*m_session, request.toUtf8().constData())) << m_app->log().toStdString();
}

void RealDesktopRunTest::installApplication(const QString& id, const QString& name, const QString& exec) {
    // The application knows a program in front by its desktop entry, as on a user's desktop.
    const QString applications = m_home.filePath(QStringLiteral("data/applications"));
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile entry(applications + u'/' + id + QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n").arg(name, exec).toUtf8());
}

bool RealDesktopRunTest::bringToFront(qint64 pid, const std::optional<QString>& title) {
    X11WindowServer windows(X11WindowServer::Environment{m_display, {}, {}});
    // A window that maps before the window manager has taken it is not given the focus:
    // it is asked for until the window is the active one.
    return waitUntil(
        [&] {
            const auto active = windows.activeWindow();
            if (active && *active && (*active)->ownerPid == pid && (!title || (*active)->title == *title)) return true;
            if (const auto all = windows.windows())
                for (const DesktopWindow& window : *all)
                    if (window.ownerPid == pid && window.onScreen) (void)windows.requestActivation(window.id);
            QThread::msleep(50);
            return false;
        },
        20s);
}

void RealDesktopRunTest::call(const QString& id, const QString& tool, const QJsonObject& args) {
    m_server->sendToolCall(id, tool, args);
    ASSERT_TRUE(waitUntil([&] { return !m_session->toolResponses(id).isEmpty(); }, 40s))
        << "the call " << id.toStdString() << " was never answered\n"
        << m_app->log().toStdString();
}

std::optional<QJsonObject> RealDesktopRunTest::onlyAnswer(const QString& id) {
    waitUntil([] { return false; }, 2s);
    const QList<QJsonObject> answers = m_session->toolResponses(id);
    EXPECT_EQ(answers.size(), 1) << id.toStdString() << "\n" << m_app->log().toStdString();
    if (answers.size() != 1) return std::nullopt;
    QJsonObject answer = answers.front();
    answer.remove(QStringLiteral("world_state"));
    return answer;
}

}  // namespace qm::test
