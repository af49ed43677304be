#include "UI/Common/Env.h"

#include <cmath>
#include <mutex>

#include <QEasingCurve>
#include <QQmlEngine>
#include <QRectF>

#include "UI/Canvas/CanvasNodeListModel.h"
#include "UI/Canvas/CanvasToolbarModel.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/InteractionCadencePump.h"
#include "UI/Canvas/MouseDragHandle.h"
#include "UI/Canvas/NodeViewModel.h"
#include "UI/Canvas/TerminalHostView.h"
#include "UI/Canvas/TerminalSessionViewModel.h"
#include "UI/Common/Motion.h"
#include "UI/Hud/VoiceHudViewModel.h"
#include "UI/Settings/OnboardingViewModel.h"
#include "UI/Settings/PermissionsViewModel.h"
#include "UI/Window/LayoutPresetThumbnailGeometry.h"
#include "UI/Window/RootViewModel.h"
#include "UI/Window/ToastListModel.h"

namespace qm {

namespace {

constexpr const char* kEnvProperty = "qmEnv";
constexpr const char* kUri = "Quillmere.Env";

void registerTypes() {
    qmlRegisterSingletonType<Env>(kUri, 1, 0, "Env", [](QQmlEngine* engine, QJSEngine*) -> QObject* {
        Env* env = Env::of(*engine);
        // Without an installed env the views find no stores, as in a bare engine.
        if (!env) return nullptr;
        QJSEngine::setObjectOwnership(env, QJSEngine::CppOwnership);
        return env;
    });
    qmlRegisterType<InteractionCadencePump>(kUri, 1, 0, "InteractionCadencePump");
    qmlRegisterType<MouseDragHandle>(kUri, 1, 0, "MouseDragHandle");
    qmlRegisterType<NodeViewModel>(kUri, 1, 0, "NodeViewModel");
    qmlRegisterType<TerminalHostView>(kUri, 1, 0, "TerminalHostView");
    qmlRegisterUncreatableType<TerminalSessionViewModel>(kUri, 1, 0, "TerminalSessionViewModel",
                                                         QStringLiteral("made by its card"));
    qmlRegisterUncreatableType<RootViewModel>(kUri, 1, 0, "RootViewModel", QStringLiteral("made by the application"));
    qmlRegisterUncreatableType<ToastListModel>(kUri, 1, 0, "ToastListModel", QStringLiteral("made by the application"));
    qmlRegisterUncreatableType<CanvasViewModel>(kUri, 1, 0, "CanvasViewModel",
                                                QStringLiteral("made by the application"));
    qmlRegisterUncreatableType<CanvasNodeListModel>(kUri, 1, 0, "CanvasNodeListModel",
                                                    QStringLiteral("made by the application"));
    qmlRegisterUncreatableType<CanvasToolbarModel>(kUri, 1, 0, "CanvasToolbarModel",
                                                   QStringLiteral("made by the application"));
    qmlRegisterUncreatableType<OnboardingViewModel>(kUri, 1, 0, "OnboardingViewModel",
                                                    QStringLiteral("made by the application"));
    qmlRegisterUncreatableType<PermissionsViewModel>(kUri, 1, 0, "PermissionsViewModel",
                                                     QStringLiteral("made by the application"));
    qmlRegisterUncreatableType<VoiceHudViewModel>(kUri, 1, 0, "VoiceHudViewModel",
                                                  QStringLiteral("made by the application"));
}

}  // namespace

Env::Env(Clock& clock, Models models, QObject* parent) : QObject(parent), m_clock(clock), m_models(models) {}

void Env::install(QQmlEngine& engine, Env& env) {
    static std::once_flag registered;
    std::call_once(registered, registerTypes);
    engine.setProperty(kEnvProperty, QVariant::fromValue<QObject*>(&env));
}

Env* Env::of(const QQmlEngine& engine) { return qobject_cast<Env*>(engine.property(kEnvProperty).value<QObject*>()); }

QVariantList Env::presetFrames(const QString& mode, double width, double height, double gap) const {
    QVariantList list;
    const auto parsed = canvasLayoutModeFromRawValue(mode);
    if (!parsed) return list;
    for (const QRectF& rect : LayoutPresetThumbnailGeometry::frames(*parsed, QSizeF(width, height), gap)) {
        list.append(rect);
    }
    return list;
}

QVariantMap Env::spring(double response, double dampingFraction) const {
    const Motion::Spring spring = Motion::spring(response, dampingFraction);
    return {{QStringLiteral("duration"), reduceMotion() ? qint64(0) : qint64(spring.duration.count())},
            {QStringLiteral("easing"), QVariant::fromValue(spring.easing)}};
}

QVariantMap Env::easeInOut(double seconds) const {
    return {{QStringLiteral("duration"), reduceMotion() ? qint64(0) : qint64(std::llround(seconds * 1000))},
            {QStringLiteral("easing"), QVariant::fromValue(QEasingCurve(QEasingCurve::InOutQuad))}};
}

}  // namespace qm
