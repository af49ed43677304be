#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include "UI/Common/EngineContext.h"

class QJSEngine;

namespace qm {

class CanvasToolbarModel;
class CanvasViewModel;
class OnboardingViewModel;
class PermissionsViewModel;
class ReportSheetModel;
class RootViewModel;
class SettingsSheetModel;
class ToastListModel;
class VoiceHudViewModel;
class AttentionViewModel;
class WallpaperModel;
class WorkspaceGalleryModel;

// What the views of one QML engine reach: the view models that the application
// (or a test fixture) built over its stores, and a few pure helpers. QML reads it
// as the singleton `Env` of the module; each engine has the env installed on it
// (EngineContext::install). An unset model reads as null. Main thread only.
// (The base is named in full: the QML tools resolve only that name.)
class Env final : public qm::EngineContext {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("UI/Canvas/CanvasToolbarModel.h")
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_MOC_INCLUDE("UI/Hud/VoiceHudViewModel.h")
    Q_MOC_INCLUDE("UI/Settings/OnboardingViewModel.h")
    Q_MOC_INCLUDE("UI/Settings/PermissionsViewModel.h")
    Q_MOC_INCLUDE("UI/Settings/SettingsSheetModel.h")
    Q_MOC_INCLUDE("UI/Window/RootViewModel.h")
    Q_MOC_INCLUDE("UI/Window/ToastListModel.h")
    Q_MOC_INCLUDE("UI/Window/ReportSheetModel.h")
    Q_MOC_INCLUDE("UI/Hud/AttentionViewModel.h")
    Q_MOC_INCLUDE("UI/Window/WallpaperModel.h")
    Q_MOC_INCLUDE("UI/Window/WorkspaceGalleryModel.h")
    Q_PROPERTY(qm::RootViewModel* root READ root CONSTANT)
    Q_PROPERTY(qm::ToastListModel* toasts READ toasts CONSTANT)
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas CONSTANT)
    Q_PROPERTY(qm::CanvasToolbarModel* toolbar READ toolbar CONSTANT)
    Q_PROPERTY(qm::OnboardingViewModel* onboarding READ onboarding CONSTANT)
    Q_PROPERTY(qm::PermissionsViewModel* permissions READ permissions CONSTANT)
    Q_PROPERTY(qm::VoiceHudViewModel* hud READ hud CONSTANT)
    Q_PROPERTY(qm::SettingsSheetModel* settings READ settings CONSTANT)
    Q_PROPERTY(qm::ReportSheetModel* report READ report CONSTANT)
    Q_PROPERTY(qm::AttentionViewModel* attention READ attention CONSTANT)
    Q_PROPERTY(qm::WallpaperModel* wallpaper READ wallpaper CONSTANT)
    Q_PROPERTY(qm::WorkspaceGalleryModel* gallery READ gallery CONSTANT)

public:
    struct Models {
        RootViewModel* root = nullptr;
        ToastListModel* toasts = nullptr;
        CanvasViewModel* canvas = nullptr;
        CanvasToolbarModel* toolbar = nullptr;
        OnboardingViewModel* onboarding = nullptr;
        PermissionsViewModel* permissions = nullptr;
        VoiceHudViewModel* hud = nullptr;
        SettingsSheetModel* settings = nullptr;
        AttentionViewModel* attention = nullptr;
        ReportSheetModel* report = nullptr;
        WallpaperModel* wallpaper = nullptr;
        WorkspaceGalleryModel* gallery = nullptr;
        bool reduceMotion = false;
    };

    Env(Clock& clock, Models models, QObject* parent = nullptr);

    // The env installed on `engine`; null when none was.
    static Env* of(const QQmlEngine& engine);
    // The engine's singleton: its installed env, which the engine never owns. Null
    // without one, as in a bare engine, where the views find no stores.
    static Env* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    RootViewModel* root() const { return m_models.root; }
    ToastListModel* toasts() const { return m_models.toasts; }
    CanvasViewModel* canvas() const { return m_models.canvas; }
    CanvasToolbarModel* toolbar() const { return m_models.toolbar; }
    OnboardingViewModel* onboarding() const { return m_models.onboarding; }
    PermissionsViewModel* permissions() const { return m_models.permissions; }
    VoiceHudViewModel* hud() const { return m_models.hud; }
    SettingsSheetModel* settings() const { return m_models.settings; }
    ReportSheetModel* report() const { return m_models.report; }
    AttentionViewModel* attention() const { return m_models.attention; }
    WallpaperModel* wallpaper() const { return m_models.wallpaper; }
    WorkspaceGalleryModel* gallery() const { return m_models.gallery; }

    // The miniature cards of a layout mode (raw value) in a thumbnail of that size,
    // as rectangles; empty for an unknown mode.
    Q_INVOKABLE QVariantList presetFrames(const QString& mode, double width, double height, double gap) const;

private:
    Models m_models;
};

}  // namespace qm
