#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "Core/ClassBodies.h"
#include "Core/SourceLexer.h"
#include "Core/SourceTree.h"

// A QObject keeps its data to itself: what others read is an accessor or a property, an
// event is a signal, a strategy comes in through the constructor. These tests read the
// tree's headers and list every public data member of a Q_OBJECT class but the const values
// fixed at construction.
namespace qm::qobjectruletests {
namespace {

// A const value fixed at construction reads like an accessor that never changes.
bool isPublicData(const test::MemberDeclaration& member) {
    const QString& statement = member.declaration;
    if (!member.isPublic || !test::declaresData(statement)) return false;
    return !statement.startsWith(QLatin1String("const ")) || statement.contains(u'*');
}

struct Member {
    QString className;
    QString declaration;
};

// The public data members of each Q_OBJECT class in `source`, nested types' fields aside.
QList<Member> publicDataMembers(const QString& source) {
    static const QRegularExpression qObject(QStringLiteral(R"(\bQ_OBJECT\b)"));
    QList<Member> found;
    for (const test::ClassBody& klass : test::classBodies(test::lex(source, false).code)) {
        if (klass.keyword != QLatin1String("class") || !qObject.match(klass.body).hasMatch()) continue;
        for (const test::MemberDeclaration& member : test::memberDeclarations(klass)) {
            if (isPublicData(member)) found.append({klass.name, member.declaration});
        }
    }
    return found;
}

TEST(QObjectRule, FindsPublicDataOfQObjectsOnly) {
    const struct {
        const char* source;
        QStringList found;
    } cases[] = {
        {"class A : public QObject {\n Q_OBJECT\npublic:\n int count = 0;\n};", {"A: int count = 0"}},
        {"class A : public QObject { Q_OBJECT public: std::function<void(int)> onChange; };",
         {"A: std::function<void(int)> onChange"}},
        {"class A : public QObject { Q_OBJECT public: const QUuid id; const Row* row = nullptr; private: int m_x; };",
         {"A: const Row* row = nullptr"}},
        {"class A : public QObject { Q_OBJECT public: A(QObject* p = nullptr); int size() const; "
         "void run(std::function<void()> f) { f(); } Q_PROPERTY(int n READ n NOTIFY nChanged) "
         "static constexpr int limit = 3; using Callback = std::function<void()>; "
         "struct Row { int a; int b; }; enum class Kind { x, y }; Q_SIGNALS: void nChanged(); };",
         {}},
        {"class A : public QObject { Q_OBJECT int hidden; protected: int kept; };", {}},
        {"class A { public: int plain; };", {}},
        {"struct A : QObject { Q_OBJECT public: int x; };", {}},
        {"class A : public QObject { Q_OBJECT public: // int commented;\n /* int b; */ QString s = \"a;b\"; };",
         {"A: QString s ="}},
        {"class A : public QObject { Q_OBJECT public: Q_INVOKABLE QColor faded(const QColor& c) const; "
         "std::optional<QString> name() const; bool operator==(const A&) const; ~A() override; };",
         {}},
    };
    for (const auto& c : cases) {
        QStringList found;
        for (const Member& member : publicDataMembers(QString::fromUtf8(c.source)))
            found.append(member.className + QStringLiteral(": ") + member.declaration);
        EXPECT_EQ(found.join(u'|').toStdString(), c.found.join(u'|').toStdString()) << c.source;
    }
}

// The chat manager's services and session factory are still set field by field by the
// container and about seventy test lines; they move behind its constructor next. The
// list only shrinks: an entry that no longer matches fails too.
const QStringList& notYetPrivate() {
    static const QStringList members{
        QStringLiteral("Agents/Chat/Session/AgentChatManager.h: AgentChatManager::AgentChatServices services"),
        QStringLiteral("Agents/Chat/Session/AgentChatManager.h: AgentChatManager::SessionFactory sessionFactory"),
    };
    return members;
}

TEST(QObjectRule, NoQObjectInTheTreeHasPublicData) {
    QStringList found;
    for (const test::SourceFile& file : test::readSourceTree({QStringLiteral("*.h")})) {
        for (const Member& member : publicDataMembers(file.text))
            found.append(file.path + QStringLiteral(": ") + member.className + QStringLiteral("::") +
                         member.declaration);
    }
    for (const QString& member : notYetPrivate()) {
        EXPECT_TRUE(found.removeOne(member)) << member.toStdString() << " is private now: take it off the list";
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// A callback another part assigns has no receiver to guard it and only one listener: on
// any class, a public std::function member is refused (on a QObject the rule above
// refuses it already). Events are signals; a strategy comes in through the constructor.
QList<Member> assignableCallbacks(const QString& source) {
    static const QRegularExpression qObject(QStringLiteral(R"(\bQ_OBJECT\b)"));
    QList<Member> found;
    for (const test::ClassBody& klass : test::classBodies(test::lex(source, false).code)) {
        if (klass.keyword != QLatin1String("class") || qObject.match(klass.body).hasMatch()) continue;
        for (const test::MemberDeclaration& member : test::memberDeclarations(klass)) {
            if (isPublicData(member) && member.declaration.startsWith(QLatin1String("std::function<")))
                found.append({klass.name, member.declaration});
        }
    }
    return found;
}

TEST(CallbackRule, FindsAssignableCallbacksOfClassesOnly) {
    const struct {
        const char* source;
        QStringList found;
    } cases[] = {
        {"class A { public: std::function<void(int)> onChange; };", {"A: std::function<void(int)> onChange"}},
        {"class A { public: virtual ~A(); std::function<void()> onReady = {}; int count = 0; };",
         {"A: std::function<void()> onReady = {}"}},
        {"class A { public: explicit A(std::function<void()> strategy); void run(std::function<void()> f); "
         "using Callback = std::function<void()>; const std::function<int()> fixed; "
         "private: std::function<void()> m_strategy; };",
         {}},
        {"struct Services { std::function<bool()> trusted; };", {}},
        {"class A : public QObject { Q_OBJECT public: std::function<void()> onChange; };", {}},
    };
    for (const auto& c : cases) {
        QStringList found;
        for (const Member& member : assignableCallbacks(QString::fromUtf8(c.source)))
            found.append(member.className + QStringLiteral(": ") + member.declaration);
        EXPECT_EQ(found.join(u'|').toStdString(), c.found.join(u'|').toStdString()) << c.source;
    }
}

// Callbacks still assigned by their one listener; they become signals or constructor
// strategies. The list only shrinks: an entry that no longer matches fails too.
const QStringList& callbacksNotYetReplaced() {
    static const QStringList members{
        QStringLiteral("Voice/Live/GeminiLiveClient.h: GeminiLiveClient::std::function<void(const "
                       "GeminiLiveEvent::Event&)> onEvent"),
        QStringLiteral("Voice/Session/TypedAssistantTurnPresenter.h: "
                       "TypedAssistantTurnPresenter::std::function<void()> onResponseStalled"),
        QStringLiteral("Voice/Session/TypedAssistantTurnPresenter.h: "
                       "TypedAssistantTurnPresenter::std::function<bool()> waitingOnLocalWork"),
        QStringLiteral("Voice/Speech/LiveTranscriber.h: LiveTranscriber::std::function<void(const QString& text, bool "
                       "isFinal, std::int64_t segment)> onPartial"),
        QStringLiteral(
            "Voice/Speech/LiveTranscriber.h: LiveTranscriber::std::function<void(Unavailability)> onUnavailable"),
        QStringLiteral("Voice/Speech/LiveTranscriber.h: LiveTranscriber::std::function<void()> onRecovering"),
        QStringLiteral("Voice/Speech/WakeWordListener.h: WakeSpeechRecognition::std::function<void(const QString&)> "
                       "onWakeTranscript"),
        QStringLiteral(
            "Voice/Speech/WakeWordListener.h: WakeSpeechRecognition::std::function<void()> onWakeUnavailable"),
        QStringLiteral(
            "Voice/Speech/WakeWordListener.h: WakeSpeechRecognition::std::function<void()> onWakeRecovering"),
        QStringLiteral("Voice/Speech/WakeWordListener.h: WakeWordListener::std::function<void()> onWake"),
        QStringLiteral("Voice/Speech/WakeWordListener.h: WakeWordListener::std::function<void()> onReady"),
        QStringLiteral("Voice/Speech/WakeWordListener.h: WakeWordListener::std::function<void()> onRecovering"),
        QStringLiteral("Voice/Speech/WakeWordListener.h: WakeWordListener::std::function<void()> onUnavailable"),
        QStringLiteral("Voice/Direct/DirectLocalActions.h: DirectLocalActions::std::function<void(const "
                       "GeminiLiveEvent::ServerContent&)> replay"),
        QStringLiteral(
            "Voice/Direct/DirectLocalActions.h: DirectLocalActions::std::function<void(const QString&)> appDelivery"),
        QStringLiteral("Voice/Audio/SystemAudioReferenceCapture.h: "
                       "SystemAudioReferenceCapture::std::function<void(std::span<const float> samples, double "
                       "timestamp, int sampleRate)> onSamples"),
        QStringLiteral("Voice/Audio/SystemAudioReferenceCapture.h: "
                       "SystemAudioReferenceCapture::std::function<void(const Status& status)> onStatusChanged"),
        QStringLiteral("Core/Execution/StreamingProcess.h: StreamingProcess::std::function<void(const QByteArray&)> "
                       "onStandardOutput"),
        QStringLiteral("Core/Execution/StreamingProcess.h: StreamingProcess::std::function<void(const QByteArray&)> "
                       "onStandardError"),
        QStringLiteral("Core/Execution/StreamingProcess.h: "
                       "StreamingProcess::std::function<void(std::optional<std::int32_t>)> onExit"),
        QStringLiteral("Agents/Chat/Adapters/AgentChatAdapter.h: AgentChatAdapter::std::function<void(const "
                       "AgentChatEvent&)> events"),
        QStringLiteral(
            "Agents/Chat/Adapters/AgentChatProcess.h: AgentChatProcess::std::function<void(const QByteArray&)> onLine"),
        QStringLiteral("Agents/Chat/Adapters/AgentChatProcess.h: AgentChatProcess::std::function<void(const "
                       "QStringList&)> onStderrLines"),
        QStringLiteral("Agents/Chat/Adapters/AgentChatProcess.h: AgentChatProcess::std::function<void(const "
                       "AgentChatAdapterError&)> onFailure"),
        QStringLiteral("Agents/Chat/Adapters/AgentChatProcess.h: "
                       "AgentChatProcess::std::function<void(std::optional<std::int32_t>)> onExit"),
        QStringLiteral("Agents/Chat/Adapters/AgentJSONRPCClient.h: AgentJSONRPCClient::std::function<void(const "
                       "QString& method, const QJsonObject& params)> onNotification"),
        QStringLiteral("Agents/Chat/Adapters/AgentJSONRPCClient.h: AgentJSONRPCClient::std::function<void(const "
                       "QJsonValue& id, const QString& method, const QJsonObject& params)> onRequest"),
        QStringLiteral("Agents/Chat/Adapters/AgentJSONRPCClient.h: AgentJSONRPCClient::std::function<void(const "
                       "QString& line)> onStderrLine"),
        QStringLiteral("Agents/Chat/Adapters/AgentJSONRPCClient.h: AgentJSONRPCClient::std::function<void(const "
                       "AgentChatAdapterError& error)> onFailure"),
        QStringLiteral("Agents/Chat/Adapters/AgentJSONRPCClient.h: "
                       "AgentJSONRPCClient::std::function<void(std::optional<std::int32_t> status)> onExit"),
    };
    return members;
}

TEST(CallbackRule, NoClassInTheTreeHasAnAssignableCallback) {
    QStringList found;
    for (const test::SourceFile& file : test::readSourceTree({QStringLiteral("*.h")})) {
        // A test double is scripted by the one test that holds it.
        if (file.path.startsWith(QLatin1String("PlatformFakes/"))) continue;
        for (const Member& member : assignableCallbacks(file.text))
            found.append(file.path + QStringLiteral(": ") + member.className + QStringLiteral("::") +
                         member.declaration);
    }
    for (const QString& member : callbacksNotYetReplaced()) {
        EXPECT_TRUE(found.removeOne(member)) << member.toStdString() << " is gone now: take it off the list";
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

}  // namespace
}  // namespace qm::qobjectruletests
