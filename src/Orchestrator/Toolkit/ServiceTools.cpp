#include "Orchestrator/Toolkit/ServiceTools.h"

#include <QProcess>
#include <QStandardPaths>

#include <array>

#include <QJsonValue>

#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

namespace {

using Token = EffectCancellationTokenPtr;

// A tool of a service this computer does not have: the replies for missing text come
// first, then the service's unavailable answer.
struct UnavailableServiceTool {
    ToolName tool;
    std::array<const char*, 2> requiredText;
    const char* missingReply;
    const char* service;
};

const UnavailableServiceTool unavailableServiceTools[] = {
    {ToolName::checkEmail, {}, nullptr, "Mail's inbox"},
    {ToolName::sendImessage, {"recipient", "text"}, "I need a recipient and the message text.", "iMessage"},
    {ToolName::listShortcuts, {}, nullptr, "Shortcuts"},
    {ToolName::runShortcut, {"name"}, "Which shortcut?", "Shortcuts"},
};

std::optional<QString> textArgument(const QJsonObject& args, const char* key) {
    const QJsonValue value = args.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

bool flagArgument(const QJsonObject& args, const char* key) {
    const QJsonValue value = args.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

QJsonObject refusal(const QString& message) { return {{"error", message}}; }

QJsonObject pending(const QString& note) { return {{"status", "pending"}, {"verified", false}, {"note", note}}; }

// The address reaches xdg-open or xdg-email as one argument: only these schemes, so it
// can never be read as an option.
bool openableAddress(const QUrl& address) {
    const QString scheme = address.scheme();
    return address.isValid() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("mailto"));
}

// Started in a session of its own and never waited on: the opener may run the browser or
// mail program in the foreground, and a bounded run would end it with its process group.
QCoro::Task<bool> openWithXdg(QUrl address) {
    const bool mail = address.scheme() == QLatin1String("mailto");
    const QString opener =
        QStandardPaths::findExecutable(mail ? QStringLiteral("xdg-email") : QStringLiteral("xdg-open"));
    co_return !opener.isEmpty() && QProcess::startDetached(opener, {address.toString(QUrl::FullyEncoded)});
}

}  // namespace

ServiceTools::ServiceTools(DesktopToolkit& toolkit) : m_toolkit(toolkit) {}

void ServiceTools::install(ToolRouter& router) {
    router.setHandler(ToolName::externalBrowser, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return externalBrowser(textArgument(args, "action").value_or(QString()).toLower(), textArgument(args, "url"),
                               textArgument(args, "match"), textArgument(args, "browser"), std::move(token));
    });
    router.setHandler(ToolName::composeEmail, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return composeEmail(textArgument(args, "to"), textArgument(args, "subject"), textArgument(args, "body"),
                            flagArgument(args, "send"), std::move(token));
    });
    router.setHandler(ToolName::openMaps, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return openMaps(textArgument(args, "query").value_or(QString()), flagArgument(args, "directions"),
                        std::move(token));
    });
    router.setHandler(ToolName::placeCall, ToolRouter::immediate([](const QJsonObject& args, const Token&) {
                          QString target = textArgument(args, "target").value_or(QString());
                          target.remove(u' ');
                          if (target.isEmpty()) return refusal(QStringLiteral("Who should I call?"));
                          return DesktopToolkit::unavailableService(QStringLiteral("FaceTime"));
                      }));
    for (const UnavailableServiceTool& row : unavailableServiceTools) {
        router.setHandler(row.tool, ToolRouter::immediate([&row](const QJsonObject& args, const Token&) {
                              for (const char* key : row.requiredText) {
                                  if (key != nullptr && !textArgument(args, key))
                                      return refusal(QString::fromUtf8(row.missingReply));
                              }
                              return DesktopToolkit::unavailableService(QString::fromUtf8(row.service));
                          }));
    }
}

QCoro::Task<std::optional<bool>> ServiceTools::openInsideCommit(QUrl address, Token token) {
    if (!openableAddress(address)) co_return false;
    const auto& open = m_toolkit.desktop().openWithDefaultHandler;
    std::optional<QCoro::Task<bool>> opening;
    if (!token->performIfActive([&] { opening.emplace(open ? open(address) : openWithXdg(address)); }))
        co_return std::nullopt;
    const bool accepted = co_await *opening;
    co_return accepted;
}

// --- Browser tabs --------------------------------------------------------------------------------

