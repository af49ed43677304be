#include <gtest/gtest.h>

#include <QJsonArray>

#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"
#include "Canvas/Browser/Policy/HostResolver.h"

namespace qm::browsernavigationpolicytests {
namespace {

const QString kHttpsOnly = QStringLiteral("Only encrypted https destinations are allowed in the canvas browser.");
const QString kCredentials = QStringLiteral("Credentials embedded in browser URLs are blocked.");
const QString kPort = QStringLiteral("Only the standard HTTPS port is allowed in the canvas browser.");
const QString kNoHost = QStringLiteral("The destination has no valid host.");
const QString kSpecialName = QStringLiteral("Local, internal, and special-use hostnames are blocked.");
const QString kLiteralBlocked =
    QStringLiteral("Private, loopback, link-local, multicast, and reserved addresses are blocked.");
const QString kLiteralPublic = QStringLiteral("The literal address is globally routable.");
const QString kSingleLabel = QStringLiteral("Single-label and internal hostnames are blocked.");
const QString kNoAnswers = QStringLiteral("DNS returned no usable addresses.");
const QString kAnswerBlocked =
    QStringLiteral("DNS returned a private, loopback, link-local, multicast, or reserved address.");
const QString kAnswersPublic = QStringLiteral("Every DNS answer is globally routable.");

QByteArray v4(quint8 a, quint8 b, quint8 c, quint8 d) {
    const char bytes[] = {char(a), char(b), char(c), char(d)};
    return QByteArray(bytes, 4);
}

QByteArray v6(std::initializer_list<int> bytes) {
    QByteArray out;
    for (int byte : bytes) out.append(char(byte));
    return out;
}

// Answers every lookup with the resolution it was given and counts the lookups.
class FakeHostResolver final : public HostResolver {
public:
    explicit FakeHostResolver(HostResolution answer) : m_answer(std::move(answer)) {}
    HostResolution resolve(const QString& host) override {
        asked.append(host);
        return m_answer;
    }
    QStringList asked;

private:
    HostResolution m_answer;
};

struct PreflightCase {
    const char* url;
    bool decidedOffline;
    bool allowed;
    QString reason;
    std::optional<QString> host;
    QStringList addresses;
};

TEST(BrowserNavigationPolicyPreflight, DecidesEveryOfflineRuleInOrder) {
    const std::vector<PreflightCase> cases{
        {"http://example.org/", true, false, kHttpsOnly, QStringLiteral("example.org"), {}},
        {"ftp://example.org/", true, false, kHttpsOnly, QStringLiteral("example.org"), {}},
        {"example.org", true, false, kHttpsOnly, std::nullopt, {}},
        // Scheme comes first: an http URL with credentials names the scheme.
        {"http://user:pw@example.org/", true, false, kHttpsOnly, QStringLiteral("example.org"), {}},
        {"https://user@example.org/", true, false, kCredentials, QStringLiteral("example.org"), {}},
        {"https://user:pw@example.org/", true, false, kCredentials, QStringLiteral("example.org"), {}},
        {"https://:pw@example.org/", true, false, kCredentials, QStringLiteral("example.org"), {}},
        {"https://@example.org/", true, false, kCredentials, QStringLiteral("example.org"), {}},
        {"https://example.org:80/", true, false, kPort, QStringLiteral("example.org"), {}},
        {"https://example.org:8443/", true, false, kPort, QStringLiteral("example.org"), {}},
        {"https://example.org:443/", false, false, {}, {}, {}},
        {"https:///path", true, false, kNoHost, std::nullopt, {}},
        {"https://localhost/", true, false, kSpecialName, QStringLiteral("localhost"), {}},
        {"https://intranet/", true, false, kSpecialName, QStringLiteral("intranet"), {}},
        {"https://home.arpa/", true, false, kSpecialName, QStringLiteral("home.arpa"), {}},
        {"https://printer.local/", true, false, kSpecialName, QStringLiteral("printer.local"), {}},
        {"https://router.home.arpa/", true, false, kSpecialName, QStringLiteral("router.home.arpa"), {}},
        {"https://hidden.onion/", true, false, kSpecialName, QStringLiteral("hidden.onion"), {}},
        {"https://App.Localhost./", true, false, kSpecialName, QStringLiteral("app.localhost"), {}},
        {"https://nas/", true, false, kSingleLabel, QStringLiteral("nas"), {}},
        {"https://Example.COM./x", false, false, {}, {}, {}},
        {"https://1.2.3.4.5/", false, false, {}, {}, {}},
        // Short and numeric forms of the loopback address are the literal they hide.
        {"https://2130706433/",
         true,
         false,
         kLiteralBlocked,
         QStringLiteral("127.0.0.1"),
         {QStringLiteral("127.0.0.1")}},
        {"https://127.1/", true, false, kLiteralBlocked, QStringLiteral("127.0.0.1"), {QStringLiteral("127.0.0.1")}},
        {"https://0x7f.0.0.1/",
         true,
         false,
         kLiteralBlocked,
         QStringLiteral("127.0.0.1"),
         {QStringLiteral("127.0.0.1")}},
        {"https://10.0.0.5./", true, false, kLiteralBlocked, QStringLiteral("10.0.0.5"), {QStringLiteral("10.0.0.5")}},
        {"https://8.8.8.8/", true, true, kLiteralPublic, QStringLiteral("8.8.8.8"), {QStringLiteral("8.8.8.8")}},
        {"https://[::1]/", true, false, kLiteralBlocked, QStringLiteral("::1"), {QStringLiteral("::1")}},
        {"https://[::ffff:10.0.0.1]/",
         true,
         false,
         kLiteralBlocked,
         QStringLiteral("::ffff:10.0.0.1"),
         {QStringLiteral("::ffff:10.0.0.1")}},
        {"https://[64:ff9b::808:808]/",
         true,
         true,
         kLiteralPublic,
         QStringLiteral("64:ff9b::808:808"),
         {QStringLiteral("64:ff9b::808:808")}},
        {"https://[2001:db8::1]/",
         true,
         false,
         kLiteralBlocked,
         QStringLiteral("2001:db8::1"),
         {QStringLiteral("2001:db8::1")}},
        {"https://[fe80::1]/", true, false, kLiteralBlocked, QStringLiteral("fe80::1"), {QStringLiteral("fe80::1")}},
        {"https://[2606:4700::1111]/",
         true,
         true,
         kLiteralPublic,
         QStringLiteral("2606:4700::1111"),
         {QStringLiteral("2606:4700::1111")}},
        {"https://[2606:4700:0:0:0:0:0:1111]/",
         true,
         true,
         kLiteralPublic,
         QStringLiteral("2606:4700::1111"),
         {QStringLiteral("2606:4700::1111")}},
    };
    for (const PreflightCase& c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromUtf8(c.url));
        const std::optional<BrowserNavigationPolicy::Verdict> verdict = BrowserNavigationPolicy::preflight(url);
        ASSERT_EQ(verdict.has_value(), c.decidedOffline);
        if (!verdict) continue;
        EXPECT_EQ(verdict->requestedURL, url.toString(QUrl::FullyEncoded));
        EXPECT_EQ(verdict->allowed, c.allowed);
        EXPECT_EQ(verdict->reason, c.reason);
        EXPECT_EQ(verdict->normalizedHost, c.host);
        EXPECT_EQ(verdict->resolvedAddresses, c.addresses);
    }
}

TEST(BrowserNavigationPolicyPreflight, ZoneScopedLiteralIsBlockedWithItsTextKept) {
    const auto verdict = BrowserNavigationPolicy::preflight(QUrl(QStringLiteral("https://[fe80::1%25en0]/")));
    ASSERT_TRUE(verdict);
    EXPECT_FALSE(verdict->allowed);
    EXPECT_EQ(verdict->reason, kLiteralBlocked);
    ASSERT_EQ(verdict->resolvedAddresses.size(), 1);
    EXPECT_TRUE(verdict->resolvedAddresses.first().startsWith(QStringLiteral("fe80::1%")));
}

// One address per row, judged as a literal: the public test of each range's edges.
TEST(BrowserNavigationPolicyPreflight, JudgesLiteralRanges) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"0.1.2.3", false},         {"9.255.255.255", true},     {"11.0.0.0", true},
        {"100.63.255.255", true},   {"100.64.0.1", false},       {"100.127.255.255", false},
        {"100.128.0.0", true},      {"169.254.1.1", false},      {"172.15.255.255", true},
        {"172.16.0.1", false},      {"172.31.255.255", false},   {"172.32.0.0", true},
        {"192.0.0.8", false},       {"192.0.2.1", false},        {"192.31.196.1", false},
        {"192.52.193.1", false},    {"192.88.99.1", false},      {"192.168.1.1", false},
        {"192.175.48.1", false},    {"198.17.255.255", true},    {"198.18.0.1", false},
        {"198.19.255.255", false},  {"198.20.0.0", true},        {"198.51.100.1", false},
        {"198.51.99.7", true},      {"203.0.113.1", false},      {"223.255.255.255", true},
        {"224.0.0.1", false},       {"255.255.255.255", false},  {"[::]", false},
        {"[::2]", false},           {"[::8.8.8.8]", true},       {"[::10.0.0.1]", false},
        {"[::ffff:8.8.8.8]", true}, {"[64:ff9b::a00:1]", false}, {"[fc00::1]", false},
        {"[fd12::1]", false},       {"[ff02::1]", false},        {"[fec0::1]", false},
        {"[100::1]", false},        {"[2002::1]", false},        {"[2001::1]", false},
        {"[2001:1ff::1]", false},   {"[2001:200::1]", true},     {"[3fff::1]", false},
        {"[3fff:1000::1]", true},   {"[4000::1]", false},        {"[1::1]", false},
    };
    for (const auto& [host, isPublic] : cases) {
        SCOPED_TRACE(host);
        const auto verdict =
            BrowserNavigationPolicy::preflight(QUrl(QStringLiteral("https://") + QLatin1String(host) + '/'));
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->allowed, isPublic);
        EXPECT_EQ(verdict->reason, isPublic ? kLiteralPublic : kLiteralBlocked);
    }
}

