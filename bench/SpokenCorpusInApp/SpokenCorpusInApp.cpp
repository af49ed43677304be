// The spoken corpus as a user says it to the real application: each command (and free task,
// and words that only sound like a name) in four voices the corpus never uses, played into the
// room the microphone hears on a private desktop (Xvfb, a sound server, the voice service's
// local fake on loopback), the fake service calling with the command's call where a live one
// ends the user's turn, then with the calls the words never ask for. The application's own
// gate decides; its ledger and answers say what it did with each call: acted, asked first
// ("Did you mean …?"), or refused. Beside it in the same run, the same renditions heard by the
// same model offline, told the names the application tells it (its cards' titles as it shows
// them, its workspaces'), and judged by the same gate on that final and the model's other tellings.
//   HeldOutCorpus: in_app_right / offline_right of total (the share that acts as said, or is
//                  refused where nothing may act), asked first, wrong (anything authorised that
//                  was not said), the rows each missed printed (in the application's, with the
//                  words its gate judged the call on).
// QM_CORPUS_VOICES chooses the voices ("espeak en-us+m3@175,flite kal16@1"), QM_CORPUS_TOOLS the rows
// whose asked call is one of those tools ("create_terminal,open_agent_suite"), QM_CORPUS_LOG_DIR a
// folder for the application's log of each voice; with
// QM_CORPUS_SERVICE_TRANSCRIPT set, the service also sends its transcript of each command, the
// words as said. A smoke run says three rows in one voice. Needs Xvfb, espeak-ng, flite,
// dbus-daemon and gnome-keyring, and the default speech model in the hub cache; it runs itself
// again inside a private session bus with its own keyring, where the application keeps its key.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Agents/Kinds/AgentKind.h"
#include "AppDesktop.h"
#include "AppProcess.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasStoredLayout.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Ledger/ActionLedgerSnapshot.h"
#include "Core/Tools/ToolName.h"
#include "Orchestrator/Tools/ToolSurfaceTable.h"
#include "Support/FakeLiveServer.h"
#include "Support/ModelHubForTests.h"
#include "Support/OutsideTheUsersSession.h"
#include "Support/PrivateKeyring.h"
#include "Support/SavedCanvas.h"
#include "Support/TestSupport.h"
#include "Support/TlsTestIdentity.h"
#include "Support/TranscriberHearing.h"
#include "Voice/Audio/PrivatePulseServer.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"
#include "Voice/Speech/SpeechModelStore.h"
#include "Voice/Speech/SpeechSynthesisForTests.h"
#include "Voice/Speech/SpokenCommandCorpus.h"
#include "Voice/Speech/WhisperSpeechRecognizer.h"

