#include "Terminal/Sessions/Launch/TerminalAgentLaunchConfiguration.h"

#include <QChar>
#include <QStringList>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <QUuid>

#include "Foundation/Text/UnicodeCategories.h"
#include "Terminal/Sessions/Launch/BackgroundComputerUsePolicy.h"
#include "Terminal/Sessions/Launch/TerminalPresentationPolicy.h"

namespace qm {

using Configuration = TerminalAgentLaunchConfiguration;
using SessionMode = Configuration::SessionMode;
using PermissionMode = Configuration::PermissionMode;
using ConfigurationError = Configuration::ConfigurationError;

namespace {

using Arguments = std::expected<QStringList, ConfigurationError>;
using Value = std::expected<QString, ConfigurationError>;

const QString kForkingNewSession = QStringLiteral("forking a brand-new session");
const QString kFastModeFlag = QStringLiteral("a launch-time fast-mode flag");
const QString kEffortFlag = QStringLiteral("a launch-time reasoning-effort flag");

// An empty identifier names no conversation.
bool present(const std::optional<QString>& text) { return text.has_value() && !text->isEmpty(); }

// A value that follows a flag or stands as a positional argument: one that begins
// with "-" would be read by the agent as a flag of its own.
Value argumentValue(const QString& value, const QString& field) {
    if (value.startsWith(QLatin1Char('-'))) return std::unexpected(ConfigurationError::optionLikeValue(field));
    return value;
}

Value selectorArgument(const Configuration& configuration) {
    if (!present(configuration.sessionSelector)) return std::unexpected(ConfigurationError::missingSessionSelector());
    return argumentValue(*configuration.sessionSelector, QStringLiteral("session selector"));
}

Value modelArgument(const QString& model) { return argumentValue(model, QStringLiteral("model")); }

Value effortArgument(const QString& effort) { return argumentValue(effort, QStringLiteral("reasoning effort")); }

ConfigurationError unsupported(AgentKind agent, const QString& feature) {
    return ConfigurationError::unsupported(agent, feature);
}

QString newUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

bool isControlCharacter(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

bool isWordCharacter(char32_t c) { return UnicodeCategories::isAlphanumeric(c); }

// Single-quoted for the shell; an apostrophe closes the quote, is escaped and reopens it.
QString shellQuoted(const QString& word) {
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

Arguments claudeArguments(const Configuration& c, const QString& sessionName) {
    const AgentKind agent = AgentKind::claude;
    QStringList arguments{"--name", sessionName};
    switch (c.sessionMode) {
    case SessionMode::new_:
        if (present(c.newSessionID)) arguments << "--session-id" << *c.newSessionID;
        break;
    case SessionMode::latest:
        arguments << "--continue";
        break;
    case SessionMode::picker:
        arguments << "--resume";
        break;
    case SessionMode::exact: {
        const Value selector = selectorArgument(c);
        if (!selector) return std::unexpected(selector.error());
        arguments << "--resume" << *selector;
        break;
    }
    }
    if (c.forkSession) {
        if (c.sessionMode == SessionMode::new_) return std::unexpected(unsupported(agent, kForkingNewSession));
        arguments << "--fork-session";
    }
    if (c.model) {
        const Value model = modelArgument(*c.model);
        if (!model) return std::unexpected(model.error());
        arguments << "--model" << *model;
    }
    if (c.reasoningEffort) {
        if (*c.reasoningEffort == u"ultra")
            return std::unexpected(unsupported(agent, QStringLiteral("the ultra reasoning-effort level")));
        const Value effort = effortArgument(*c.reasoningEffort);
        if (!effort) return std::unexpected(effort.error());
        arguments << "--effort" << *effort;
    }
    switch (c.permissionMode) {
    case PermissionMode::default_:
        break;
    case PermissionMode::plan:
        arguments << "--permission-mode" << "plan";
        break;
    case PermissionMode::edits:
        arguments << "--permission-mode" << "acceptEdits";
        break;
    case PermissionMode::auto_:
        arguments << "--permission-mode" << "auto";
        break;
    case PermissionMode::unrestricted:
        arguments << "--allow-dangerously-skip-permissions" << "--permission-mode" << "bypassPermissions";
        break;
    }
    if (c.fastMode) return std::unexpected(unsupported(agent, kFastModeFlag));
    if (c.computerUseServer) arguments << BackgroundComputerUsePolicy::claudeArguments(*c.computerUseServer);
    return arguments;
}

Arguments codexArguments(const Configuration& c) {
    QStringList arguments{"--config", "check_for_update_on_startup=false"};
    if (c.model) {
        const Value model = modelArgument(*c.model);
        if (!model) return std::unexpected(model.error());
        arguments << "--model" << *model;
    }
    if (c.reasoningEffort) {
        const Value effort = effortArgument(*c.reasoningEffort);
        if (!effort) return std::unexpected(effort.error());
        // Escaped, so the effort stays one config value.
        arguments << "--config" << "model_reasoning_effort=" + BackgroundComputerUsePolicy::quoted(*effort);
    }
    if (c.fastMode) arguments << "--config" << (*c.fastMode ? "service_tier=\"priority\"" : "service_tier=\"auto\"");
    switch (c.permissionMode) {
    case PermissionMode::default_:
        break;
    case PermissionMode::plan:
        arguments << "--sandbox" << "read-only" << "--ask-for-approval" << "on-request";
        break;
    case PermissionMode::edits:
        arguments << "--sandbox" << "workspace-write" << "--ask-for-approval" << "on-request";
        break;
    case PermissionMode::auto_:
        arguments << "--approve-for-me";
        break;
    case PermissionMode::unrestricted:
        arguments << "--dangerously-bypass-approvals-and-sandbox";
        break;
    }
    if (c.computerUseServer) arguments << BackgroundComputerUsePolicy::codexArguments(*c.computerUseServer);

    // The conversation choice is a subcommand, so it comes last.
    const QString verb = c.forkSession ? QStringLiteral("fork") : QStringLiteral("resume");
    switch (c.sessionMode) {
    case SessionMode::new_:
        if (c.forkSession) return std::unexpected(unsupported(AgentKind::codex, kForkingNewSession));
        break;
    case SessionMode::latest:
        arguments << "--cd" << "." << verb << "--last";
        break;
    case SessionMode::picker:
        arguments << "--cd" << "." << verb;
        if (!c.forkSession) arguments << "--all";
        break;
    case SessionMode::exact: {
        const Value selector = selectorArgument(c);
        if (!selector) return std::unexpected(selector.error());
        arguments << "--cd" << "." << verb << *selector;
        break;
    }
    }
    return arguments;
}

Arguments geminiArguments(const Configuration& c) {
    const AgentKind agent = AgentKind::gemini;
    QStringList arguments;
    switch (c.sessionMode) {
    case SessionMode::new_:
        if (present(c.newSessionID)) arguments << "--session-id" << *c.newSessionID;
        break;
    case SessionMode::latest:
        arguments << "--resume" << "latest";
        break;
    case SessionMode::picker:
        return std::unexpected(unsupported(
            agent, QStringLiteral("an interactive session picker; use latest or an exact listed index")));
    case SessionMode::exact: {
        const Value selector = selectorArgument(c);
        if (!selector) return std::unexpected(selector.error());
        arguments << "--resume" << *selector;
        break;
    }
    }
    if (c.model) {
        const Value model = modelArgument(*c.model);
        if (!model) return std::unexpected(model.error());
        arguments << "--model" << *model;
    }
    if (c.reasoningEffort) return std::unexpected(unsupported(agent, kEffortFlag));
    switch (c.permissionMode) {
    case PermissionMode::default_:
        break;
    case PermissionMode::plan:
        arguments << "--approval-mode" << "plan";
        break;
    case PermissionMode::edits:
        arguments << "--approval-mode" << "auto_edit";
        break;
    case PermissionMode::auto_:
        return std::unexpected(unsupported(agent, QStringLiteral("a smart/automatic-review permission profile")));
    case PermissionMode::unrestricted:
        arguments << "--approval-mode" << "yolo";
        break;
    }
    if (c.fastMode) return std::unexpected(unsupported(agent, kFastModeFlag));
    if (c.forkSession) return std::unexpected(unsupported(agent, QStringLiteral("session forking")));
    return arguments;
}

Arguments openCodeArguments(const Configuration& c) {
    const AgentKind agent = AgentKind::opencode;
    QStringList arguments;
    switch (c.sessionMode) {
    case SessionMode::new_:
        if (c.forkSession) return std::unexpected(unsupported(agent, kForkingNewSession));
        break;
    case SessionMode::latest:
        arguments << "--continue";
        break;
    case SessionMode::picker:
        return std::unexpected(unsupported(
            agent, QStringLiteral("an interactive session picker; use latest or an exact listed session id")));
    case SessionMode::exact: {
        const Value selector = selectorArgument(c);
        if (!selector) return std::unexpected(selector.error());
        arguments << "--session" << *selector;
        break;
    }
    }
    if (c.model) {
        const Value model = modelArgument(*c.model);
        if (!model) return std::unexpected(model.error());
        arguments << "--model" << *model;
    }
    if (c.reasoningEffort) return std::unexpected(unsupported(agent, kEffortFlag));
    switch (c.permissionMode) {
    case PermissionMode::default_:
        break;
    case PermissionMode::auto_:
        arguments << "--auto";
        break;
    case PermissionMode::plan:
    case PermissionMode::edits:
    case PermissionMode::unrestricted:
        return std::unexpected(unsupported(agent, QStringLiteral("the requested permission profile")));
    }
    if (c.fastMode) return std::unexpected(unsupported(agent, kFastModeFlag));
    if (c.forkSession) arguments << "--fork";
    return arguments;
}

// Cursor takes effort and fast mode as parameters in brackets after the model name:
// m[effort=high,fast=true]. Parameters already in the model's list are kept, but
// its own effort and fast entries give way to the configured ones.
std::expected<std::optional<QString>, ConfigurationError> cursorModelSpecification(const Configuration& c) {
    const AgentKind agent = AgentKind::cursor;
    if (c.model) {
        const Value model = modelArgument(*c.model);
        if (!model) return std::unexpected(model.error());
    }
    if (!c.fastMode && !c.reasoningEffort) return c.model;
    if (!c.model)
        return std::unexpected(
            unsupported(agent, QStringLiteral("fast or effort configuration without an explicit model")));

    QStringList parameters;
    if (c.reasoningEffort) {
        const Value checked = effortArgument(*c.reasoningEffort);
        if (!checked) return std::unexpected(checked.error());
        const QString& effort = *checked;
        // The list has no escaping: a separator inside the effort would add parameters of its own.
        for (const QChar separator : {u'[', u']', u',', u'='})
            if (effort.contains(separator))
                return std::unexpected(ConfigurationError::invalidValue(QStringLiteral("reasoning effort")));
        parameters << "effort=" + effort;
    }
    if (c.fastMode) parameters << (*c.fastMode ? "fast=true" : "fast=false");

    const QString& model = *c.model;
    const auto malformed = std::unexpected(ConfigurationError::invalidValue(QStringLiteral("model")));
    if (model.endsWith(QLatin1Char(']')) && model.contains(QLatin1Char('['))) {
        const qsizetype open = model.lastIndexOf(QLatin1Char('['));
        const QString base = model.left(open);
        const QString inner = model.mid(open + 1, model.size() - open - 2);
        if (base.isEmpty() || inner.contains(QLatin1Char('[')) || inner.contains(QLatin1Char(']'))) return malformed;
        QStringList kept;
        for (const QString& piece : inner.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString key = piece.section(QLatin1Char('='), 0, 0).trimmed().toLower();
            if (key != u"effort" && key != u"fast") kept << piece;
        }
        return base + "[" + (kept + parameters).join(QLatin1Char(',')) + "]";
    }
    if (model.contains(QLatin1Char('[')) || model.contains(QLatin1Char(']'))) return malformed;
    return model + "[" + parameters.join(QLatin1Char(',')) + "]";
}

Arguments cursorArguments(const Configuration& c) {
    const AgentKind agent = AgentKind::cursor;
    QStringList arguments;
    switch (c.sessionMode) {
    case SessionMode::new_:
        break;
    case SessionMode::latest:
        arguments << "--continue";
        break;
    case SessionMode::picker:
        arguments << "--resume";
        break;
    case SessionMode::exact: {
        const Value selector = selectorArgument(c);
        if (!selector) return std::unexpected(selector.error());
        arguments << "--resume" << *selector;
        break;
    }
    }
    const auto model = cursorModelSpecification(c);
    if (!model) return std::unexpected(model.error());
    if (*model) arguments << "--model" << **model;
    switch (c.permissionMode) {
    case PermissionMode::default_:
        break;
    case PermissionMode::plan:
        arguments << "--mode" << "plan";
        break;
    case PermissionMode::edits:
        return std::unexpected(unsupported(agent, QStringLiteral("an edits-only permission profile")));
    case PermissionMode::auto_:
        arguments << "--auto-review";
        break;
    case PermissionMode::unrestricted:
        arguments << "--force";
        break;
    }
    if (c.forkSession) return std::unexpected(unsupported(agent, QStringLiteral("session forking")));
    return arguments;
}

Arguments grokArguments(const Configuration& c) {
    const AgentKind agent = AgentKind::grok;
    QStringList arguments;
    switch (c.sessionMode) {
    case SessionMode::new_:
        if (c.forkSession) return std::unexpected(unsupported(agent, kForkingNewSession));
        if (present(c.newSessionID)) arguments << "--session-id" << *c.newSessionID;
        break;
    case SessionMode::latest:
        arguments << "--continue";
        break;
    case SessionMode::picker:
        return std::unexpected(unsupported(
            agent, QStringLiteral("an interactive session picker; use latest or an exact session id/title")));
    case SessionMode::exact: {
        const Value selector = selectorArgument(c);
        if (!selector) return std::unexpected(selector.error());
        arguments << "--resume" << *selector;
        break;
    }
    }
    if (c.model) {
        const Value model = modelArgument(*c.model);
        if (!model) return std::unexpected(model.error());
        arguments << "--model" << *model;
    }
    if (c.reasoningEffort) {
        const Value effort = effortArgument(*c.reasoningEffort);
        if (!effort) return std::unexpected(effort.error());
        arguments << "--reasoning-effort" << *effort;
    }
    switch (c.permissionMode) {
    case PermissionMode::default_:
        break;
    case PermissionMode::plan:
        arguments << "--permission-mode" << "plan";
        break;
    case PermissionMode::edits:
        arguments << "--permission-mode" << "acceptEdits";
        break;
    case PermissionMode::auto_:
        arguments << "--permission-mode" << "auto";
        break;
    case PermissionMode::unrestricted:
        arguments << "--permission-mode" << "bypassPermissions";
        break;
    }
    if (c.fastMode) return std::unexpected(unsupported(agent, kFastModeFlag));
    if (c.forkSession) arguments << "--fork-session";
    return arguments;
}

// An optional text field of the stored form: absent or null is none, a string is
// the value, anything else is unreadable.
bool readOptionalString(const QJsonObject& object, const QString& key, std::optional<QString>& into) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isString()) return false;
    into = value.toString();
    return true;
}

}  // namespace

ConfigurationError ConfigurationError::invalidValue(QString field) {
    return ConfigurationError(Kind::invalidValue, std::move(field), AgentKind::shell);
}

ConfigurationError ConfigurationError::unsupported(AgentKind agent, QString feature) {
    return ConfigurationError(Kind::unsupported, std::move(feature), agent);
}

ConfigurationError ConfigurationError::missingSessionSelector() {
    return ConfigurationError(Kind::missingSessionSelector, QString(), AgentKind::shell);
}

ConfigurationError ConfigurationError::optionLikeValue(QString field) {
    return ConfigurationError(Kind::optionLikeValue, std::move(field), AgentKind::shell);
}

std::expected<std::optional<QString>, ConfigurationError> Configuration::launchCommand(
    AgentKind agent, const QString& executablePath, const QString& sessionName) const {
    Arguments arguments = QStringList();
    switch (agent) {
    case AgentKind::shell:
        // The shell card runs the login shell itself and takes no agent settings.
        if (*this == Configuration{}) return std::optional<QString>();
        return std::unexpected(unsupported(agent, QStringLiteral("coding-agent launch configuration")));
    case AgentKind::claude:
        arguments = claudeArguments(*this, sessionName);
        break;
    case AgentKind::codex:
        arguments = codexArguments(*this);
        break;
    case AgentKind::gemini:
        arguments = geminiArguments(*this);
        break;
    case AgentKind::opencode:
        arguments = openCodeArguments(*this);
        break;
    case AgentKind::cursor:
        arguments = cursorArguments(*this);
        break;
    case AgentKind::grok:
        arguments = grokArguments(*this);
        break;
    }
    if (!arguments) return std::unexpected(arguments.error());

    QStringList words{shellQuoted(executablePath)};
    for (const QString& argument : *arguments) words << shellQuoted(argument);
    return std::optional<QString>(words.join(QLatin1Char(' ')));
}

Configuration Configuration::startingNewConversation(AgentKind agent) const {
    Configuration next = *this;
    next.sessionMode = SessionMode::new_;
    next.sessionSelector.reset();
    next.forkSession = false;
    next.newSessionID.reset();
    if (TerminalPresentationPolicy::capabilities(agent).supportsNewSessionID)
        next.newSessionID = newUuidText();
    return next;
}

Configuration Configuration::resuming(const std::optional<QString>& conversationID, AgentKind agent) const {
    const AgentLifecycleCapabilities capabilities = TerminalPresentationPolicy::capabilities(agent);
    const auto selection = TerminalPresentationPolicy::resumeSelection(conversationID, capabilities);
    Configuration next = *this;
    next.sessionMode = sessionModeFromRawValue(selection.sessionMode).value_or(SessionMode::new_);
    next.sessionSelector.reset();
    if (next.sessionMode == SessionMode::exact) next.sessionSelector = selection.sessionSelector;
    next.forkSession = false;
    next.newSessionID.reset();
    if (next.sessionMode == SessionMode::new_ && capabilities.supportsNewSessionID) next.newSessionID = newUuidText();
    return next;
}

Configuration Configuration::restorationConfiguration() const {
    Configuration restored = *this;
    restored.sessionMode = SessionMode::new_;
    restored.sessionSelector.reset();
    if (sessionMode == SessionMode::new_ && present(newSessionID)) {
        // The conversation this card started is the one to come back to.
        restored.sessionMode = SessionMode::exact;
        restored.sessionSelector = newSessionID;
    } else if (sessionMode == SessionMode::exact && present(sessionSelector)) {
        restored.sessionMode = SessionMode::exact;
        restored.sessionSelector = sessionSelector;
    }
    // A restored card never starts without approvals.
    if (permissionMode == PermissionMode::unrestricted) restored.permissionMode = PermissionMode::default_;
    restored.forkSession = false;
    restored.newSessionID.reset();
    restored.computerUseServer.reset();
    return restored;
}

std::expected<std::optional<QString>, ConfigurationError> Configuration::validatedValue(
    const std::optional<QString>& value, const QString& field, int maximumLength) {
    if (!value) return std::optional<QString>();
    const QString trimmed = value->trimmed();
    const auto invalid = std::unexpected(ConfigurationError::invalidValue(field));
    if (trimmed.isEmpty() || graphemeCount(trimmed) > maximumLength) return invalid;
    for (const char32_t c : QStringView(trimmed).toUcs4())
        if (isControlCharacter(c)) return invalid;
    return std::optional<QString>(trimmed);
}

QString Configuration::normalizedReasoningEffort(const QString& text) {
    const QString lowered = text.toLower();
    QStringList words;
    QString word;
    for (const char32_t c : QStringView(lowered).toUcs4()) {
        if (isWordCharacter(c)) {
            word.append(QString::fromUcs4(&c, 1));
        } else if (!word.isEmpty()) {
            words << word;
            word.clear();
        }
    }
    if (!word.isEmpty()) words << word;
    if (words.isEmpty()) return lowered;

    const QString phrase = words.join(QLatin1Char(' '));
    static const QList<std::pair<QStringList, QString>> synonyms{
        {{"extra high", "x high", "xhigh", "very high"}, "xhigh"},
        {{"maximum", "max", "highest"}, "max"},
        {{"med", "mid", "medium", "normal"}, "medium"},
        {{"min", "minimal", "minimum", "lowest"}, "minimal"},
    };
    for (const auto& [spellings, canonical] : synonyms)
        if (spellings.contains(phrase)) return canonical;
    return words.join(QString());
}

QJsonObject Configuration::toJson() const {
    QJsonObject object{
        {"sessionMode", rawValue(sessionMode)},
        {"permissionMode", rawValue(permissionMode)},
        {"forkSession", forkSession},
    };
    if (sessionSelector) object.insert("sessionSelector", *sessionSelector);
    if (model) object.insert("model", *model);
    if (reasoningEffort) object.insert("reasoningEffort", *reasoningEffort);
    if (fastMode) object.insert("fastMode", *fastMode);
    if (newSessionID) object.insert("newSessionID", *newSessionID);
    return object;
}

std::expected<Configuration, Configuration::DecodingError> Configuration::fromJson(const QJsonValue& value) {
    using Failure = std::unexpected<DecodingError>;
    if (!value.isObject()) return Failure(DecodingError{});
    const QJsonObject object = value.toObject();
    Configuration configuration;

    const auto mode = sessionModeFromRawValue(object.value("sessionMode").toString());
    if (!object.value("sessionMode").isString() || !mode) return Failure(DecodingError{"sessionMode"});
    configuration.sessionMode = *mode;

    const auto permission = permissionModeFromRawValue(object.value("permissionMode").toString());
    if (!object.value("permissionMode").isString() || !permission) return Failure(DecodingError{"permissionMode"});
    configuration.permissionMode = *permission;

    const QJsonValue fork = object.value("forkSession");
    if (!fork.isBool()) return Failure(DecodingError{"forkSession"});
    configuration.forkSession = fork.toBool();

    for (const auto& [key, field] : {std::pair{"sessionSelector", &Configuration::sessionSelector},
                                     std::pair{"model", &Configuration::model},
                                     std::pair{"reasoningEffort", &Configuration::reasoningEffort},
                                     std::pair{"newSessionID", &Configuration::newSessionID}}) {
        if (!readOptionalString(object, QString::fromLatin1(key), configuration.*field))
            return Failure(DecodingError{QString::fromLatin1(key)});
    }

    const QJsonValue fast = object.value("fastMode");
    if (fast.isBool()) {
        configuration.fastMode = fast.toBool();
    } else if (!fast.isUndefined() && !fast.isNull()) {
        return Failure(DecodingError{"fastMode"});
    }
    return configuration;
}

QList<SessionMode> Configuration::allSessionModes() {
    return {SessionMode::new_, SessionMode::latest, SessionMode::picker, SessionMode::exact};
}

QList<PermissionMode> Configuration::allPermissionModes() {
    return {PermissionMode::default_, PermissionMode::plan, PermissionMode::edits, PermissionMode::auto_,
            PermissionMode::unrestricted};
}

std::optional<SessionMode> Configuration::sessionModeFromRawValue(const QString& text) {
    for (const SessionMode mode : allSessionModes())
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

std::optional<PermissionMode> Configuration::permissionModeFromRawValue(const QString& text) {
    for (const PermissionMode mode : allPermissionModes())
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

QString rawValue(SessionMode mode) {
    switch (mode) {
    case SessionMode::new_:
        return QStringLiteral("new");
    case SessionMode::latest:
        return QStringLiteral("latest");
    case SessionMode::picker:
        return QStringLiteral("picker");
    case SessionMode::exact:
        return QStringLiteral("exact");
    }
    return {};
}

QString rawValue(PermissionMode mode) {
    switch (mode) {
    case PermissionMode::default_:
        return QStringLiteral("default");
    case PermissionMode::plan:
        return QStringLiteral("plan");
    case PermissionMode::edits:
        return QStringLiteral("edits");
    case PermissionMode::auto_:
        return QStringLiteral("auto");
    case PermissionMode::unrestricted:
        return QStringLiteral("unrestricted");
    }
    return {};
}

QString describe(const ConfigurationError& error) {
    switch (error.kind()) {
    case ConfigurationError::Kind::invalidValue:
        return QStringLiteral("The requested agent %1 contained unsupported control characters or was too long.")
            .arg(error.field());
    case ConfigurationError::Kind::unsupported:
        return QStringLiteral("%1 does not expose %2 through its current interactive CLI.")
            .arg(displayName(error.agent()), error.feature());
    case ConfigurationError::Kind::missingSessionSelector:
        return QStringLiteral("Resuming one exact conversation requires its exact session id or title.");
    case ConfigurationError::Kind::optionLikeValue:
        return QStringLiteral("The requested agent %1 cannot begin with \"-\".").arg(error.field());
    }
    return {};
}

QString describe(const Configuration::DecodingError& error) {
    if (error.key.isEmpty()) return QStringLiteral("The saved launch configuration is not an object.");
    return QStringLiteral("The saved launch configuration has a missing or invalid \"%1\".").arg(error.key);
}

}  // namespace qm
