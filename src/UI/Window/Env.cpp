#include "UI/Window/Env.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QRectF>

#include "UI/Window/LayoutPresetThumbnailGeometry.h"

// The module's types register when QML first imports it; naming the generated
// function keeps the linker from leaving that registration out of the static library.
void qml_register_types_Quillmere_UI();

namespace qm {

namespace {

[[gnu::used]] void (*const kModuleRegistration)() = &qml_register_types_Quillmere_UI;

}  // namespace

Env::Env(Clock& clock, Models models, QObject* parent)
    : EngineContext(clock, models.reduceMotion, parent), m_models(models) {}

Env* Env::of(const QQmlEngine& engine) { return qobject_cast<Env*>(EngineContext::of(engine)); }

Env* Env::create(QQmlEngine* engine, QJSEngine*) {
    Env* env = engine ? of(*engine) : nullptr;
    if (env) QJSEngine::setObjectOwnership(env, QJSEngine::CppOwnership);
    return env;
}

QVariantList Env::presetFrames(const QString& mode, double width, double height, double gap) const {
    QVariantList list;
    const auto parsed = canvasLayoutModeFromRawValue(mode);
    if (!parsed) return list;
    for (const QRectF& rect : LayoutPresetThumbnailGeometry::frames(*parsed, QSizeF(width, height), gap)) {
        list.append(rect);
    }
    return list;
}

}  // namespace qm