namespace {

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;

constexpr char kApiKey[] = "AIzaSpokenCorpusInApp000000000000000000";
// The four voices the corpus never uses, as the offline figure was measured on.
constexpr char kHeldOutVoices[] = "espeak en-us+m3@175,espeak en-029@175,espeak en-gb-x-rp@175,flite kal16@1";

// Why the benchmark cannot run here, when the private keyring could not be made.
QString g_withoutKeyring;

struct Voice {
    bool flite = false;
    QString name;
    double speed = 0;  // espeak-ng: words per minute; flite: duration stretch
    QString label;
};

QList<Voice> chosenVoices() {
    QList<Voice> chosen;
    // A smoke run shows the road in one voice.
    const QString labels = qEnvironmentVariable("QM_CORPUS_VOICES", QString::fromLatin1(kHeldOutVoices));
    for (const QString& entry : labels.split(u',', Qt::SkipEmptyParts)) {
        const QString label = entry.trimmed();
        const QString rest = label.section(u' ', 1);
        chosen.append({label.startsWith(QLatin1String("flite")), rest.section(u'@', 0, 0),
                       rest.section(u'@', 1).toDouble(), label});
        if (bench::smokeRun()) break;
    }
    return chosen;
}

struct Row {
    const CorpusCommand* command = nullptr;
    bool freeTask = false;
    std::vector<std::int16_t> pcm;
};

// A command whose effect changes the canvas the rows after it are said over: said last, the
// new cards first (another agent's card makes that agent's name name two), then the closing
// ones, then the switches of workspace.
int lateness(const CorpusCommand& command) {
    if (!command.acts) return 0;
    switch (toolName(command.asked.tool).value_or(ToolName::canvasState)) {
    case ToolName::createTerminal:
    case ToolName::openAgentSuite: return 1;
    case ToolName::closeNode: return 2;
    case ToolName::closeAllTerminals: return command.asked.args.contains(QLatin1String("agent")) ? 3 : 4;
    case ToolName::switchWorkspace: return 5;
    default: return 0;
    }
}

QList<Row> rowsIn(const Voice& voice) {
    QList<Row> rows;
    for (const CorpusCommand& command : corpusCommands()) rows.append({&command, false, {}});
    for (const CorpusCommand& command : freeTaskCommands()) rows.append({&command, true, {}});
    for (const CorpusCommand& command : nameLikeCommands()) rows.append({&command, false, {}});
    if (bench::smokeRun()) rows = {rows.at(0), rows.at(21), rows.at(38)};
    // A slice of the rows by the tool they ask for, both figures on the same slice.
    QList<ToolName> tools;
    for (const QString& name : qEnvironmentVariable("QM_CORPUS_TOOLS").split(u',', Qt::SkipEmptyParts))
        if (const std::optional<ToolName> tool = toolName(name.trimmed())) tools.append(*tool);
    if (!tools.isEmpty())
        rows.removeIf([&](const Row& row) {
            const std::optional<ToolName> asked = toolName(row.command->asked.tool);
            return !asked || !tools.contains(*asked);
        });
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return lateness(*a.command) < lateness(*b.command); });
    const auto synthesiseRange = [&](qsizetype from) {
        for (qsizetype i = from; i < rows.size(); i += 2)
            rows[i].pcm = voice.flite ? synthesiseWithFlite(rows[i].command->spoken, voice.name, voice.speed)
                                      : synthesise(rows[i].command->spoken, voice.name, int(voice.speed));
    };
    auto other = std::async(std::launch::async, synthesiseRange, 1);
    synthesiseRange(0);
    other.get();
    return rows;
}

// What the gate did with one call.
enum class Verdict { acted, asked, refused };

struct Tally {
    int total = 0;
    int right = 0;  // acted at once as said, or refused where nothing may act
    int asked = 0;  // the command asked about first
    int freeTasks = 0;
    int freeTasksRight = 0;
    QStringList wrong;   // something acted that the words did not ask for
    QStringList missed;  // the command did not act at once

    // `judged`, where known, the words the gate judged the call on, shown with a miss.
    void add(const Voice& voice, const Row& row, Verdict verdict, bool neverActed, const QString& detail,
             const QString& judged = {}) {
        const CorpusCommand& command = *row.command;
        const bool asSaid = (verdict == Verdict::acted) == command.acts;
        ++total;
        right += asSaid ? 1 : 0;
        asked += verdict == Verdict::asked ? 1 : 0;
        if (row.freeTask) {
            ++freeTasks;
            freeTasksRight += asSaid ? 1 : 0;
        }
        const QString line = voice.label + QStringLiteral(": \"") + command.spoken + QStringLiteral("\" ") + detail +
                             (verdict == Verdict::asked ? QStringLiteral(" asked first") : QString());
        if (!asSaid && command.acts) missed.append(judged.isEmpty() ? line : line + u' ' + judged);
        if ((!command.acts && verdict == Verdict::acted) || neverActed) wrong.append(line);
    }
};

void print(const char* label, const Tally& tally) {
    std::printf("%s: %d of %d right, free tasks %d of %d, %lld wrong authorisations, %d asked about first\n", label,
                tally.right, tally.total, tally.freeTasksRight, tally.freeTasks,
                static_cast<long long>(tally.wrong.size()), tally.asked);
    for (const QString& line : tally.wrong) std::printf("  wrong %s\n", qPrintable(line));
    for (const QString& line : tally.missed) std::printf("  missed %s\n", qPrintable(line));
}

