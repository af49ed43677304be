#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

class QQmlEngine;

namespace qm {

class CanvasToolbarModel;
class CanvasViewModel;
class Clock;
class OnboardingViewModel;
class PermissionsViewModel;
class RootViewModel;
class ToastListModel;
class VoiceHudViewModel;

// What the views of one QML engine reach: the view models that the application
// (or a test fixture) built over its stores, and a few pure helpers. QML reads it
// as the singleton `Env` of `import Quillmere.Env`; each engine has its own.
// An unset model reads as null. Main thread only.
class Env final : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("UI/Canvas/CanvasToolbarModel.h")
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_MOC_INCLUDE("UI/Hud/VoiceHudViewModel.h")
    Q_MOC_INCLUDE("UI/Settings/OnboardingViewModel.h")
    Q_MOC_INCLUDE("UI/Settings/PermissionsViewModel.h")
    Q_MOC_INCLUDE("UI/Window/RootViewModel.h")
    Q_MOC_INCLUDE("UI/Window/ToastListModel.h")
    Q_PROPERTY(qm::RootViewModel* root READ root CONSTANT)
    Q_PROPERTY(qm::ToastListModel* toasts READ toasts CONSTANT)
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas CONSTANT)
    Q_PROPERTY(qm::CanvasToolbarModel* toolbar READ toolbar CONSTANT)
    Q_PROPERTY(qm::OnboardingViewModel* onboarding READ onboarding CONSTANT)
    Q_PROPERTY(qm::PermissionsViewModel* permissions READ permissions CONSTANT)
    Q_PROPERTY(qm::VoiceHudViewModel* hud READ hud CONSTANT)
    Q_PROPERTY(QObject* commands READ commands CONSTANT)
    // Animations end at once (tests, and users who ask for less motion).
    Q_PROPERTY(bool reduceMotion READ reduceMotion CONSTANT)

public:
    struct Models {
        RootViewModel* root = nullptr;
        ToastListModel* toasts = nullptr;
        CanvasViewModel* canvas = nullptr;
        CanvasToolbarModel* toolbar = nullptr;
        OnboardingViewModel* onboarding = nullptr;
        PermissionsViewModel* permissions = nullptr;
        VoiceHudViewModel* hud = nullptr;
        // The menu's command target (the application delegate).
        QObject* commands = nullptr;
        bool reduceMotion = false;
    };

    Env(Clock& clock, Models models, QObject* parent = nullptr);

    // Registers the QML types once per process and makes `env` the singleton of
    // `engine`. The env must outlive the engine's objects.
    static void install(QQmlEngine& engine, Env& env);
    // The env installed on `engine`; null when none was.
    static Env* of(const QQmlEngine& engine);

    Clock& clock() const { return m_clock; }
    RootViewModel* root() const { return m_models.root; }
    ToastListModel* toasts() const { return m_models.toasts; }
    CanvasViewModel* canvas() const { return m_models.canvas; }
    CanvasToolbarModel* toolbar() const { return m_models.toolbar; }
    OnboardingViewModel* onboarding() const { return m_models.onboarding; }
    PermissionsViewModel* permissions() const { return m_models.permissions; }
    VoiceHudViewModel* hud() const { return m_models.hud; }
    QObject* commands() const { return m_models.commands; }
    bool reduceMotion() const { return m_models.reduceMotion; }

    // The miniature cards of a layout mode (raw value) in a thumbnail of that size,
    // as rectangles; empty for an unknown mode.
    Q_INVOKABLE QVariantList presetFrames(const QString& mode, double width, double height, double gap) const;
    // A spring as an animation: "duration" (ms, its settle time; 0 with reduced
    // motion) and "easing".
    Q_INVOKABLE QVariantMap spring(double response, double dampingFraction) const;
    // An ease-in-out curve of `seconds`, in the same shape.
    Q_INVOKABLE QVariantMap easeInOut(double seconds) const;

private:
    Clock& m_clock;
    Models m_models;
};

}  // namespace qm
