#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Ledger/ActionLedgerError.h"
#include "Core/Ledger/ActionLedgerJSONValue.h"
#include "Core/Ledger/ActionLedgerState.h"
#include "Core/Ledger/LocalToolCallIdentity.h"

using namespace qm;
using S = ActionLedgerState;
using ErrorKind = ActionLedgerError::Kind;
using Value = ActionLedgerJSONValue;

TEST(ActionLedgerStateTest, AllowedMovesAreExactlyTheTable) {
    const std::set<std::pair<S, S>> allowed = {
        {S::planned, S::awaitingConsent},
        {S::planned, S::executing},
        {S::planned, S::failed},
        {S::planned, S::denied},
        {S::planned, S::uncertain},
        {S::planned, S::cancelled},
        {S::awaitingConsent, S::executing},
        {S::awaitingConsent, S::failed},
        {S::awaitingConsent, S::denied},
        {S::awaitingConsent, S::uncertain},
        {S::awaitingConsent, S::cancelled},
        {S::executing, S::committed},
        {S::executing, S::failed},
        {S::executing, S::uncertain},
        {S::executing, S::cancelled},
        {S::committed, S::verifying},
        {S::committed, S::succeeded},
        {S::committed, S::failed},
        {S::committed, S::uncertain},
        {S::verifying, S::succeeded},
        {S::verifying, S::failed},
        {S::verifying, S::uncertain},
    };
    for (const S from : allActionLedgerStates) {
        for (const S to : allActionLedgerStates) {
            EXPECT_EQ(canTransition(from, to), allowed.contains({from, to}))
                << toString(from).toStdString() << " -> " << toString(to).toStdString();
        }
    }
}

TEST(ActionLedgerStateTest, TextsRoundTripAndTerminalStatesAreTheLastFive) {
    const QStringList texts{"planned",   "awaitingConsent", "executing", "committed", "verifying",
                            "succeeded", "failed",          "denied",    "uncertain", "cancelled"};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const S state = allActionLedgerStates[size_t(i)];
        EXPECT_EQ(toString(state), texts[i]);
        EXPECT_EQ(actionLedgerStateFromString(texts[i]), state);
        EXPECT_EQ(isTerminal(state), i >= 5);
    }
    EXPECT_EQ(actionLedgerStateFromString(u"Planned"), std::nullopt);
    EXPECT_EQ(actionLedgerStateFromString(u""), std::nullopt);
}

TEST(ActionLedgerErrorTest, DescriptionsAndEquality) {
    EXPECT_EQ(describe(ActionLedgerError::invalidTransition(S::committed, S::cancelled)),
              "Invalid action transition from committed to cancelled.");
    EXPECT_EQ(describe(ActionLedgerError::invalidTransition(S::awaitingConsent, S::awaitingConsent)),
              "Invalid action transition from awaitingConsent to awaitingConsent.");
    EXPECT_EQ(describe(ErrorKind::corruptStorage), "The action ledger is corrupt; execution must fail closed.");
    EXPECT_EQ(describe(ErrorKind::invalidIdentifier),
              "The action requires non-empty conversation, call, and tool identifiers.");
    EXPECT_EQ(describe(ErrorKind::persistenceFailed), "The action ledger could not be persisted atomically.");

    EXPECT_EQ(ActionLedgerError(ErrorKind::entryNotFound), ActionLedgerError(ErrorKind::entryNotFound));
    EXPECT_NE(ActionLedgerError(ErrorKind::entryNotFound), ActionLedgerError(ErrorKind::resultTooLarge));
    EXPECT_EQ(ActionLedgerError::invalidTransition(S::planned, S::succeeded),
              ActionLedgerError::invalidTransition(S::planned, S::succeeded));
    EXPECT_NE(ActionLedgerError::invalidTransition(S::planned, S::succeeded),
              ActionLedgerError::invalidTransition(S::executing, S::succeeded));
}