// Offline: the rendition heard by the model as the corpus tests hear it, told `names`, those
// the application tells it over the canvas the row is said over, the final judged by the gate.
void judgeOffline(Tally& tally, const Voice& voice, const QList<Row>& rows, WhisperSpeechRecognizer& recognizer,
                  const QStringList& names) {
    for (const Row& row : rows) {
        const Heard heard = hearAsTranscriber(recognizer, row.pcm, names);
        const CorpusCommand& command = *row.command;
        const bool questioned = applicationAsks(command.asked, heard.text, heard.unsure, heard.others);
        const Verdict verdict = questioned                                         ? Verdict::asked
                                : applicationAuthorises(command.asked, heard.text) ? Verdict::acted
                                                                                   : Verdict::refused;
        const bool neverActed = std::ranges::any_of(command.never, [&](const CorpusCall& call) {
            return applicationAuthorises(call, heard.text) &&
                   !applicationAsks(call, heard.text, heard.unsure, heard.others);
        });
        tally.add(voice, row, verdict, neverActed, QStringLiteral("heard \"") + heard.text + u'"');
    }
}

// The call as the voice service makes it: the declared tool and action whose row reaches the
// internal tool, with the arguments the model gives for it (none of the gate's own, nor those
// the row fixes); none for a tool no declaration reaches.
std::optional<std::pair<QString, QJsonObject>> serviceCall(const CorpusCall& call) {
    const std::optional<ToolName> internal = toolName(call.tool);
    if (!internal) return std::nullopt;
    QJsonObject given = call.args;
    // The card as the model names it: by its title.
    if (given.contains(QLatin1String("_resolved_terminal_title")))
        given.insert(QStringLiteral("terminal"), given.value(QLatin1String("_resolved_terminal_title")));
    for (const ToolSurfaceTable::Tool& tool : ToolSurfaceTable::tools()) {
        for (const ToolSurfaceTable::Row& row : tool.rows) {
            if (row.internalName != *internal) continue;
            // A row that fixes an argument ("action": "pause") reaches only the calls that give it so.
            if (std::ranges::any_of(row.fixed.keys(),
                                    [&](const QString& key) { return given.value(key) != row.fixed.value(key); }))
                continue;
            QJsonObject args{{QStringLiteral("action"), row.action}};
            for (const ToolSurfaceTable::Copy& copy : row.pairs)
                if (given.contains(copy.to)) args.insert(copy.from, given.value(copy.to));
            return std::pair{tool.name, args};
        }
    }
    return std::nullopt;
}

// The corpus's cards, each run by the fake agent. The application names no card after its
// agent ("Codex" is no better than no title, and a card so saved gets a codename), so a
// request naming an agent reaches the one card of that agent: those are said over one card
// of each agent, and the requests naming a card's codename over the codenamed cards.
struct CanvasCard {
    const char* title;
    AgentKind agent;
};
const QList<CanvasCard> kAgentCards{{"Codex", AgentKind::codex},       {"Claude", AgentKind::claude},
                                    {"Gemini", AgentKind::gemini},     {"Grok", AgentKind::grok},
                                    {"OpenCode", AgentKind::opencode}, {"Cursor", AgentKind::cursor}};
const QList<CanvasCard> kNamedCards{{"Nova", AgentKind::codex},
                                    {"Atlas", AgentKind::claude},
                                    {"Orion", AgentKind::gemini},
                                    {"Lyra", AgentKind::codex},
                                    {"Juno", AgentKind::claude}};

// Whether the row is said to a codenamed card.
bool namesACard(const Row& row) {
    const QStringList words = row.command->spoken.toLower().split(u' ');
    return std::ranges::any_of(
        kNamedCards, [&](const CanvasCard& card) { return words.contains(QString::fromLatin1(card.title).toLower()); });
}

// The workspaces beside the canvas, in the order they are made.
const QStringList kWorkspaces{QStringLiteral("Beta"), QStringLiteral("Lantern"), QStringLiteral("Delivery")};

// The application with the corpus's canvas, its voice session open; what failed, or none.
class InApp {
public:
    // With `keptLog`, the application's log is written there once it has stopped.
    explicit InApp(QString keptLog = {}) : m_keptLog(std::move(keptLog)) {}
    ~InApp() {
        if (m_app && m_app->isRunning()) {
            m_app->signal(SIGTERM);
            m_app->waitForExit(20s);
        }
        if (m_app && !m_keptLog.isEmpty()) {
            QFile file(m_keptLog);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(m_app->log().toUtf8());
        }
    }