QCoro::Task<QJsonObject> ServiceTools::externalBrowser(QString action, std::optional<QString> url,
                                                       std::optional<QString> match, std::optional<QString> browser,
                                                       Token token) {
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    if (action == QLatin1String("current_page") || action == QLatin1String("list_tabs"))
        co_return DesktopToolkit::unavailableService(QStringLiteral("Reading another browser's tabs"));
    if (action == QLatin1String("close_matching")) {
        if (!match || match->isEmpty()) co_return refusal(QStringLiteral("Close tabs matching what?"));
        co_return DesktopToolkit::unavailableService(QStringLiteral("Closing another browser's tabs"));
    }
    if (action != QLatin1String("open_tab"))
        co_return refusal(QStringLiteral("Unknown browser action ") + action + u'.');

    if (!url || url->isEmpty()) co_return refusal(QStringLiteral("Which URL?"));
    // Pages open in the desktop's default browser; another one cannot be chosen here.
    if (browser && browser->toLower() != QLatin1String("auto"))
        co_return DesktopToolkit::unavailableService(QStringLiteral("Choosing the browser"));
    const QString requested = url->contains(QLatin1String("://")) ? *url : QStringLiteral("https://") + *url;
    const QUrl address(requested, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        co_return refusal(QStringLiteral("External browser tab automation accepts only http(s) URLs."));
    }
    auto opening = openInsideCommit(address, token);
    const auto accepted = co_await opening;
    if (!accepted) co_return DesktopToolkit::cancelledBeforeEffect();
    if (!*accepted) co_return refusal(QStringLiteral("The default browser did not accept the page."));
    QJsonObject result = pending(
        QStringLiteral("The default browser accepted the page request, but the new tab's address has not been read "
                       "back."));
    result.insert("requested", requested);
    co_return result;
}

// --- Mail ----------------------------------------------------------------------------------------

std::optional<QUrl> ServiceTools::mailDraftAddress(const QString& to, const QString& subject, const QString& body) {
    const QString recipient = to.trimmed();
    const qsizetype at = recipient.indexOf(u'@');
    if (at <= 0 || at != recipient.lastIndexOf(u'@') || at == recipient.size() - 1 || recipient.startsWith(u'-'))
        return std::nullopt;
    for (const QChar c : recipient) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            QStringLiteral("?#&,;<>\"%/\\").contains(c)) {
            return std::nullopt;
        }
    }
    const QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(recipient, "@") +
                               "?subject=" + QUrl::toPercentEncoding(subject) +
                               "&body=" + QUrl::toPercentEncoding(body);
    const QUrl address = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!address.isValid()) return std::nullopt;
    return address;
}

QCoro::Task<QJsonObject> ServiceTools::composeEmail(std::optional<QString> to, std::optional<QString> subject,
                                                    std::optional<QString> body, bool send, Token token) {
    if (!to || !subject || !body) co_return refusal(QStringLiteral("I need a recipient, subject, and body."));
    if (send) co_return DesktopToolkit::unavailableService(QStringLiteral("Sending mail"));
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    const auto address = mailDraftAddress(*to, *subject, *body);
    if (!address) co_return refusal(QStringLiteral("The recipient must be one email address."));
    auto opening = openInsideCommit(*address, token);
    const auto accepted = co_await opening;
    if (!accepted) co_return DesktopToolkit::cancelledBeforeEffect();
    if (!*accepted) co_return refusal(QStringLiteral("The mail app did not accept the draft."));
    co_return pending(
        QStringLiteral("The mail app accepted the draft for the user to review and send; it has not been read back."));
}

// --- Maps ----------------------------------------------------------------------------------------

QUrl ServiceTools::mapAddress(const QString& query, bool directions) {
    const QByteArray encoded = QUrl::toPercentEncoding(query);
    return QUrl::fromEncoded(directions ? "https://www.openstreetmap.org/directions?to=" + encoded
                                        : "https://www.openstreetmap.org/search?query=" + encoded,
                             QUrl::StrictMode);
}

QCoro::Task<QJsonObject> ServiceTools::openMaps(QString query, bool directions, Token token) {
    QString bare = query;
    bare.remove(u' ').remove(u'\t');
    if (bare.isEmpty()) co_return refusal(QStringLiteral("Where to?"));
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    const QUrl address = mapAddress(query, directions);
    if (!address.isValid()) co_return refusal(QStringLiteral("Couldn't form the map request."));
    auto opening = openInsideCommit(address, token);
    const auto accepted = co_await opening;
    if (!accepted) co_return DesktopToolkit::cancelledBeforeEffect();
    if (!*accepted) co_return refusal(QStringLiteral("This computer could not open the map page."));
    co_return pending(directions ? QStringLiteral("The browser accepted the directions request for ") + query +
                                       QStringLiteral(", but the route has not been read back.")
                                 : QStringLiteral("The browser accepted the map search for ") + query +
                                       QStringLiteral(", but the result has not been read back."));
}

}  // namespace qm