struct EvaluateCase {
    const char* name;
    HostResolution answer;
    bool allowed;
    QString reason;
    QStringList addresses;
};

TEST(BrowserNavigationPolicyEvaluate, DecidesOnEveryDnsAnswer) {
    const QString failed = QStringLiteral("DNS resolution failed (error 3).");
    const std::vector<EvaluateCase> cases{
        {"public", {{v4(198, 51, 99, 7)}, std::nullopt}, true, kAnswersPublic, {QStringLiteral("198.51.99.7")}},
        {"public twice is listed once",
         {{v4(198, 51, 99, 7), v4(198, 51, 99, 7)}, std::nullopt},
         true,
         kAnswersPublic,
         {QStringLiteral("198.51.99.7")}},
        {"one private refuses all, sorted",
         {{v4(198, 51, 99, 7), v4(10, 0, 0, 2)}, std::nullopt},
         false,
         kAnswerBlocked,
         {QStringLiteral("10.0.0.2"), QStringLiteral("198.51.99.7")}},
        {"both families",
         {{v6({0x26, 0x06, 0x47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x11}), v4(8, 8, 8, 8)}, std::nullopt},
         true,
         kAnswersPublic,
         {QStringLiteral("2606:4700::1111"), QStringLiteral("8.8.8.8")}},
        {"mapped private",
         {{v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1})}, std::nullopt},
         false,
         kAnswerBlocked,
         {QStringLiteral("::ffff:127.0.0.1")}},
        {"no answers", {{}, std::nullopt}, false, kNoAnswers, {}},
        {"unusable sizes only", {{QByteArray("abc")}, std::nullopt}, false, kNoAnswers, {}},
        // Answers before a failure are shown in arrival order with it, never allowed.
        {"failure keeps its answers",
         {{v4(8, 8, 8, 8), v4(1, 1, 1, 1), v4(8, 8, 8, 8)}, failed},
         false,
         failed,
         {QStringLiteral("8.8.8.8"), QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")}},
        {"time-out",
         {{}, QStringLiteral("DNS resolution timed out after 4 seconds.")},
         false,
         QStringLiteral("DNS resolution timed out after 4 seconds."),
         {}},
    };
    for (const EvaluateCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHostResolver resolver(c.answer);
        const auto verdict =
            BrowserNavigationPolicy::evaluate(QUrl(QStringLiteral("https://Pub.Example.NET./a")), &resolver);
        EXPECT_EQ(resolver.asked, QStringList{QStringLiteral("pub.example.net")});
        EXPECT_EQ(verdict.requestedURL, QStringLiteral("https://pub.example.net./a"));
        EXPECT_EQ(verdict.normalizedHost, QStringLiteral("pub.example.net"));
        EXPECT_EQ(verdict.allowed, c.allowed);
        EXPECT_EQ(verdict.reason, c.reason);
        EXPECT_EQ(verdict.resolvedAddresses, c.addresses);
    }
}