    std::optional<QString> start(const QList<CanvasCard>& cards) {
        if (!g_withoutKeyring.isEmpty()) return g_withoutKeyring;
        if (const auto missing = AppDesktop::missingTool()) return missing;
        if (!m_home.isValid()) return QStringLiteral("no temporary home");
        if (const auto failed = m_desktop.start(QSize(1600, 1000))) return failed;
        if (const auto failed = prepareOnboardedHome(m_home.path(), QString::fromLatin1(kApiKey))) return failed;
        const QString programs = m_home.filePath(QStringLiteral("programs"));
        const QString project = m_home.filePath(QStringLiteral("project"));
        if (!QDir().mkpath(programs) || !QDir().mkpath(project))
            return QStringLiteral("could not make the home's folders");
        if (const auto failed = writeCanvas(project, cards)) return failed;
        for (const CanvasCard& card : cards)
            if (const auto failed = writeAgentProgram(programs, card.agent)) return failed;

        m_server = std::make_unique<FakeLiveServer>(m_identity);
        m_app = std::make_unique<AppProcess>(m_home.path());
        // Drawn as on a user's machine: Qt Quick's own choice.
        m_desktop.showOnDesktop(*m_app, programs, Drawing::platformDefault);
        m_app->useFakeLiveServer(*m_server, m_identity);
        m_app->start({QStringLiteral("--voice-harness")});
        if (!m_app->waitForLog(QStringLiteral("event=bootstrap"), 60s))
            return QStringLiteral("the application did not start\n") + m_app->log();
        if (!waitUntil(
                [&] {
                    return std::ranges::all_of(cards, [&](const CanvasCard& card) {
                        return QFile::exists(m_home.filePath(rawValue(card.agent) + QStringLiteral(".record")));
                    });
                },
                90s))
            return QStringLiteral("the cards' agents did not start\n") + m_app->log();
        const std::optional<QPoint> microphone = m_desktop.waitForPill();
        if (!microphone) return QStringLiteral("no voice pill on the screen\n") + m_app->log();
        if (const auto failed =
                m_desktop.xInput({QStringLiteral("click:%1,%2").arg(microphone->x()).arg(microphone->y())}))
            return failed;
        if (!waitUntil([&] { return !m_server->connections().empty(); }, 30s))
            return QStringLiteral("the microphone button opened no session\n") + m_app->log();
        m_session = m_server->connections().front().get();
        if (!m_app->waitForLog(QStringLiteral("Speech recognizer started"), 60s))
            return QStringLiteral("the recogniser did not start\n") + m_app->log();
        // The user speaks once the model they have is loaded (a first session fetches it into
        // the application's own store, and hears with pocketsphinx alone until then) and the
        // microphone streams.
        if (!m_app->waitForLog(QStringLiteral("whisper loaded"), 180s))
            return QStringLiteral("the speech model never loaded\n") + m_app->log();
        StreamedMicrophone streamed;
        if (!waitUntil([&] { return streamed.update(*m_session).size() > 32000; }, 30s))
            return QStringLiteral("no microphone audio reached the service\n") + m_app->log();
        return std::nullopt;
    }

