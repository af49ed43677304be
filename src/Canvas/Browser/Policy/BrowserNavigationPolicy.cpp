#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <span>

#include <QJsonArray>

#include "Canvas/Browser/Policy/HostResolver.h"

namespace qm {

namespace {

const QString kNavHttpsOnly = QStringLiteral("Only encrypted https destinations are allowed in the canvas browser.");
const QString kNavCredentials = QStringLiteral("Credentials embedded in browser URLs are blocked.");
const QString kNavPort = QStringLiteral("Only the standard HTTPS port is allowed in the canvas browser.");
const QString kNavNoHost = QStringLiteral("The destination has no valid host.");
const QString kNavSpecialName = QStringLiteral("Local, internal, and special-use hostnames are blocked.");
const QString kNavLiteralBlocked =
    QStringLiteral("Private, loopback, link-local, multicast, and reserved addresses are blocked.");
const QString kNavLiteralPublic = QStringLiteral("The literal address is globally routable.");
const QString kNavSingleLabel = QStringLiteral("Single-label and internal hostnames are blocked.");
const QString kNavNoAnswers = QStringLiteral("DNS returned no usable addresses.");
const QString kNavAnswerBlocked =
    QStringLiteral("DNS returned a private, loopback, link-local, multicast, or reserved address.");
const QString kNavAnswersPublic = QStringLiteral("Every DNS answer is globally routable.");

constexpr std::array<const char*, 10> kNavRefusedNames{"localhost", "local", "localdomain", "internal", "intranet",
                                                       "lan",       "home",  "corp",        "private",  "home.arpa"};
constexpr std::array<const char*, 14> kNavRefusedSuffixes{
    ".localhost", ".local",   ".localdomain", ".internal", ".intranet", ".lan",     ".home",
    ".corp",      ".private", ".home.arpa",   ".test",     ".invalid",  ".example", ".onion"};

struct NavAddressResult {
    QString text;
    bool isPublic = false;
};

struct NavIpv4Range {
    quint32 base;
    int prefix;
};

constexpr quint32 navIpv4(quint32 a, quint32 b, quint32 c, quint32 d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr std::array<NavIpv4Range, 17> kNavBlockedIpv4{{
    {navIpv4(0, 0, 0, 0), 8},
    {navIpv4(10, 0, 0, 0), 8},
    {navIpv4(100, 64, 0, 0), 10},
    {navIpv4(127, 0, 0, 0), 8},
    {navIpv4(169, 254, 0, 0), 16},
    {navIpv4(172, 16, 0, 0), 12},
    {navIpv4(192, 0, 0, 0), 24},
    {navIpv4(192, 0, 2, 0), 24},
    {navIpv4(192, 31, 196, 0), 24},
    {navIpv4(192, 52, 193, 0), 24},
    {navIpv4(192, 88, 99, 0), 24},
    {navIpv4(192, 168, 0, 0), 16},
    {navIpv4(192, 175, 48, 0), 24},
    {navIpv4(198, 18, 0, 0), 15},
    {navIpv4(198, 51, 100, 0), 24},
    {navIpv4(203, 0, 113, 0), 24},
    {navIpv4(224, 0, 0, 0), 3},
}};

bool navIpv4IsPublic(std::span<const quint8> bytes) {
    if (bytes.size() != 4) return false;
    const quint32 value = navIpv4(bytes[0], bytes[1], bytes[2], bytes[3]);
    for (const NavIpv4Range& range : kNavBlockedIpv4) {
        const quint32 mask = ~quint32{0} << (32 - range.prefix);
        if ((value & mask) == range.base) return false;
    }
    return true;
}

bool navAllZero(std::span<const quint8> bytes) {
    for (quint8 byte : bytes)
        if (byte != 0) return false;
    return true;
}

bool navIpv6IsPublic(std::span<const quint8> bytes) {
    if (bytes.size() != 16) return false;
    if (navAllZero(bytes)) return false;
    if (navAllZero(bytes.first(15)) && bytes[15] == 1) return false;
    const quint8 first = bytes[0];
    if (first == 0xfc || first == 0xfd || first == 0xff || first == 0xfe) return false;
    if (first == 0x00) {
        // Only the embedded IPv4 forms say where such an address leads.
        const bool compatibleOrMapped = navAllZero(bytes.subspan(1, 9)) && ((bytes[10] == 0x00 && bytes[11] == 0x00) ||
                                                                            (bytes[10] == 0xff && bytes[11] == 0xff));
        const bool nat64 = bytes[1] == 0x64 && bytes[2] == 0xff && bytes[3] == 0x9b && navAllZero(bytes.subspan(4, 8));
        return (compatibleOrMapped || nat64) && navIpv4IsPublic(bytes.last(4));
    }
    if (first == 0x01) return false;
    if (first == 0x20) {
        if (bytes[1] == 0x02) return false;
        if (bytes[1] == 0x01 && bytes[2] < 0x02) return false;
        if (bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8) return false;
        return true;
    }
    if (first == 0x3f && bytes[1] == 0xff && bytes[2] < 0x10) return false;
    return first >= 0x20 && first <= 0x3f;
}

QString navNumericString(std::span<const quint8> bytes, const QString& fallback) {
    char text[INET6_ADDRSTRLEN] = {};
    const int family = bytes.size() == 4 ? AF_INET : AF_INET6;
    if (inet_ntop(family, bytes.data(), text, sizeof text) == nullptr) return fallback;
    return QString::fromLatin1(text);
}

std::optional<NavAddressResult> navAddressResult(const QByteArray& address) {
    const auto bytes = std::span(reinterpret_cast<const quint8*>(address.constData()), size_t(address.size()));
    if (bytes.size() == 4) return NavAddressResult{navNumericString(bytes, QString()), navIpv4IsPublic(bytes)};
    if (bytes.size() == 16) return NavAddressResult{navNumericString(bytes, QString()), navIpv6IsPublic(bytes)};
    return std::nullopt;
}

std::optional<NavAddressResult> navParseLiteralAddress(const QString& host) {
    const QByteArray latin = host.toLatin1();
    in_addr v4{};
    // inet_aton on purpose: it takes the short and numeric forms a page can hide an address in.
    if (inet_aton(latin.constData(), &v4) != 0) {
        const auto bytes = std::span(reinterpret_cast<const quint8*>(&v4.s_addr), 4);
        return NavAddressResult{navNumericString(bytes, host), navIpv4IsPublic(bytes)};
    }
    if (host.contains(QLatin1Char('%'))) return NavAddressResult{host, false};
    in6_addr v6{};
    if (inet_pton(AF_INET6, latin.constData(), &v6) == 1) {
        const auto bytes = std::span(reinterpret_cast<const quint8*>(v6.s6_addr), 16);
        return NavAddressResult{navNumericString(bytes, host), navIpv6IsPublic(bytes)};
    }
    return std::nullopt;
}

// The host as DNS sees it: ASCII (an international name in its encoded form), lower case,
// without brackets or trailing dots.
std::optional<QString> navNormalizedHost(const QUrl& url) {
    QString host = url.host(QUrl::EncodeUnicode).trimmed().toLower();
    if (host.isEmpty()) return std::nullopt;
    while (host.startsWith(QLatin1Char('['))) host.remove(0, 1);
    while (host.endsWith(QLatin1Char(']'))) host.chop(1);
    while (host.endsWith(QLatin1Char('.'))) host.chop(1);
    if (host.isEmpty()) return std::nullopt;
    return host;
}

BrowserNavigationPolicy::Verdict navRefusal(const QString& requested, std::optional<QString> host,
                                            const QString& reason) {
    return BrowserNavigationPolicy::Verdict{requested, std::move(host), {}, false, reason};
}

BrowserNavigationPolicy::Verdict navLiteralVerdict(const QString& requested, const QString& host,
                                                   const NavAddressResult& literal) {
    return BrowserNavigationPolicy::Verdict{
        requested, host, {literal.text}, literal.isPublic, literal.isPublic ? kNavLiteralPublic : kNavLiteralBlocked};
}

bool navIsRefusedName(const QString& host) {
    for (const char* name : kNavRefusedNames)
        if (host == QLatin1String(name)) return true;
    for (const char* suffix : kNavRefusedSuffixes)
        if (host.endsWith(QLatin1String(suffix))) return true;
    return false;
}

}  // namespace

QJsonObject BrowserNavigationPolicy::Verdict::evidence() const {
    return QJsonObject{{QStringLiteral("requested_url"), requestedURL},
                       {QStringLiteral("normalized_host"), normalizedHost.value_or(QString())},
                       {QStringLiteral("resolved_addresses"), QJsonArray::fromStringList(resolvedAddresses)},
                       {QStringLiteral("allowed"), allowed},
                       {QStringLiteral("reason"), reason}};
}

std::optional<BrowserNavigationPolicy::Verdict> BrowserNavigationPolicy::preflight(const QUrl& url) {
    const QString requested = url.toString(QUrl::FullyEncoded);
    const std::optional<QString> host = navNormalizedHost(url);
    if (url.scheme().toLower() != QLatin1String("https")) return navRefusal(requested, host, kNavHttpsOnly);
    // Any user information counts, even an empty one: "https://@host" hides nothing useful.
    if (!url.userInfo().isNull()) return navRefusal(requested, host, kNavCredentials);
    if (url.port() != -1 && url.port() != 443) return navRefusal(requested, host, kNavPort);
    if (!host) return navRefusal(requested, std::nullopt, kNavNoHost);
    if (navIsRefusedName(*host)) return navRefusal(requested, host, kNavSpecialName);
    if (const std::optional<NavAddressResult> literal = navParseLiteralAddress(*host))
        return navLiteralVerdict(requested, *host, *literal);
    if (host->contains(QLatin1Char('.'))) return std::nullopt;
    return navRefusal(requested, host, kNavSingleLabel);
}

BrowserNavigationPolicy::Verdict BrowserNavigationPolicy::evaluate(const QUrl& url, HostResolver* resolver) {
    if (std::optional<Verdict> offline = preflight(url)) {
        if (!offline->allowed) return *offline;
    }
    const QString requested = url.toString(QUrl::FullyEncoded);
    const std::optional<QString> host = navNormalizedHost(url);
    if (!host) return navRefusal(requested, std::nullopt, kNavNoHost);
    if (const std::optional<NavAddressResult> literal = navParseLiteralAddress(*host))
        return navLiteralVerdict(requested, *host, *literal);

    const HostResolution resolution = (resolver ? *resolver : HostResolver::installed()).resolve(*host);
    QStringList texts;
    bool allPublic = true;
    for (const QByteArray& address : resolution.addresses) {
        if (const std::optional<NavAddressResult> answer = navAddressResult(address)) {
            texts.append(answer->text);
            allPublic = allPublic && answer->isPublic;
        }
    }
    // Answers that came before a failure are shown, never allowed.
    if (resolution.error) return Verdict{requested, host, texts, false, *resolution.error};
    if (texts.isEmpty()) return navRefusal(requested, host, kNavNoAnswers);
    texts.sort();
    texts.removeDuplicates();
    return Verdict{requested, host, texts, allPublic, allPublic ? kNavAnswersPublic : kNavAnswerBlocked};
}

QString BrowserNavigationPolicy::secureTransportDefault(const QString& address, const QString& userIntent) {
    const QString trimmed = address.trimmed();
    if (userIntent.toLower().contains(QLatin1String("http://"))) return trimmed;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("http")) return trimmed;
    // Only the scheme changes: the rest of the text stays exactly as written.
    return QStringLiteral("https") + trimmed.mid(url.scheme().size());
}

}  // namespace qm
