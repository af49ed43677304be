#pragma once

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QUrl>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Page/BrowserCardPageAutomation.h"
#include "Canvas/Browser/Policy/HostResolver.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ScriptedBrowserEngine.h"

namespace qm::test {

inline const QString kReaderPublicPage = QStringLiteral("https://pub.quillmere-fixture.net/results");
inline const QString kReaderPrivatePage = QStringLiteral("https://priv.quillmere-fixture.net/admin");

// The fixture's DNS: the public-looking and the private test hosts, plus the search engine.
class PageFixtureResolver final : public HostResolver {
public:
    HostResolution resolve(const QString& host) override {
        QMutexLocker lock(&m_lock);
        const QByteArray address = m_answers.value(host);
        if (address.isEmpty()) return HostResolution{{}, QStringLiteral("DNS resolution failed (error -65554).")};
        return HostResolution{{address}, std::nullopt};
    }

private:
    QMutex m_lock;
    const QHash<QString, QByteArray> m_answers{
        {QStringLiteral("pub.quillmere-fixture.net"), QByteArray("\xC6\x33\x63\x07", 4)},   // 198.51.99.7
        {QStringLiteral("priv.quillmere-fixture.net"), QByteArray("\x0A\x00\x00\x05", 4)},  // 10.0.0.5
        {QStringLiteral("www.google.com"), QByteArray("\x8E\xFA\x4A\x44", 4)},              // 142.250.74.68
    };
};

// One link as the reading script answers it.
struct PageAnswerLink {
    QString text;
    QString href;
    bool isSearchResult = false;
};

inline QJsonObject pageError(const QString& text) { return QJsonObject{{QStringLiteral("error"), text}}; }

// A browser card over a scripted engine with its page automation, a manual clock and the
// fixture's DNS installed for the test's length.
class BrowserPageTest : public ::testing::Test {
protected:
    BrowserPageTest() {
        auto scripted = std::make_unique<ScriptedBrowserEngine>();
        engine = scripted.get();
        model = std::make_unique<BrowserNodeModel>(std::move(scripted), std::nullopt, true, false);
        automation = makeBrowserPageAutomation(*model, clock);
        model->setAutomation(automation);
        HostResolver::install(&resolver);
    }
    ~BrowserPageTest() override { HostResolver::install(nullptr); }

    // The page the card shows after a main-frame navigation committed and, unless told,
    // finished; the policy allowed it.
    void showPage(const QString& address, bool finished = true) {
        BrowserNavigationState& state = model->navigationState();
        const quint64 before = state.navigationGeneration;
        engine->startProvisional();
        // The card's own delegate counts the start where it listens; otherwise count it here.
        if (state.navigationGeneration == before) ++state.navigationGeneration;
        engine->commit(QUrl(address));
        if (finished) engine->finish();
        state.lastCommittedNavigationURL = address;
        state.lastCommittedNavigationGeneration = state.navigationGeneration;
        state.lastNavigationEvidence = QJsonObject{{QStringLiteral("allowed"), true},
                                                   {QStringLiteral("requested_url"), address},
                                                   {QStringLiteral("phase"), QStringLiteral("response")}};
    }
    quint64 generation() const { return model->navigationState().navigationGeneration; }

    using AnswerLink = PageAnswerLink;
    // The reading script's answer for a page.
    static QString readingAnswer(const QString& address, const QList<AnswerLink>& links,
                                 const QString& title = QStringLiteral("Results"),
                                 const QString& text = QStringLiteral("Some page text")) {
        QJsonArray entries;
        for (const AnswerLink& link : links)
            entries.append(QJsonObject{{QStringLiteral("t"), link.text},
                                       {QStringLiteral("h"), link.href},
                                       {QStringLiteral("r"), link.isSearchResult}});
        const QJsonObject answer{{QStringLiteral("title"), title},
                                 {QStringLiteral("url"), address},
                                 {QStringLiteral("links"), entries},
                                 {QStringLiteral("text"), text}};
        return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }
    // Every script answers `answer`.
    void answerScripts(const QString& answer) {
        engine->answerScript = [answer](const QString&, quint32) { return std::optional<QVariant>(answer); };
    }
    // Reads the page on screen through the card, answering the reading script with `links`.
    QJsonObject read(const QList<AnswerLink>& links) {
        answerScripts(readingAnswer(model->currentURLString(), links));
        return QCoro::waitFor(automation->readPageResult(std::nullopt, std::nullopt));
    }

    ManualClock clock;
    PageFixtureResolver resolver;
    ScriptedBrowserEngine* engine = nullptr;
    std::unique_ptr<BrowserNodeModel> model;
    std::shared_ptr<BrowserCardPageAutomation> automation;
};

// Runs a task that waits on the manual clock: its result once it has one.
template <typename T>
class StartedTask {
public:
    explicit StartedTask(QCoro::Task<T> task) : m_result(std::make_shared<std::optional<T>>()) {
        m_runner = run(std::move(task), m_result);
    }
    bool done() const { return m_result->has_value(); }
    const T& result() const { return **m_result; }

private:
    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result) {
        *result = co_await std::move(task);
    }
    std::shared_ptr<std::optional<T>> m_result;
    QCoro::Task<> m_runner;
};

}  // namespace qm::test
