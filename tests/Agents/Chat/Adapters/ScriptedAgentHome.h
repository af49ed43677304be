#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"

// The scripted chat agent standing in for a real one behind the adapter under test.
namespace qm::test {

inline const QString kScriptedChatAgent = QStringLiteral(QM_TEST_PROGRAMS_DIR "/scripted-chat-agent");

// A record line's text with the agent's "\xNN" escapes undone.
inline QString decoded(const QString& text) {
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
            bytes.append(static_cast<char>(raw.mid(i + 2, 2).toInt(nullptr, 16)));
            i += 3;
        } else {
            bytes.append(raw[i]);
        }
    }
    return QString::fromUtf8(bytes);
}

inline bool zshMissing() { return !QFile::exists(QStringLiteral("/bin/zsh")); }

inline QJsonObject object(const QString& line) { return QJsonDocument::fromJson(line.toUtf8()).object(); }

// Every line of the agent's record, as written.
inline QStringList recordLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The record's lines of one kind ("input", "reply", "arg"), decoded.
inline QStringList recordedOfKind(const QString& path, const QString& kind) {
    QStringList lines;
    for (const QString& line : recordLines(path))
        if (line.startsWith(kind + u' ')) lines << decoded(line.mid(kind.size() + 1));
    return lines;
}

// A task left running on its own; its result lands in the returned slot.
template <typename T>
std::shared_ptr<std::optional<T>> later(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> {
        *into = co_await std::move(running);
    }(std::move(task), result);
    return result;
}

// A home and startup folder of the agent's own, so that no start-up file of this machine's
// user runs in the real zsh the adapter starts it through, and the script it follows: each
// list of `runs` holds the steps of one start. The environment naming them is the test
// process's own while this lives (adapters pass none of their own).
class ScriptedAgentHome {
public:
    explicit ScriptedAgentHome(const QList<QStringList>& runs) {
        QFile script(scriptPath());
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        QStringList sections;
        for (const QStringList& steps : runs) sections << steps.join(u'\n');
        script.write((sections.join(QStringLiteral("\n--\n")) + u'\n').toUtf8());
        script.close();
        setEnvironment("HOME", home.path());
        setEnvironment("ZDOTDIR", home.path());
        setEnvironment("SCRIPTED_CHAT_AGENT_SCRIPT", scriptPath());
        setEnvironment("SCRIPTED_CHAT_AGENT_RECORD", recordPath());
    }

    ~ScriptedAgentHome() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                qputenv(name.constData(), *value);
            } else {
                qunsetenv(name.constData());
            }
        }
    }

    ScriptedAgentHome(const ScriptedAgentHome&) = delete;
    ScriptedAgentHome& operator=(const ScriptedAgentHome&) = delete;

    QString scriptPath() const { return home.filePath(QStringLiteral("script")); }
    QString recordPath() const { return home.filePath(QStringLiteral("record")); }
    QStringList record() const { return recordLines(recordPath()); }
    QStringList recorded(const QString& kind) const { return recordedOfKind(recordPath(), kind); }
    bool waitForRecorded(const QString& kind, qsizetype count) const {
        return waitUntil([&] { return recorded(kind).size() >= count; });
    }

    static bool started(AgentChatAdapter& adapter) {
        const auto started = QCoro::waitFor(adapter.start());
        EXPECT_TRUE(started) << (started ? "" : describe(started.error()).toStdString());
        return started.has_value();
    }

    // Stops the adapter and lets it go once its exit was handled and no task of it still waits.
    template <typename Adapter>
    static void release(std::shared_ptr<Adapter>& adapter) {
        adapter->stop();
        waitUntil([&] { return !adapter->isRunning() && adapter.use_count() == 1; });
        adapter->events = {};
        adapter.reset();
    }

    // The events the adapter reported, for the fixture that installs itself as their sink.
    template <typename Case>
    QList<Case> all() const {
        QList<Case> found;
        for (const AgentChatEvent& event : events)
            if (const auto* value = event.as<Case>()) found << *value;
        return found;
    }
    template <typename Case>
    bool waitFor(qsizetype count = 1) {
        return waitUntil([&] { return all<Case>().size() >= count; });
    }
    bool waitForExit() {
        return waitUntil([&] { return !all<AgentChatEvent::Exited>().isEmpty(); });
    }

    ManualClock clock;
    QTemporaryDir home;
    QTemporaryDir project;
    QList<AgentChatEvent> events;

private:
    void setEnvironment(const char* name, const QString& value) {
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, value.toUtf8());
    }

    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

}  // namespace qm::test
