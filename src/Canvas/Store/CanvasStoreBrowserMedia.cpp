#include <charconv>
#include <cmath>
#include <memory>

#include <QPointer>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasStore.h"
#include "Foundation/Runtime/Completion.h"

namespace qm {

namespace {

const QString kAudibleMediaProbe = QStringLiteral(
    "(() => {\n"
    "  const m = [...document.querySelectorAll('video, audio')];\n"
    "  return m.some(x => !x.paused && !x.ended && x.readyState >= 2 && !x.muted) ? '1' : '0';\n"
    "})()");
const QString kVolumeScriptHead = QStringLiteral(
    "(() => {\n"
    "  document.querySelectorAll('video, audio').forEach(m => { try { m.volume = ");
const QString kVolumeScriptTail = QStringLiteral("; } catch (e) {} });\n})()");

// The shortest decimal that reads back as the same double, always with a fraction part.
QString shortestDecimal(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

QList<std::shared_ptr<BrowserNodeModel>> browserModels(const QList<CanvasNode>& nodes) {
    QList<std::shared_ptr<BrowserNodeModel>> models;
    for (const CanvasNode& card : nodes) {
        const auto* browser = std::get_if<BrowserNodeContent>(&card.content);
        if (browser && browser->model) models.append(browser->model);
    }
    return models;
}

}  // namespace

QCoro::Task<bool> CanvasStore::anyBrowserAudioPlaying() {
    // The cards as they stand now; each model is kept alive while its page answers.
    const QList<std::shared_ptr<BrowserNodeModel>> models = browserModels(m_nodes);
    Clock& clock = m_clock;
    for (const std::shared_ptr<BrowserNodeModel>& model : models) {
        if (!model->engine()) continue;
        auto answer = std::make_shared<Completion<QVariant>>();
        // The probe resumes inside `complete`, which may drop the callback that called it:
        // each caller keeps the completion alive on its own stack.
        model->evaluateInAutomationWorld(kAudibleMediaProbe, [answer](const QVariant& result) {
            const auto keep = answer;
            keep->complete(result);
        });
        // A page that never answers must not hold the voice session's media poll.
        const TimerId timeout = clock.schedule(browserAudioProbeTimeout, [answer] {
            const auto keep = answer;
            keep->complete(QVariant());
        });
        Completion<QVariant>::Awaiter waiting{answer};
        const QVariant result = co_await waiting;
        clock.cancel(timeout);
        if (result.typeId() == QMetaType::QString && result.toString() == QLatin1String("1")) co_return true;
    }
    co_return false;
}

void CanvasStore::setAllBrowserMediaVolume(double volume) {
    double clamped = std::isnan(volume) ? 1.0 : std::min(1.0, volume);
    if (clamped < 0) clamped = 0;
    const QString script = kVolumeScriptHead + shortestDecimal(clamped) + kVolumeScriptTail;
    for (const std::shared_ptr<BrowserNodeModel>& model : browserModels(m_nodes)) {
        model->runPageScript(script);
    }
}

}  // namespace qm