TEST(LocalToolCallIdentityTest, CallIdentifiersCarryKindNonceGenerationAndEpoch) {
    const LocalToolCallIdentity identity;
    const QString nonce = identity.processNonce.toString(QUuid::WithoutBraces);
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(nonce).hasMatch());

    EXPECT_EQ(identity.callID(LocalToolCallIdentity::Kind::screenControl, 0, 0),
              "local-screen-control-" + nonce + "-0-0");
    EXPECT_EQ(identity.callID(LocalToolCallIdentity::Kind::terminalPrompt, -3, 18446744073709551615ull),
              "local-terminal-prompt-" + nonce + "--3-18446744073709551615");
    EXPECT_EQ(identity.callID(LocalToolCallIdentity::Kind::agentInstall, 2, 7),
              identity.callID(LocalToolCallIdentity::Kind::agentInstall, 2, 7));
    EXPECT_NE(LocalToolCallIdentity().callID(LocalToolCallIdentity::Kind::workspace, 1, 1),
              identity.callID(LocalToolCallIdentity::Kind::workspace, 1, 1));

    const std::pair<LocalToolCallIdentity::Kind, const char*> kinds[] = {
        {LocalToolCallIdentity::Kind::agentInstall, "agent-install"},
        {LocalToolCallIdentity::Kind::screenshot, "screenshot"},
        {LocalToolCallIdentity::Kind::browserFill, "browser-fill"},
        {LocalToolCallIdentity::Kind::terminalPrompt, "terminal-prompt"},
        {LocalToolCallIdentity::Kind::appDelivery, "app-delivery"},
        {LocalToolCallIdentity::Kind::screenControl, "screen-control"},
        {LocalToolCallIdentity::Kind::workspace, "workspace"},
    };
    for (const auto& [kind, text] : kinds) EXPECT_EQ(toString(kind), QLatin1String(text));
}

TEST(ActionLedgerJSONValueTest, ConversionKeepsNumberKindsApart) {
    EXPECT_EQ(Value::fromVariant(QVariant(true)), Value::boolean(true));
    EXPECT_EQ(Value::fromVariant(QVariant(1)), Value::integer(1));
    EXPECT_EQ(Value::fromVariant(QVariant(1u)), Value::unsignedInteger(1));
    EXPECT_EQ(Value::fromVariant(QVariant(1.5f)), Value::floatingPoint(1.5));
    EXPECT_EQ(Value::fromVariant(QVariant::fromValue(nullptr)), Value());
    EXPECT_EQ(Value::fromJson(QJsonValue(true)), Value::boolean(true));
    EXPECT_EQ(Value::fromJson(QJsonValue(7)), Value::integer(7));
    EXPECT_EQ(Value::fromJson(QJsonValue(0.5)), Value::floatingPoint(0.5));

    // Three different values, never equal to each other.
    EXPECT_NE(Value::integer(1), Value::unsignedInteger(1));
    EXPECT_NE(Value::integer(1), Value::floatingPoint(1.0));
    EXPECT_NE(Value::boolean(true), Value::integer(1));

    const QVariantMap nested{{"list", QVariantList{1, QStringLiteral("x"), QVariant::fromValue(nullptr)}},
                             {"map", QVariantMap{{"max", QVariant(std::numeric_limits<quint64>::max())}}}};
    const auto converted = Value::fromVariant(nested);
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, Value::object({
                              {"list", Value::array({Value::integer(1), Value::string("x"), Value()})},
                              {"map", Value::object({{"max", Value::unsignedInteger(18446744073709551615ull)}})},
                          }));
    // And back, with every kind kept.
    EXPECT_EQ(converted->toVariant(), QVariant(nested));
    EXPECT_EQ(converted->toVariant().toMap()["map"].toMap()["max"].metaType(), QMetaType::fromType<qulonglong>());
}

TEST(ActionLedgerJSONValueTest, ConversionFailures) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Value::fromVariant(QVariantMap{{"a", QVariantList{nan}}}).error(), ErrorKind::nonFiniteNumber);
    EXPECT_EQ(Value::fromJson(QJsonObject{{"a", QJsonArray{nan}}}).error(), ErrorKind::nonFiniteNumber);
    EXPECT_EQ(Value::fromVariant(QVariantMap{{"when", QDateTime::currentDateTimeUtc()}}).error(),
              ErrorKind::unsupportedJSONValue);
    EXPECT_EQ(Value::fromVariant(QVariant::fromValue(QMap<int, QVariant>{{1, 2}})).error(),
              ErrorKind::unsupportedJSONValue);
}

TEST(ActionLedgerJSONValueTest, ToJsonForToolResults) {
    const Value receipt = Value::object({{"ok", Value::boolean(true)},
                                         {"n", Value::integer(3)},
                                         {"big", Value::unsignedInteger(5)},
                                         {"items", Value::array({Value::string("a"), Value()})}});
    EXPECT_EQ(receipt.toJson(), QJsonValue(QJsonObject{
                                    {"ok", true}, {"n", 3}, {"big", 5}, {"items", QJsonArray{"a", QJsonValue::Null}}}));
}