TEST(BrowserNavigationPolicyEvaluate, OfflineDecisionsNeverAskDns) {
    FakeHostResolver resolver(HostResolution{{v4(8, 8, 8, 8)}, std::nullopt});
    for (const char* url : {"http://example.org/", "https://localhost/", "https://2130706433/", "https://8.8.8.8/",
                            "https://nas/", "https://example.org:8080/"}) {
        SCOPED_TRACE(url);
        const QUrl target(QString::fromUtf8(url));
        EXPECT_EQ(BrowserNavigationPolicy::evaluate(target, &resolver), *BrowserNavigationPolicy::preflight(target));
    }
    EXPECT_TRUE(resolver.asked.isEmpty());
}

TEST(BrowserNavigationPolicyEvaluate, UsesTheInstalledResolverWhenGivenNone) {
    FakeHostResolver resolver(HostResolution{{v4(10, 0, 0, 5)}, std::nullopt});
    HostResolver::install(&resolver);
    const auto verdict = BrowserNavigationPolicy::evaluate(QUrl(QStringLiteral("https://priv.example.net/")));
    HostResolver::install(nullptr);
    EXPECT_FALSE(verdict.allowed);
    EXPECT_EQ(verdict.resolvedAddresses, QStringList{QStringLiteral("10.0.0.5")});
    EXPECT_NE(&HostResolver::installed(), &resolver);
}

