// The real application typing dictation into another program and pressing one of its
// controls, end to end: the model, served by the local fake of the Live service, asks to
// deliver text into the note-taking program "Jotter", then lists its controls and presses
// "Save". The application opens the program from its desktop entry, binds its editor over
// the accessibility bus, types with XTEST and reads the text back, as on a user's desktop.
#include <gtest/gtest.h>

#include <optional>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kScreenDeliveryRunKey[] = "AIzaScreenDeliveryRunKey000000000000000";

class ScreenDeliveryRunTest : public RealDesktopRunTest {
protected:
    // Jotter installed under that name, recording what its window holds.
    void installJotter() {
        ASSERT_NO_FATAL_FAILURE(
            installApplication(QStringLiteral("org.example.jotter"), QStringLiteral("Jotter"),
                               QStringLiteral(QM_TEST_PROGRAMS_DIR "/jotter --record ") + m_record));
    }

    // "unsaved" or "saved N", then the editor's text; none before Jotter wrote it.
    std::optional<QString> recorded() const {
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return QString::fromUtf8(file.readAll());
    }

    // The process that shows the window titled "Jotter"; none while none does.
    std::optional<qint64> jotterPid() const {
        X11WindowServer windows(X11WindowServer::Environment{m_display, {}, {}});
        if (const auto all = windows.windows())
            for (const DesktopWindow& window : *all)
                if (window.title == QLatin1String("Jotter") && window.onScreen) return window.ownerPid;
        return std::nullopt;
    }

    QString m_record = m_home.filePath(QStringLiteral("jotter-record"));
};

// The number of the listed line "N. [button] Save"; none when it is not listed.
std::optional<int> saveButtonNumber(const QJsonArray& elements) {
    static const QRegularExpression line(QStringLiteral("^(\\d+)\\. \\[button\\] Save$"));
    for (const QJsonValue& element : elements) {
        const QRegularExpressionMatch match = line.match(element.toString());
        if (match.hasMatch()) return match.captured(1).toInt();
    }
    return std::nullopt;
}

TEST_F(ScreenDeliveryRunTest, DictationLandsInJotterExactlyAndItsSaveButtonIsPressedOnce) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    ASSERT_NO_FATAL_FAILURE(installJotter());
    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("type hello from voice into jotter"),
                                             QString::fromLatin1(kScreenDeliveryRunKey)));

    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("d1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("deliver")},
                                             {QStringLiteral("name"), QStringLiteral("Jotter")},
                                             {QStringLiteral("text"), QStringLiteral("hello from voice")},
                                             {QStringLiteral("submit"), false}}));
    const std::optional<QJsonObject> delivered = onlyAnswer(QStringLiteral("d1"));
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->value(QStringLiteral("user_message")).toString().toStdString(),
              "I entered the full text in Jotter without pressing Return.")
        << compact(*delivered).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_EQ(delivered->value(QStringLiteral("verified")), QJsonValue(true)) << compact(*delivered).toStdString();
    EXPECT_EQ(recorded().value_or(QString()).toStdString(), "unsaved\nhello from voice");

    // The user asks for the controls (typed keys arrive in lower case); the composer took
    // the focus, so Jotter is brought back.
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("list the controls of jotter")));
    const std::optional<qint64> jotter = jotterPid();
    ASSERT_TRUE(jotter) << "no Jotter window";
    ASSERT_TRUE(bringToFront(*jotter, QStringLiteral("Jotter")));

    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("l1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")}}));
    const std::optional<QJsonObject> listing = onlyAnswer(QStringLiteral("l1"));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->value(QStringLiteral("app")).toString().toStdString(), "Jotter")
        << compact(*listing).toStdString();
    const std::optional<int> save = saveButtonNumber(listing->value(QStringLiteral("elements")).toArray());
    ASSERT_TRUE(save) << compact(*listing).toStdString() << "\n" << m_app->log().toStdString();

    // The model presses what it just listed, though the user only asked to see the
    // controls: refused, and Jotter is not saved.
    ASSERT_NO_FATAL_FAILURE(
        call(QStringLiteral("c0"), QStringLiteral("app_tool"),
             QJsonObject{{QStringLiteral("action"), QStringLiteral("click_control")},
                         {QStringLiteral("number"), *save},
                         {QStringLiteral("snapshot_token"), listing->value(QStringLiteral("snapshot_token"))}}));
    const std::optional<QJsonObject> unasked = onlyAnswer(QStringLiteral("c0"));
    ASSERT_TRUE(unasked);
    EXPECT_EQ(unasked->value(QStringLiteral("status")).toString().toStdString(), "denied")
        << compact(*unasked).toStdString();
    EXPECT_EQ(recorded().value_or(QString()).toStdString(), "unsaved\nhello from voice");

    // A listing is another program's text: what the user asks after reading it is a new
    // request, and only then is the press theirs.
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("press save in jotter")));
    ASSERT_TRUE(bringToFront(*jotter, QStringLiteral("Jotter")));
    ASSERT_NO_FATAL_FAILURE(
        call(QStringLiteral("c1"), QStringLiteral("app_tool"),
             QJsonObject{{QStringLiteral("action"), QStringLiteral("click_control")},
                         {QStringLiteral("number"), *save},
                         {QStringLiteral("snapshot_token"), listing->value(QStringLiteral("snapshot_token"))}}));
    const std::optional<QJsonObject> clicked = onlyAnswer(QStringLiteral("c1"));
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(*clicked).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recorded().value_or(QString()).startsWith(QLatin1String("saved ")); }, 10s))
        << recorded().value_or(QString()).toStdString();
    EXPECT_EQ(recorded().value_or(QString()).toStdString(), "saved 1\nhello from voice");
}

}  // namespace
}  // namespace qm::test
