#include "UI/Window/RootViewModel.h"

#include <QUuid>
#include <QVariantMap>

#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ReportCenter.h"

namespace qm {

RootViewModel::RootViewModel(AppState& state, ErrorCenter& errors, QObject* parent)
    : RootViewModel(state, errors, nullptr, nullptr, nullptr, parent) {}

RootViewModel::RootViewModel(AppState& state, ErrorCenter& errors, WorkspaceStore* workspaces, SettingsStore* settings,
                             ReportCenter* reports, QObject* parent)
    : QObject(parent),
      m_state(&state),
      m_errors(&errors),
      m_workspaces(workspaces),
      m_settings(settings),
      m_reports(reports) {
    connect(&state, &AppState::phaseChanged, this, &RootViewModel::readyChanged);
    connect(&errors, &ErrorCenter::toastsChanged, this, &RootViewModel::toastsChanged);
    connect(&state, &AppState::showSettingsChanged, this, &RootViewModel::showSettingsChanged);
    connect(this, &RootViewModel::showSettingsChanged, this, &RootViewModel::sheetShownChanged);
    connect(this, &RootViewModel::reportPresentingChanged, this, &RootViewModel::sheetShownChanged);
    if (workspaces) {
        connect(workspaces, &WorkspaceStore::isShowingGalleryChanged, this, &RootViewModel::isShowingGalleryChanged);
    }
    if (settings) {
        connect(settings, &SettingsStore::agentAttentionCardsEnabledChanged, this,
                &RootViewModel::attentionCardsEnabledChanged);
    }
    if (reports) connect(reports, &ReportCenter::isPresentingChanged, this, &RootViewModel::reportPresentingChanged);
}

void RootViewModel::closeGallery() {
    if (m_workspaces) m_workspaces->setShowingGallery(false);
}

bool RootViewModel::isShowingGallery() const { return m_workspaces && m_workspaces->isShowingGallery(); }

bool RootViewModel::attentionCardsEnabled() const { return m_settings && m_settings->agentAttentionCardsEnabled(); }

bool RootViewModel::reportPresenting() const { return m_reports && m_reports->isPresenting(); }

bool RootViewModel::showSettings() const { return m_state && m_state->showSettings(); }

void RootViewModel::setShowSettings(bool show) {
    if (m_state) m_state->setShowSettings(show);
}

void RootViewModel::setReportPresenting(bool presenting) {
    if (m_reports) m_reports->setPresenting(presenting);
}

bool RootViewModel::ready() const { return m_state && m_state->phase() == AppPhase::ready; }

QVariantList RootViewModel::toasts() const {
    QVariantList list;
    if (!m_errors) return list;
    for (const Toast& toast : m_errors->toasts()) {
        list.append(QVariantMap{
            {QStringLiteral("id"), toast.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("style"), rawValue(toast.style)},
            {QStringLiteral("title"), toast.title},
            {QStringLiteral("message"), toast.message},
            {QStringLiteral("actionLabel"), toast.hasActionButton() ? *toast.actionLabel : QString()},
        });
    }
    return list;
}

void RootViewModel::dismissToast(const QString& id) {
    if (const auto uuid = toastIdFromText(id); uuid && m_errors) m_errors->dismiss(*uuid);
}

void RootViewModel::performToastAction(const QString& id) {
    if (const auto uuid = toastIdFromText(id); uuid && m_errors) m_errors->performAction(*uuid);
}

}  // namespace qm
