#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"

#include <QChar>
#include <QStringList>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <QUuid>

#include "Agents/Kinds/AgentLaunchFlags.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/ComputerUseCommandLinePolicy.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Foundation/Text/ShellQuote.h"
#include "Foundation/Text/UnicodeCategories.h"

namespace qm {

using Configuration = TerminalAgentLaunchConfiguration;
using SessionMode = Configuration::SessionMode;
using PermissionMode = Configuration::PermissionMode;
using ConfigurationError = Configuration::ConfigurationError;

namespace {

using Arguments = std::expected<QStringList, ConfigurationError>;
using Value = std::expected<QString, ConfigurationError>;

constexpr char kForkingNewSession[] = "forking a brand-new session";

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

// Effort and fast mode as parameters in brackets after the model name (Cursor):
// m[effort=high,fast=true]. Parameters already in the model's list are kept, but
// its own effort and fast entries give way to the configured ones.
std::expected<std::optional<QString>, ConfigurationError> modelWithBracketedSettings(const Configuration& c,
                                                                                     AgentKind agent) {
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

using AgentLaunch::Choice;
using AgentLaunch::ConversationWords;
using AgentLaunch::ForkStyle;
using AgentLaunch::PermissionWords;
using AgentLaunch::SettingFlags;
using AgentLaunch::SettingStyle;
using LaunchFlags = AgentLaunch::Flags;

using Step = std::expected<void, ConfigurationError>;

const Choice& conversationChoice(const ConversationWords& words, SessionMode mode) {
    switch (mode) {
    case SessionMode::latest: return words.latest;
    case SessionMode::picker: return words.picker;
    case SessionMode::new_:
    case SessionMode::exact: break;
    }
    return words.exact;
}

const Choice& permissionChoice(const PermissionWords& words, PermissionMode mode) {
    static const Choice none;
    switch (mode) {
    case PermissionMode::default_: break;
    case PermissionMode::plan: return words.plan;
    case PermissionMode::edits: return words.edits;
    case PermissionMode::auto_: return words.auto_;
    case PermissionMode::unrestricted: return words.unrestricted;
    }
    return none;
}

Step append(const Choice& choice, AgentKind agent, QStringList& arguments) {
    if (choice.missing) return std::unexpected(unsupported(agent, QString::fromUtf8(choice.missing)));
    arguments << choice.words;
    return {};
}

Step appendConversation(const LaunchFlags& flags, AgentKind agent, const Configuration& c, QStringList& arguments) {
    const bool forking = c.forkSession && flags.fork != ForkStyle::refused;
    if (c.sessionMode == SessionMode::new_) {
        if (forking) return std::unexpected(unsupported(agent, kForkingNewSession));
        if (flags.newSessionIdFlag && present(c.newSessionID)) {
            // Usually an id we generated, but a stored card can carry any text.
            const Value id = argumentValue(*c.newSessionID, QStringLiteral("session id"));
            if (!id) return std::unexpected(id.error());
            arguments << flags.newSessionIdFlag << *id;
        }
        return {};
    }
    const ConversationWords& words = forking && flags.fork == ForkStyle::ownWords ? flags.forked : flags.resumed;
    if (const Step step = append(conversationChoice(words, c.sessionMode), agent, arguments); !step) return step;
    if (c.sessionMode == SessionMode::exact) {
        const Value selector = selectorArgument(c);
        if (!selector) return std::unexpected(selector.error());
        arguments << *selector;
    }
    if (forking && flags.fork == ForkStyle::flagAfterChoice) arguments << flags.forkFlag;
    return {};
}

Step appendModel(const LaunchFlags& flags, AgentKind agent, const Configuration& c, QStringList& arguments) {
    if (flags.effort.style == SettingStyle::inModel) {
        const auto model = modelWithBracketedSettings(c, agent);
        if (!model) return std::unexpected(model.error());
        if (*model) arguments << flags.modelFlag << **model;
        return {};
    }
    if (c.model) {
        const Value model = modelArgument(*c.model);
        if (!model) return std::unexpected(model.error());
        arguments << flags.modelFlag << *model;
    }
    return {};
}

// A config override whose value stays one quoted config string whatever it holds.
QString configOverride(const SettingFlags& setting, const QString& value) {
    return QString::fromUtf8(setting.configKey) + "=" + ComputerUseCommandLinePolicy::quoted(value);
}

Step appendEffort(const LaunchFlags& flags, AgentKind agent, const Configuration& c, QStringList& arguments) {
    if (!c.reasoningEffort) return {};
    switch (flags.effort.style) {
    case SettingStyle::refused: return std::unexpected(unsupported(agent, QString::fromUtf8(flags.effort.missing)));
    case SettingStyle::inModel: return {};
    case SettingStyle::flag:
    case SettingStyle::configValue: break;
    }
    if (flags.refusedEffortLevel && *c.reasoningEffort == QLatin1String(flags.refusedEffortLevel)) {
        return std::unexpected(unsupported(
            agent, QStringLiteral("the %1 reasoning-effort level").arg(QLatin1String(flags.refusedEffortLevel))));
    }
    const Value effort = effortArgument(*c.reasoningEffort);
    if (!effort) return std::unexpected(effort.error());
    arguments << flags.effort.flag;
    arguments << (flags.effort.style == SettingStyle::configValue ? configOverride(flags.effort, *effort) : *effort);
    return {};
}

Arguments agentArguments(const LaunchFlags& flags, AgentKind agent, const Configuration& c,
                         const QString& sessionName) {
    QStringList arguments = flags.leading;
    if (flags.sessionNameFlag) arguments << flags.sessionNameFlag << sessionName;
    if (!flags.choiceIsSubcommand) {
        const Step step = appendConversation(flags, agent, c, arguments);
        if (!step) return std::unexpected(step.error());
    }
    if (const Step step = appendModel(flags, agent, c, arguments); !step) return std::unexpected(step.error());
    if (const Step step = appendEffort(flags, agent, c, arguments); !step) return std::unexpected(step.error());
    if (c.fastMode && flags.fast.style == SettingStyle::configValue) {
        const char* value = *c.fastMode ? flags.fastOn : flags.fastOff;
        arguments << flags.fast.flag << configOverride(flags.fast, QString::fromUtf8(value));
    }
    if (const Step step = append(permissionChoice(flags.permissions, c.permissionMode), agent, arguments); !step)
        return std::unexpected(step.error());
    if (c.fastMode && flags.fast.style == SettingStyle::refused)
        return std::unexpected(unsupported(agent, QString::fromUtf8(flags.fast.missing)));
    if (c.computerUseServer && flags.computerUse) arguments << flags.computerUse(*c.computerUseServer);
    if (flags.choiceIsSubcommand) {
        const Step step = appendConversation(flags, agent, c, arguments);
        if (!step) return std::unexpected(step.error());
    }
    if (c.forkSession) {
        switch (flags.fork) {
        case ForkStyle::refused: return std::unexpected(unsupported(agent, QStringLiteral("session forking")));
        case ForkStyle::trailingFlag: arguments << flags.forkFlag; break;
        case ForkStyle::flagAfterChoice:
        case ForkStyle::ownWords: break;
        }
    }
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
    const LaunchFlags* flags = agentProfile(agent).launchFlags;
    if (!flags) {
        // The shell card runs the login shell itself and takes no agent settings.
        if (*this == Configuration{}) return std::optional<QString>();
        return std::unexpected(unsupported(agent, QStringLiteral("coding-agent launch configuration")));
    }
    const Arguments arguments = agentArguments(*flags, agent, *this, sessionName);
    if (!arguments) return std::unexpected(arguments.error());

    const auto command = ShellQuote::commandLine(QStringList{executablePath} + *arguments);
    if (!command) return std::unexpected(ConfigurationError::invalidValue(QStringLiteral("command line")));
    return std::optional<QString>(*command);
}

Configuration Configuration::startingNewConversation(AgentKind agent) const {
    Configuration next = *this;
    next.sessionMode = SessionMode::new_;
    next.sessionSelector.reset();
    next.forkSession = false;
    next.newSessionID.reset();
    if (TerminalPresentationPolicy::capabilities(agent).supportsNewSessionID) next.newSessionID = newUuidText();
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

std::optional<QString> Configuration::boundConversation() const {
    switch (sessionMode) {
    case SessionMode::new_: return newSessionID;
    case SessionMode::exact: return sessionSelector;
    case SessionMode::latest:
    case SessionMode::picker: return std::nullopt;
    }
    return std::nullopt;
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

    for (const auto& [key, field] :
         {std::pair{"sessionSelector", &Configuration::sessionSelector}, std::pair{"model", &Configuration::model},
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
    case SessionMode::new_: return QStringLiteral("new");
    case SessionMode::latest: return QStringLiteral("latest");
    case SessionMode::picker: return QStringLiteral("picker");
    case SessionMode::exact: return QStringLiteral("exact");
    }
    return {};
}

QString rawValue(PermissionMode mode) {
    switch (mode) {
    case PermissionMode::default_: return QStringLiteral("default");
    case PermissionMode::plan: return QStringLiteral("plan");
    case PermissionMode::edits: return QStringLiteral("edits");
    case PermissionMode::auto_: return QStringLiteral("auto");
    case PermissionMode::unrestricted: return QStringLiteral("unrestricted");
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
