#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>

namespace qm {

// A browser card's model as the canvas store uses it: its identifier, the address to
// save and the media flag fixed at creation. Shared by every copy of its card. The
// web view comes with the browser subsystem; until then no page is loaded. Main
// thread only.
class BrowserNodeModel {
public:
    BrowserNodeModel(const std::optional<QUrl>& initialURL, bool defersInitialNavigation,
                     bool supportsAutomatedMediaPlayback);

    const QUuid id = QUuid::createUuid();
    const bool supportsAutomatedMediaPlayback;
    const bool defersInitialNavigation;

    // The page's address, else the typed address text; may be empty.
    const QString& currentURLString() const { return m_currentURLString; }
    void setCurrentURLString(const QString& text) { m_currentURLString = text; }

    // Runs a script in the card's page without waiting for its result; installed
    // with the web view, none until then.
    std::function<void(const QString& script)> javaScriptRunner;
    // Evaluates a script in the main frame inside the card's isolated automation world
    // and hands its result to `done` once (an invalid value when it failed); installed
    // with the web view, none until then.
    std::function<void(const QString& script, std::function<void(const QVariant& result)> done)> automationEvaluator;

    // Retires the model when its card is removed: playback stops for good.
    void teardown() { m_isTornDown = true; }
    bool isTornDown() const { return m_isTornDown; }

private:
    QString m_currentURLString;
    bool m_isTornDown = false;
};

}  // namespace qm