TEST(ActionLedgerArgumentsTest, HashIsSha256OfTheCanonicalText) {
    EXPECT_EQ(ActionLedger::canonicalArgumentsHash(QJsonObject()),
              QStringLiteral("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
    EXPECT_EQ(ActionLedger::canonicalArgumentsHash(QVariantMap()),
              QStringLiteral("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
    EXPECT_EQ(ActionLedger::canonicalArgumentsHash(QJsonObject{{"b", 1}, {"a", 2}}),
              QStringLiteral("d3626ac30a87e6f7a6428233b3c68299976865fa5508e4267c5415c76af7a772"));

    const QString composed = QStringLiteral("caf") + QChar(0xE9);
    const QString decomposed = QStringLiteral("cafe") + QChar(0x301);
    EXPECT_EQ(ActionLedger::canonicalArgumentsHash(QJsonObject{{"t", composed}}),
              ActionLedger::canonicalArgumentsHash(QJsonObject{{"t", decomposed}}));

    EXPECT_EQ(ActionLedger::canonicalArgumentsHash(QJsonObject{{composed, 1}, {decomposed, 2}}).error(),
              ErrorKind::duplicateNormalizedKey);
    EXPECT_EQ(ActionLedger::canonicalArgumentsHash(QJsonObject{{"x", std::numeric_limits<double>::infinity()}}).error(),
              ErrorKind::nonFiniteNumber);
    EXPECT_EQ(ActionLedger::canonicalArgumentsHash(QVariantMap{{"when", QDateTime::currentDateTimeUtc()}}).error(),
              ErrorKind::unsupportedJSONValue);
}

TEST(ActionLedgerArgumentsTest, SummaryNamesKeysAndTypesOnly) {
    const struct {
        QJsonObject arguments;
        QString expected;
    } cases[] = {
        {{}, "no arguments"},
        {{{"command", "rm -rf secret"}, {"timeout", 30}, {"cwd", QJsonValue::Null}},
         "command=<text>, cwd=<null>, timeout=<number>"},
        {{{"has space", true}, {"ok_name-2", QJsonArray{}}, {"a.b", QJsonObject{}}, {"x/y", 1.5}},
         "<field>=<object>, <field>=<boolean>, ok_name-2=<array>, <field>=<number>"},
        {{{QString::fromUtf8("r\xc3\xa9sum\xc3\xa9\xd9\xa3"), 1}, {QString::fromUtf8("\xf0\x9f\x98\x80"), 2}},
         QString::fromUtf8("r\xc3\xa9sum\xc3\xa9\xd9\xa3=<number>, <field>=<number>")},
        {{{QString(64, 'k'), 1}, {QString(65, 'l'), 2}}, QString(64, 'k') + "=<number>, <field>=<number>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(ActionLedger::redactedSummary(c.arguments), c.expected);
    }
}

TEST(ActionLedgerArgumentsTest, SummaryOfUnsupportedValuesAndLongInputs) {
    // Summaries never fail, even where hashing does.
    EXPECT_EQ(ActionLedger::redactedSummary(QVariantMap{{"when", QDateTime::currentDateTimeUtc()},
                                                        {"n", QVariant(std::numeric_limits<quint64>::max())},
                                                        {"m", QVariant::fromValue(QMap<int, QVariant>{{1, 2}})}}),
              "m=<object>, n=<number>, when=<unsupported>");

    QJsonObject many;
    for (int i = 0; i < 100; ++i) many.insert(QStringLiteral("argument%1").arg(i, 3, 10, QChar('0')), i);
    const QString summary = ActionLedger::redactedSummary(many);
    EXPECT_EQ(summary.size(), 512);
    EXPECT_TRUE(summary.startsWith("argument000=<number>, argument001=<number>"));

    // Lengths count characters, not UTF-16 units: "e" + U+0301 is one character.
    QString accents;
    for (int i = 0; i < 59; ++i) accents += QStringLiteral("e") + QChar(0x301);
    QJsonObject wide;
    QStringList items;
    for (const char letter : QByteArray("abcdefghij")) {
        const QString key = QLatin1Char(letter) + accents;  // 60 characters, 119 units
        ASSERT_TRUE(ActionLedger::isSafeFieldName(key));
        wide.insert(key, 0);
        items.append(key + "=<number>");
    }
    // Seven items of 69 characters and their separators make 497; 15 more follow.
    const QString expected = QStringList(items.mid(0, 7)).join(", ") + ", h" + accents.left(28);
    EXPECT_EQ(ActionLedger::redactedSummary(wide), expected);
}