TEST(BrowserNavigationPolicyEvidence, CarriesTheVerdictUnderItsKeys) {
    const auto refused = *BrowserNavigationPolicy::preflight(QUrl(QStringLiteral("https:///x")));
    const QJsonObject noHost = refused.evidence();
    EXPECT_EQ(noHost.value("normalized_host").toString(QStringLiteral("absent")), QString());
    EXPECT_FALSE(noHost.value("allowed").toBool(true));
    EXPECT_EQ(noHost.value("reason").toString(), kNoHost);

    FakeHostResolver resolver(HostResolution{{v4(9, 9, 9, 9), v4(1, 1, 1, 1)}, std::nullopt});
    const QJsonObject allowed =
        BrowserNavigationPolicy::evaluate(QUrl(QStringLiteral("https://pub.example.net/")), &resolver).evidence();
    EXPECT_EQ(allowed.value("requested_url").toString(), QStringLiteral("https://pub.example.net/"));
    EXPECT_EQ(allowed.value("normalized_host").toString(), QStringLiteral("pub.example.net"));
    EXPECT_EQ(allowed.value("resolved_addresses").toArray(),
              (QJsonArray{QStringLiteral("1.1.1.1"), QStringLiteral("9.9.9.9")}));
    EXPECT_TRUE(allowed.value("allowed").toBool());
    EXPECT_EQ(allowed.value("reason").toString(), kAnswersPublic);
}

TEST(BrowserNavigationPolicySecureTransport, UpgradesHttpUnlessTheUserAskedForIt) {
    struct Case {
        const char* address;
        const char* intent;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"  http://example.org/a?b=c  ", "open example.org", "https://example.org/a?b=c"},
        {"HTTP://Example.org:8080/x", "open it", "https://Example.org:8080/x"},
        {" http://example.org/ ", "go to HTTP://example.org", "http://example.org/"},
        {"https://example.org/", "open it", "https://example.org/"},
        {"example.org", "open it", "example.org"},
        {"ftp://example.org/", "open it", "ftp://example.org/"},
        {"\nnot a url at all ", "open it", "not a url at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(
            BrowserNavigationPolicy::secureTransportDefault(QString::fromUtf8(c.address), QString::fromUtf8(c.intent)),
            QString::fromUtf8(c.expected));
    }
}

}  // namespace
}  // namespace qm::browsernavigationpolicytests
