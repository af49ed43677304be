#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariantList>

namespace qm {

class AppState;
class ErrorCenter;
class ReportCenter;
class SettingsStore;
class WorkspaceStore;

// What the root view routes on: whether setup is finished, whether the gallery
// stands in for the canvas, whether attention cards are on and whether the report
// sheet is up; and the toasts as plain values QML can read, addressed by their id
// text. A store that was not given reads as false.
class RootViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QVariantList toasts READ toasts NOTIFY toastsChanged)
    Q_PROPERTY(bool isShowingGallery READ isShowingGallery NOTIFY isShowingGalleryChanged)
    Q_PROPERTY(bool attentionCardsEnabled READ attentionCardsEnabled NOTIFY attentionCardsEnabledChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool reportPresenting READ reportPresenting WRITE setReportPresenting NOTIFY reportPresentingChanged)
    // A sheet (settings or report) lies over the screen: the menus and popovers under it close.
    Q_PROPERTY(bool sheetShown READ sheetShown NOTIFY sheetShownChanged)

public:
    RootViewModel(AppState& state, ErrorCenter& errors, QObject* parent = nullptr);
    RootViewModel(AppState& state, ErrorCenter& errors, WorkspaceStore* workspaces, SettingsStore* settings,
                  ReportCenter* reports, QObject* parent = nullptr);

    bool ready() const;
    // Oldest first; each entry has "id", "style" ("info", "success", "warning",
    // "error"), "title", "message" and "actionLabel" (empty when there is no button).
    QVariantList toasts() const;
    bool isShowingGallery() const;
    bool attentionCardsEnabled() const;
    bool reportPresenting() const;
    bool showSettings() const;
    bool sheetShown() const { return showSettings() || reportPresenting(); }
    void setShowSettings(bool show);
    void setReportPresenting(bool presenting);

    // Back to the canvas from the workspace gallery.
    Q_INVOKABLE void closeGallery();
    Q_INVOKABLE void dismissToast(const QString& id);
    Q_INVOKABLE void performToastAction(const QString& id);

Q_SIGNALS:
    void readyChanged();
    void toastsChanged();
    void isShowingGalleryChanged();
    void attentionCardsEnabledChanged();
    void reportPresentingChanged();
    void showSettingsChanged();
    void sheetShownChanged();

private:
    QPointer<AppState> m_state;
    QPointer<ErrorCenter> m_errors;
    QPointer<WorkspaceStore> m_workspaces;
    QPointer<SettingsStore> m_settings;
    QPointer<ReportCenter> m_reports;
};

}  // namespace qm