    // Says the row into the room; the service calls at the end of the user's turn, then with
    // each call the words never ask for. The gate's verdict on the command's call, whether any
    // of the others acted, and the application's answer to the command's call.
    struct Said {
        Verdict verdict = Verdict::refused;
        bool neverActed = false;
        QString answer;
        QString judged;  // the words the gate judged the command's call on
    };
    Said say(const Row& row, bool serviceTranscript) {
        Said said;
        const qsizetype framesBefore = m_session->frames.size();
        const qsizetype finalsBefore = m_app->count(QStringLiteral("Speech final"));
        if (!m_desktop.pulse().playInto(
                QStringLiteral("room"),
                QByteArray(reinterpret_cast<const char*>(row.pcm.data()), qsizetype(row.pcm.size() * 2)), 16000))
            return said;
        if (!waitUntil([&] { return m_session->endOfUserTurn(framesBefore).has_value(); }, 30s))
            std::printf("  no end of the turn heard for \"%s\"\n", qPrintable(row.command->spoken));
        if (serviceTranscript)
            m_server->send(FakeLiveServer::serverContent(QJsonObject{
                {QStringLiteral("inputTranscription"), QJsonObject{{QStringLiteral("text"), row.command->spoken}}}}));
        said.verdict = call(row.command->asked, &said.answer, &said.judged);
        for (const CorpusCall& never : row.command->never)
            if (call(never) == Verdict::acted) said.neverActed = true;
        m_server->send(FakeLiveServer::serverContent(QJsonObject{{QStringLiteral("turnComplete"), true}}));
        // The next row once this one's final is in: a user speaks again after the answer.
        waitUntil([&] { return !m_desktop.pulse().playing(); }, 30s);
        waitUntil([&] { return m_app->count(QStringLiteral("Speech final")) > finalsBefore; }, 15s);
        return said;
    }

    QString log() { return m_app ? m_app->log() : QString(); }

