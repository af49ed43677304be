#include "UI/Cards/ComposerController.h"

#include <utility>

#include <QCoro/QCoroTask>
#include <QPointer>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Text/DisplayText.h"
#include "UI/Cards/AgentChipTexts.h"

namespace qm {
namespace {

using PermissionMode = TerminalAgentLaunchConfiguration::PermissionMode;
using Change = std::function<void(TerminalAgentLaunchConfiguration&)>;
using Application = CanvasAgentSessions::AgentPreferenceApplication;
namespace Policy = TerminalPresentationPolicy;

const QString kChipHoverPrefix = QStringLiteral("Changing this ");

std::optional<ComposerMenu> composerMenuFromRawValue(const QString& text) {
    if (text == QLatin1String("permissions")) return ComposerMenu::permissions;
    if (text == QLatin1String("model")) return ComposerMenu::model;
    if (text == QLatin1String("effort")) return ComposerMenu::effort;
    return std::nullopt;
}

QString composerMenuRawValue(ComposerMenu menu) {
    switch (menu) {
    case ComposerMenu::permissions: return QStringLiteral("permissions");
    case ComposerMenu::model: return QStringLiteral("model");
    case ComposerMenu::effort: return QStringLiteral("effort");
    }
    return {};
}

std::optional<QString> chipLine(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return DisplayText::singleLine(*text);
}

QCoro::Task<> runModelQuery(QPointer<ComposerController> composer, ComposerController::ModelQuery query,
                            AgentKind agent, std::function<void(QList<ComposerController::ModelOption>)> settle) {
    auto listing = query(agent);
    QList<ComposerController::ModelOption> models = co_await std::move(listing);
    if (!composer) co_return;
    settle(std::move(models));
}

QCoro::Task<> runPreferenceChange(QPointer<ComposerController> composer, QPointer<CanvasStore> canvas, QUuid nodeID,
                                  QPointer<ErrorCenter> errors, Change change, QString failure, QString announced) {
    if (!canvas) co_return;
    auto updating = canvas->agents().updateAgentPreferences(nodeID, errors.data(), std::move(change));
    const std::optional<Application> answer = co_await std::move(updating);
    if (!composer) co_return;
    if (!answer) {
        composer->setHint(failure, true);
        co_return;
    }
    composer->announceChange(announced, *answer == Application::appliedLive);
}

}  // namespace

void ComposerController::loadModels(ModelQuery query) {
    if (!m_session) return;
    if (!query) {
        setModels(Policy::builtInModels(m_session->agent()));
        return;
    }
    runModelQuery(this, std::move(query), m_session->agent(),
                  [this](QList<ModelOption> models) { setModels(std::move(models)); });
}

void ComposerController::setModels(QList<ModelOption> models) {
    m_models = std::move(models);
    m_modelsLoaded = true;
    refreshChipMenu();
    Q_EMIT changed();
}

QString ComposerController::permissionValue() const {
    if (!m_session) return {};
    return Policy::permissionDisplayName(m_session->agent(), rawValue(m_session->launchConfiguration().permissionMode));
}

QString ComposerController::modelSymbol() const {
    return m_session ? QString::fromLatin1(agentProfile(m_session->agent()).cardSymbol) : QString();
}

QString ComposerController::modelValue() const {
    if (!m_session) return {};
    return DisplayText::singleLine(
        Policy::modelDisplayName(m_session->agent(), m_session->launchConfiguration().model, m_models));
}

QString ComposerController::effortValue() const {
    if (!m_session) return {};
    return DisplayText::singleLine(
        m_session->launchConfiguration().reasoningEffort.value_or(QStringLiteral("Default")));
}

bool ComposerController::fastOn() const { return m_session && m_session->launchConfiguration().fastMode == true; }

bool ComposerController::showsEffortChip() const {
    return m_session && Policy::capabilities(m_session->agent()).supportsReasoningEffort;
}

bool ComposerController::showsFastChip() const {
    return m_session && Policy::capabilities(m_session->agent()).supportsFastMode;
}

QString ComposerController::openMenuValue() const { return m_openMenu ? composerMenuRawValue(*m_openMenu) : QString(); }

void ComposerController::toggleMenu(const QString& menu) {
    const std::optional<ComposerMenu> chosen = composerMenuFromRawValue(menu);
    if (!chosen) return;
    if (m_openMenu == chosen) {
        closeMenu();
        return;
    }
    m_openMenu = chosen;
    m_chipMenu->reset();
    refreshChipMenu();
    Q_EMIT changed();
}

void ComposerController::closeMenu() {
    if (!m_openMenu) return;
    m_openMenu.reset();
    refreshChipMenu();
    Q_EMIT changed();
}

void ComposerController::refreshChipMenu() {
    // A closed menu keeps its last rows: the row clicked is still being handled.
    if (!m_session || !m_openMenu) return;
    const AgentKind agent = m_session->agent();
    const TerminalAgentLaunchConfiguration& configuration = m_session->launchConfiguration();
    const AgentChipTexts& texts = agentChipTexts(agent);
    const auto footnote = [](const char* text) {
        return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
    };
    QList<AgentChipMenuItem> items;
    switch (*m_openMenu) {
    case ComposerMenu::permissions:
        for (const QString& mode : Policy::capabilities(agent).permissionModes) {
            const bool unrestricted =
                TerminalAgentLaunchConfiguration::permissionModeFromRawValue(mode) == PermissionMode::unrestricted;
            items.append({mode, Policy::permissionDisplayName(agent, mode), std::nullopt, unrestricted});
        }
        m_chipMenu->setContent(std::move(items), rawValue(configuration.permissionMode), std::nullopt, false);
        return;
    case ComposerMenu::model: {
        const std::optional<QString> reported = chipLine(m_session->transcript().model);
        std::optional<QString> subtitle;
        if (!configuration.model && reported) {
            subtitle = reported;
        } else if (texts.defaultModelSubtitle) {
            subtitle = QString::fromUtf8(texts.defaultModelSubtitle);
        } else if (reported) {
            subtitle = QStringLiteral("currently ") + *reported;
        }
        items.append({QString(), QStringLiteral("Default"), subtitle, false});
        for (const ModelOption& option : m_models) {
            const std::optional<QString> detail =
                option.detail ? std::optional<QString>(option.detail->toLower()) : std::nullopt;
            items.append({option.id, DisplayText::singleLine(option.name), chipLine(detail), false});
        }
        m_chipMenu->setContent(std::move(items), configuration.model.value_or(QString()), footnote(texts.modelFootnote),
                               true);
        return;
    }
    case ComposerMenu::effort:
        items.append({QString(), QStringLiteral("Default"), std::nullopt, false});
        for (const QString& level : Policy::effortLevels(agent)) items.append({level, level, std::nullopt, false});
        m_chipMenu->setContent(std::move(items), configuration.reasoningEffort.value_or(QString()),
                               footnote(texts.effortFootnote), false);
        return;
    }
}

void ComposerController::chooseFromMenu(const QString& id) {
    const std::optional<ComposerMenu> menu = m_openMenu;
    closeMenu();
    if (!menu) return;
    const std::optional<QString> value = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    switch (*menu) {
    case ComposerMenu::permissions: changePermission(id); return;
    case ComposerMenu::model: changeModel(value); return;
    case ComposerMenu::effort: changeEffort(value); return;
    }
}

void ComposerController::chooseCustom(const QString& value) {
    if (m_openMenu != ComposerMenu::model) return;
    closeMenu();
    applyCustomModel(value);
}

void ComposerController::hoverChip(const QString& chip, bool hovering) {
    if (!m_session) return;
    bool live = agentProfile(m_session->agent()).switchesEffortAndSpeedLive;
    if (chip == QLatin1String("permissions")) {
        live = m_session->supportsLivePermissionSwitch();
    } else if (chip == QLatin1String("model")) {
        live = m_session->supportsLiveModelSwitch();
    } else if (chip != QLatin1String("effort") && chip != QLatin1String("fast")) {
        return;
    }
    setHoverHint(hovering, live);
}

void ComposerController::setHoverHint(bool hovering, bool live) {
    if (m_hintIsWarning) return;
    if (hovering) {
        const QString what =
            live ? QStringLiteral("switches ") + name() + QStringLiteral(" in place — no restart")
                 : QStringLiteral("restarts ") + name() + QStringLiteral(" and resumes this conversation");
        setHint(kChipHoverPrefix + what, false);
        return;
    }
    if (m_hint && m_hint->startsWith(kChipHoverPrefix)) setHint(std::nullopt, false);
}

void ComposerController::announceChange(const QString& value, bool live) {
    if (live) {
        setHint(QStringLiteral("Switched ") + name() + QStringLiteral(" to ") + value +
                    QStringLiteral(" in place — no restart."),
                false);
        return;
    }
    setHint(QStringLiteral("Applied ") + value + QStringLiteral(". Check the agent status above for restart progress."),
            false);
}

void ComposerController::toggleFastMode() { changeFastMode(fastOn() ? std::nullopt : std::optional<bool>(true)); }

void ComposerController::confirmRestart(const QString& id) {
    if (m_restart.confirm(id)) Q_EMIT restartChanged();
}

void ComposerController::dismissRestart() {
    m_restart.dismiss();
    Q_EMIT restartChanged();
}

QString ComposerController::busySuffix(bool live) const {
    if (live || !busy()) return {};
    return AgentRestartQuestion::busySuffix(name());
}

QString ComposerController::restartMessage(bool live) const {
    return QStringLiteral("Restarts ") + name() + QStringLiteral(" and resumes this conversation.") + busySuffix(live);
}

void ComposerController::changePermission(const QString& mode) {
    if (!m_session) return;
    const std::optional<PermissionMode> requested = TerminalAgentLaunchConfiguration::permissionModeFromRawValue(mode);
    if (!requested || *requested == m_session->launchConfiguration().permissionMode) return;
    const bool live = m_session->supportsLivePermissionSwitch();
    const QString label = Policy::permissionDisplayName(m_session->agent(), mode);
    // The mode is captured now: what the user confirms is what was asked.
    Change change = [mode = *requested](TerminalAgentLaunchConfiguration& configuration) {
        configuration.permissionMode = mode;
    };
    const QString failure = QStringLiteral("The permission change was not applied.");
    if (*requested == PermissionMode::unrestricted) {
        setHint(label + QStringLiteral(" needs a confirmation before ") + name() +
                    (live ? QStringLiteral(" switches.") : QStringLiteral(" restarts.")),
                true);
        const QString folder = DisplayText::folderName(m_session->directory());
        askOrApply(true, QStringLiteral("Let ") + name() + QStringLiteral(" act without asking?"),
                   name() + QStringLiteral(" will run commands and edit files in ") + folder +
                       QStringLiteral(" without approval prompts.") + busySuffix(live),
                   QStringLiteral("Allow everything"), std::move(change), failure, label);
        return;
    }
    askOrApply(!live && busy(), QStringLiteral("Use ") + label + QStringLiteral(" permissions?"), restartMessage(live),
               QStringLiteral("Restart"), std::move(change), failure, label);
}

void ComposerController::changeModel(const std::optional<QString>& model) {
    if (!m_session || model == m_session->launchConfiguration().model) return;
    // Back to the default always restarts: the running agent cannot be told "none".
    const bool live = m_session->supportsLiveModelSwitch() && model.has_value();
    const QString label = DisplayText::singleLine(Policy::modelDisplayName(m_session->agent(), model, m_models));
    askOrApply(
        !live && busy(), QStringLiteral("Switch to ") + label + QStringLiteral("?"), restartMessage(live),
        QStringLiteral("Restart"),
        [model](TerminalAgentLaunchConfiguration& configuration) { configuration.model = model; },
        QStringLiteral("The model change was not applied."), label);
}

void ComposerController::applyCustomModel(const QString& typed) {
    const QString model = typed.trimmed();
    if (model.isEmpty()) return;
    // Beyond the letters and marks the menu asks for, a leading "-" is refused too: the
    // identifier reaches the agent's command line, where it would read as a flag.
    if (!Policy::isPlausibleModelID(model)) {
        setHint(QStringLiteral("Use the model id exactly as ") + name() +
                    QStringLiteral(" documents it — no spaces or shell characters."),
                true);
        return;
    }
    changeModel(model);
}

void ComposerController::changeEffort(const std::optional<QString>& effort) {
    if (!m_session || effort == m_session->launchConfiguration().reasoningEffort) return;
    const bool live = agentProfile(m_session->agent()).switchesEffortAndSpeedLive;
    askOrApply(
        !live && busy(), QStringLiteral("Set effort to ") + Policy::effortDisplayName(effort) + QStringLiteral("?"),
        restartMessage(live), QStringLiteral("Restart"),
        [effort](TerminalAgentLaunchConfiguration& configuration) { configuration.reasoningEffort = effort; },
        QStringLiteral("The effort change was not applied."), effort.value_or(QStringLiteral("default effort")));
}

void ComposerController::changeFastMode(std::optional<bool> fast) {
    if (!m_session || fast == m_session->launchConfiguration().fastMode) return;
    const bool live = agentProfile(m_session->agent()).switchesEffortAndSpeedLive;
    const bool on = fast == true;
    askOrApply(
        !live && busy(), on ? QStringLiteral("Turn on fast mode?") : QStringLiteral("Return to standard speed?"),
        restartMessage(live), QStringLiteral("Restart"),
        [fast](TerminalAgentLaunchConfiguration& configuration) { configuration.fastMode = fast; },
        QStringLiteral("The speed change was not applied."),
        QStringLiteral("fast mode ") + (on ? QStringLiteral("on") : QStringLiteral("off")));
}

void ComposerController::askOrApply(bool confirmation, QString title, QString message, QString confirmLabel,
                                    Change change, QString failure, QString announced) {
    if (!confirmation) {
        apply(std::move(change), std::move(failure), std::move(announced));
        return;
    }
    AgentRestartRequest request;
    request.title = std::move(title);
    request.message = std::move(message);
    request.confirmLabel = std::move(confirmLabel);
    request.isDestructive = true;
    request.perform = [self = QPointer<ComposerController>(this), change = std::move(change),
                       failure = std::move(failure), announced = std::move(announced)] {
        if (self) self->apply(change, failure, announced);
    };
    m_restart.ask(std::move(request));
    Q_EMIT restartChanged();
}

void ComposerController::apply(Change change, QString failure, QString announced) {
    runPreferenceChange(this, m_canvas, m_nodeID, m_errors, std::move(change), std::move(failure),
                        std::move(announced));
}

}  // namespace qm
