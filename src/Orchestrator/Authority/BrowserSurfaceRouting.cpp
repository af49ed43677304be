#include "Orchestrator/Authority/BrowserSurfaceRouting.h"

#include <algorithm>
#include <array>
#include <optional>

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::IntentAuthority {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace browserSurfaces {

constexpr std::array kCanvasBrowserPhrases{"canvas browser",    "inside quillmere", "in quillmere", "on quillmere",
                                           "quillmere browser", "browser panel",    "preview panel"};

struct ExternalBrowser {
    const char* value;
    const char* application;
};

constexpr ExternalBrowser kSafari{"safari", "Safari"};
constexpr ExternalBrowser kChrome{"chrome", "Google Chrome"};

// The scheme of an address as the model wrote it. Without "://" a bare host reads as https,
// but a scheme written with a single colon ("javascript:", "data:", "file:/x", "mailto:") is
// still that scheme; "host:port" is a host.
QString addressScheme(const QString& url) {
    const QString copy = url.trimmed().toLower();
    const qsizetype separator = copy.indexOf(QLatin1String("://"));
    if (separator >= 0) return copy.left(separator);
    static const QRegularExpression schemeWithColon(QStringLiteral("^([a-z][a-z0-9+.-]*):(?![0-9]+(?:[/?#]|$))"));
    const QRegularExpressionMatch match = schemeWithColon.match(copy);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("https");
}

ExplicitMediaRoutingDecision routeToExternalBrowser(const ExternalBrowser& browser, ToolName tool,
                                                    const QJsonObject& args) {
    if (toolRow(tool).has(ToolTrait::webAddressOpen)) {
        const std::optional<QString> url = textArgument(args, QStringLiteral("url"));
        if (!url)
            return ExplicitMediaRoutingDecision::proceed(
                ToolName::openApp, {{QStringLiteral("name"), QString::fromLatin1(browser.application)}});
        if (!isOneOf(addressScheme(*url), {"http", "https"}))
            return ExplicitMediaRoutingDecision::reject(
                QStringLiteral("Safari/Chrome tab automation accepts only http(s) URLs. Do not bypass the "
                               "confirmation required for another URL scheme."));
        return ExplicitMediaRoutingDecision::proceed(ToolName::externalBrowser,
                                                     {{QStringLiteral("action"), QStringLiteral("open_tab")},
                                                      {QStringLiteral("url"), *url},
                                                      {QStringLiteral("browser"), QString::fromLatin1(browser.value)}});
    }
    if (tool == ToolName::externalBrowser) {
        QJsonObject routed = args;
        routed.insert(QStringLiteral("browser"), QString::fromLatin1(browser.value));
        return ExplicitMediaRoutingDecision::proceed(tool, routed);
    }
    return ExplicitMediaRoutingDecision::reject(
        QStringLiteral("That action targets Quillmere's canvas browser, but the request named an external browser. "
                       "Use the exact Safari/Chrome tool instead of retargeting another surface."));
}

ExplicitMediaRoutingDecision routeToCanvasBrowser(ToolName tool, const QJsonObject& args) {
    if (tool == ToolName::openUrl) return ExplicitMediaRoutingDecision::proceed(ToolName::openBrowser, args);
    if (tool != ToolName::externalBrowser) return ExplicitMediaRoutingDecision::proceed(tool, args);
    const std::optional<QString> action = stringArgument(args, QStringLiteral("action"));
    if (!action || action->toLower() != u"open_tab")
        return ExplicitMediaRoutingDecision::reject(
            QStringLiteral("That external-browser read/control cannot be silently retargeted to the canvas. Use the "
                           "canvas browser tool."));
    QJsonObject routed;
    if (args.contains(QLatin1String("url"))) routed.insert(QStringLiteral("url"), args.value(QLatin1String("url")));
    return ExplicitMediaRoutingDecision::proceed(ToolName::openBrowser, routed);
}

}  // namespace browserSurfaces
}  // namespace

ExplicitMediaRoutingDecision routeExplicitBrowserSurface(ToolName tool, const QJsonObject& callArgs,
                                                         const QString& userIntent) {
    using namespace browserSurfaces;
    if (!toolRow(tool).has(ToolTrait::browserSurface)) return ExplicitMediaRoutingDecision::proceed(tool, callArgs);

    // Whole words for the browsers' names, so "safarix" names nothing; phrases for the canvas.
    const QString folded = foldedText(userIntent).toLower();
    const QSet<QString> tokens = meaningfulTokens(userIntent);
    const bool safari = tokens.contains(QStringLiteral("safari"));
    const bool chrome = folded.contains(QLatin1String("google chrome")) || tokens.contains(QStringLiteral("chrome"));
    const bool canvas = std::ranges::any_of(
        kCanvasBrowserPhrases, [&](const char* phrase) { return folded.contains(QLatin1StringView(phrase)); });

    if (int(safari) + int(chrome) + int(canvas) > 1)
        return ExplicitMediaRoutingDecision::reject(
            QStringLiteral("The request names more than one browser surface. Ask whether to use Safari, Chrome, or "
                           "Quillmere's canvas browser."));
    if (safari) return routeToExternalBrowser(kSafari, tool, callArgs);
    if (chrome) return routeToExternalBrowser(kChrome, tool, callArgs);
    if (canvas) return routeToCanvasBrowser(tool, callArgs);
    return ExplicitMediaRoutingDecision::proceed(tool, callArgs);
}

ExplicitMediaRoutingDecision routeExplicitBrowserSurface(const QString& name, const QJsonObject& args,
                                                         const QString& userIntent) {
    if (const std::optional<ToolSurface::ResolvedToolCall> call = ToolSurface::resolveLiveToolCall(name, args))
        return routeExplicitBrowserSurface(call->name, call->args, userIntent);
    return ExplicitMediaRoutingDecision::proceed(name, args);
}

}  // namespace qm::IntentAuthority