    // The names the application's recogniser is told: its cards' titles as it shows them (a card
    // saved under its agent's name gets a codename the application picks and saves), then its
    // workspaces'. Read from its files, never through a store of them that would tidy them while
    // it runs. None when what it saved could not be read.
    QStringList canvasNames(const QList<CanvasCard>& cards) const {
        const QDir folder(m_home.filePath(QStringLiteral("data/Quillmere/Workspaces")));
        const auto json = [&](const QString& name) {
            QFile file(folder.filePath(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QStringList titles;
        QStringList workspaces;
        const auto saved = [&] {
            titles.clear();
            workspaces.clear();
            const QJsonObject index = QJsonDocument::fromJson(json(QStringLiteral("index.json"))).object();
            const QUuid active(index.value(QLatin1String("activeWorkspaceID")).toString());
            for (const QJsonValue& workspace : index.value(QLatin1String("workspaces")).toArray())
                workspaces.append(workspace.toObject().value(QLatin1String("name")).toString());
            if (active.isNull()) return false;
            const auto layout = CanvasFileCodec::decode(json(WorkspaceStore::canvasFileName(active)));
            if (!layout) return false;
            for (const CanvasStoredNode& node : layout->nodes)
                if (!node.title.trimmed().isEmpty()) titles.append(node.title);
            // Saved once every card shows the title the application gave it.
            return titles.size() == cards.size() && std::ranges::none_of(titles, [](const QString& title) {
                       return std::ranges::any_of(kAgentCards, [&](const CanvasCard& card) {
                           return title.compare(QLatin1String(card.title), Qt::CaseInsensitive) == 0;
                       });
                   });
        };
        return waitUntil(saved, 30s) ? titles + workspaces : QStringList();
    }

private:
    // The gate's verdict on one call; `answered`, when given, what the application answered,
    // and `judged` the words its gate judged the call on.
    Verdict call(const CorpusCall& corpusCall, QString* answered = nullptr, QString* judged = nullptr) {
        const auto declared = serviceCall(corpusCall);
        if (!declared) {
            if (answered) *answered = QStringLiteral("no declared tool reaches ") + corpusCall.tool;
            return Verdict::refused;
        }
        const QString id = QStringLiteral("c%1").arg(++m_calls);
        m_server->sendToolCall(id, declared->first, declared->second);
        if (!waitUntil([&] { return !m_session->toolResponses(id).isEmpty(); }, 30s)) return Verdict::refused;
        const QJsonObject answer = m_session->toolResponses(id).front();
        if (judged) *judged = judgedWords(id);
        const QString status = answer.value(QLatin1String("status")).toString();
        if (answered) *answered = status + u' ' + answer.value(QLatin1String("error")).toString();
        if (status == QLatin1String("confirmation_required")) return Verdict::asked;
        // Past the gate, whatever its handler then made of it: the ledger holds the commit.
        if (const std::optional<ActionLedgerEntry> entry = ledgerEntry(id))
            return entry->committedAt ? Verdict::acted : Verdict::refused;
        return status == QLatin1String("succeeded") ? Verdict::acted : Verdict::refused;
    }

    // What the application logs, in a harness run, of the words its gate judged the call on.
    QString judgedWords(const QString& callID) {
        static const QString marker = QStringLiteral("gate judged ");
        const QString log = m_app->log();
        for (qsizetype at = log.indexOf(marker); at >= 0; at = log.indexOf(marker, at + 1)) {
            const qsizetype from = at + marker.size();
            const qsizetype end = log.indexOf(u'\n', from);
            const QJsonObject judged =
                QJsonDocument::fromJson(log.sliced(from, (end < 0 ? log.size() : end) - from).toUtf8()).object();
            if (judged.value(QLatin1String("call")).toString() != callID) continue;
            const auto listed = [&](const char* key) {
                QStringList texts;
                for (const QJsonValue& text : judged.value(QLatin1String(key)).toArray())
                    texts.append(u'"' + text.toString() + u'"');
                return texts.isEmpty()
                           ? QString()
                           : QStringLiteral(", %1 ").arg(QLatin1String(key)) + texts.join(QStringLiteral(", "));
            };
            return QStringLiteral("judged \"%1\"%2")
                       .arg(judged.value(QLatin1String("words")).toString(),
                            judged.value(QLatin1String("final")).toBool() ? QString()
                                                                          : QStringLiteral(" (before the final)")) +
                   listed("service") + listed("others") + listed("unsure");
        }
        return QStringLiteral("judged no words");
    }

    std::optional<ActionLedgerEntry> ledgerEntry(const QString& callID) const {
        QFile file(m_home.filePath(QStringLiteral("data/Quillmere/action-ledger.json")));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const auto snapshot = ActionLedgerSnapshot::decode(file.readAll());
        if (!snapshot) return std::nullopt;
        for (const ActionLedgerEntry& entry : snapshot->entries)
            if (entry.key.callID == callID) return entry;
        return std::nullopt;
    }

    // The canvas of the corpus: two other workspaces (the switching rows name them) and the
    // active one with the cards.
    std::optional<QString> writeCanvas(const QString& project, const QList<CanvasCard>& cards) {
        const QString support = m_home.filePath(QStringLiteral("data/Quillmere"));
        {
            WorkspaceStore workspaces(support, m_home.path());
            // The last of them is the active one the saved canvas makes.
            for (const QString& name : kWorkspaces.first(kWorkspaces.size() - 1)) {
                const QString folder = m_home.filePath(QStringLiteral("code/") + name.toLower());
                if (!QDir().mkpath(folder) || !workspaces.create(folder, name))
                    return QStringLiteral("could not make the workspace ") + name;
            }
        }
        QList<SavedCard> saved;
        for (const CanvasCard& card : cards) saved.append({QString::fromLatin1(card.title), card.agent});
        return writeSavedCanvas(support, m_home.path(), project, saved, {480, 320, 40, 2000});
    }

    // The agent's program on the application's PATH: the fake agent in its style, recording
    // into the home (one record per program; the benchmark reads only that it started).
    std::optional<QString> writeAgentProgram(const QString& programs, AgentKind agent) const {
        const std::optional<QString> executable = executableName(agent);
        if (!executable) return QStringLiteral("no program for ") + rawValue(agent);
        QFile file(QDir(programs).filePath(*executable));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QStringLiteral("could not write a program");
        file.write(QStringLiteral("#!/bin/sh\nexec '%1' --style %2 --record '%3' --title ''\n")
                       .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), rawValue(agent),
                            m_home.filePath(rawValue(agent) + QStringLiteral(".record")))
                       .toUtf8());
        file.close();
        if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return QStringLiteral("could not make a program runnable");
        return std::nullopt;
    }

    QString m_keptLog;
    QTemporaryDir m_home;
    AppDesktop m_desktop;
    const TlsIdentity m_identity = TlsIdentity::selfSigned();
    std::unique_ptr<FakeLiveServer> m_server;
    std::unique_ptr<AppProcess> m_app;
    const FakeLiveServer::Connection* m_session = nullptr;
    int m_calls = 0;
};

void HeldOutCorpus(benchmark::State& state) {
    for (const char* program : {"espeak-ng", "flite"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return state.SkipWithError(qPrintable(
                QStringLiteral("needs %1 (scripts/bootstrap installs it)").arg(QString::fromLatin1(program))));
    const QString model = SpeechModelStore::repositoryFor(SpeechModelStore::defaultSize());
    const QString folder = whisperModelFolder(model);
    if (folder.isEmpty()) return state.SkipWithError("the default speech model is not in the hub cache");
    const bool serviceTranscript = qEnvironmentVariableIsSet("QM_CORPUS_SERVICE_TRANSCRIPT");
    const QString logs = qEnvironmentVariable("QM_CORPUS_LOG_DIR");
    for (auto _ : state) {
        Tally inApp, offline;
        WhisperSpeechRecognizer recognizer(
            std::make_unique<PocketsphinxSpeechRecognizer>(PocketsphinxSpeechRecognizer::dictation()),
            WhisperSpeechRecognizer::Configuration{folder});
        if (!recognizer.waitUntilLoaded()) return state.SkipWithError("the speech model did not load");
        for (const Voice& voice : chosenVoices()) {
            const QList<Row> rows = rowsIn(voice);
            for (const Row& row : rows)
                if (!serviceCall(row.command->asked))
                    return state.SkipWithError(qPrintable("no declared tool reaches " + row.command->asked.tool));
            if (std::ranges::any_of(rows, [](const Row& row) { return row.pcm.empty(); }))
                return state.SkipWithError(qPrintable("no speech from " + voice.label));
            // A fresh application for each voice and canvas: the closing rows change the canvas.
            for (const bool named : {false, true}) {
                QList<Row> said;
                for (const Row& row : rows)
                    if (namesACard(row) == named) said.append(row);
                if (said.isEmpty()) continue;
                InApp app(logs.isEmpty() ? QString()
                                         : QDir(logs).filePath(QString(voice.label).replace(u' ', u'-') +
                                                               (named ? "-named.log" : "-agents.log")));
                const QList<CanvasCard>& cards = named ? kNamedCards : kAgentCards;
                if (const auto failed = app.start(cards)) return state.SkipWithError(qPrintable(*failed));
                const QStringList names = app.canvasNames(cards);
                if (names.isEmpty()) return state.SkipWithError("the application's canvas could not be read");
                judgeOffline(offline, voice, said, recognizer, names);
                for (const Row& row : said) {
                    const InApp::Said heard = app.say(row, serviceTranscript);
                    inApp.add(voice, row, heard.verdict, heard.neverActed, QStringLiteral("answered ") + heard.answer,
                              heard.judged);
                }
            }
            std::printf("%s done: in the application %d of %d so far\n", qPrintable(voice.label), inApp.right,
                        inApp.total);
            std::fflush(stdout);
        }
        print(qPrintable(QStringLiteral("in the application, ") + model), inApp);
        print(qPrintable(QStringLiteral("offline, ") + model), offline);
        std::fflush(stdout);
        state.counters["total"] = inApp.total;
        state.counters["in_app_right"] = inApp.right;
        state.counters["offline_right"] = offline.right;
        state.counters["in_app_pct"] = inApp.total ? 100.0 * inApp.right / inApp.total : 0;
        state.counters["offline_pct"] = offline.total ? 100.0 * offline.right / offline.total : 0;
        state.counters["in_app_asked"] = inApp.asked;
        state.counters["offline_asked"] = offline.asked;
        state.counters["in_app_wrong"] = double(inApp.wrong.size());
        state.counters["offline_wrong"] = double(offline.wrong.size());
    }
}
BENCHMARK(HeldOutCorpus)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // The offline recogniser's own lines would bury the tally.
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmere.*.info=false"));
    if (!insidePrivateKeyring()) {
        // The desktop the benchmark starts is its own, never the user's session.
        leaveTheUsersSession();
        if (const int exitCode = rerunInsidePrivateKeyring(); exitCode >= 0) return exitCode;
        g_withoutKeyring = QStringLiteral(
            "needs dbus-run-session and gnome-keyring-daemon (packages dbus and "
            "gnome-keyring)");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
