#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QVariant>

#include "Foundation/Json/CanonicalJSON.h"
#include "Foundation/Text/CodePointOrder.h"

using namespace qm;

namespace {

QByteArray text(const std::expected<QByteArray, CanonicalJSONError>& encoded) {
    EXPECT_TRUE(encoded.has_value());
    return encoded.value_or(QByteArray("<failed>"));
}

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

const QString eAcute = QString(QChar(0x00E9));
const QString eCombining = QStringLiteral("e") + QChar(0x0301);

}  // namespace

// Stored hashes depend on these exact texts: any change here breaks every
// ledger written before it.
TEST(CanonicalJSONTest, NumberTextIsFrozen) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0.1, "0.1"},
        {-1.5, "-1.5"},
        {100.0, "100"},
        {0.0, "0"},
        {-0.0, "0"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {-1e21, "-1e+21"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.23456e-8, "1.23456e-8"},
        {123456.789, "123456.789"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {9223372036854775808.0, "9223372036854776000"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {double(0.1f), "0.10000000149011612"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(text(CanonicalJSON::number(c.value)), QByteArray(c.expected));
    }
}

TEST(CanonicalJSONTest, NonFiniteNumbersFail) {
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(CanonicalJSON::number(value).error(), CanonicalJSONError::nonFiniteNumber);
    }
}

TEST(CanonicalJSONTest, QuoteEscapesTheFixedSet) {
    const struct {
        QString input;
        QByteArray expected;
    } cases[] = {
        {QStringLiteral("a/b"), R"("a\/b")"},
        {QStringLiteral("say \"hi\" \\ bye"), R"("say \"hi\" \\ bye")"},
        {QString::fromLatin1("\x01\b\f\n\r\t\x1f", 7), R"("\u0001\b\f\n\r\t\u001f")"},
        {QString(QChar(0)), R"("\u0000")"},
        // DEL, non-ASCII, line separators and emoji go out as raw UTF-8.
        {QString::fromUtf8("\x7f\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80"),
         QByteArray("\"\x7f\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(text(CanonicalJSON::quote(c.input)), c.expected);
    }
}

TEST(CanonicalJSONTest, UnpairedSurrogatesAreNotText) {
    // Qt's UTF-8 encoder would quietly turn these into "?", so two different
    // strings would share a hash.
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    const QString reversed = QString(QChar(0xDE00)) + QChar(0xD83D);
    for (const QString& bad : {lone, reversed}) {
        EXPECT_EQ(CanonicalJSON::quote(bad).error(), CanonicalJSONError::unsupportedValue);
        EXPECT_EQ(CanonicalJSON::encode(QJsonObject{{QStringLiteral("k"), bad}}).error(),
                  CanonicalJSONError::unsupportedValue);
        EXPECT_EQ(CanonicalJSON::encode(QJsonObject{{bad, 1}}).error(), CanonicalJSONError::unsupportedValue);
    }
    EXPECT_TRUE(CanonicalJSON::isValidUnicode(QString::fromUtf8("\xf0\x9f\x98\x80")));
}

TEST(CanonicalJSONTest, DictionariesAreSortedAndCompact) {
    QJsonObject ab;
    ab.insert(QStringLiteral("a"), 2);
    ab.insert(QStringLiteral("b"), 1);
    QJsonObject ba;
    ba.insert(QStringLiteral("b"), 1);
    ba.insert(QStringLiteral("a"), 2);
    EXPECT_EQ(text(CanonicalJSON::encode(ab)), QByteArray(R"({"a":2,"b":1})"));
    EXPECT_EQ(text(CanonicalJSON::encode(ba)), text(CanonicalJSON::encode(ab)));
    EXPECT_EQ(text(CanonicalJSON::encode(QJsonObject())), QByteArray("{}"));

    const QJsonObject nested{
        {QStringLiteral("z"), QJsonArray{1, QStringLiteral("x"), QJsonValue::Null, true, QJsonObject{{"k", false}}}},
        {QStringLiteral("a"), QJsonObject{{QStringLiteral("y"), 0.5}, {QStringLiteral("e"), QJsonArray()}}},
    };
    EXPECT_EQ(text(CanonicalJSON::encode(nested)),
              QByteArray(R"({"a":{"e":[],"y":0.5},"z":[1,"x",null,true,{"k":false}]})"));
}

TEST(CanonicalJSONTest, KeysSortByCodePointNotUtf16) {
    // U+FF61 sorts before U+1F600 by code point, after it by UTF-16 unit.
    const QString halfwidth(QChar(0xFF61));
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    const QJsonObject object{{emoji, 1}, {halfwidth, 2}};
    EXPECT_EQ(text(CanonicalJSON::encode(object)), QByteArray("{\"\xef\xbd\xa1\":2,\"\xf0\x9f\x98\x80\":1}"));

    EXPECT_LT(compareCodePoints(halfwidth, emoji), 0);
    EXPECT_GT(compareCodePoints(emoji, halfwidth), 0);
    EXPECT_LT(compareCodePoints(u"ab", u"abc"), 0);
    EXPECT_EQ(compareCodePoints(emoji, emoji), 0);
    EXPECT_LT(compareCodePoints(u"A", u"a"), 0);
}

TEST(CanonicalJSONTest, StringsAndKeysAreNormalizedToNfc) {
    const auto composed = CanonicalJSON::encode(QJsonObject{{QStringLiteral("w"), QStringLiteral("caf") + eAcute}});
    const auto decomposed =
        CanonicalJSON::encode(QJsonObject{{QStringLiteral("w"), QStringLiteral("caf") + eCombining}});
    EXPECT_EQ(text(composed), text(decomposed));
    EXPECT_EQ(text(composed), QByteArray("{\"w\":\"caf\xc3\xa9\"}"));

    EXPECT_EQ(text(CanonicalJSON::encode(QJsonObject{{eCombining, 1}})),
              text(CanonicalJSON::encode(QJsonObject{{eAcute, 1}})));
}

TEST(CanonicalJSONTest, KeysThatNormalizeAlikeAreRefused) {
    const QJsonObject both{{eAcute, 1}, {eCombining, 1}};
    EXPECT_EQ(CanonicalJSON::encode(both).error(), CanonicalJSONError::duplicateNormalizedKey);
    // Also when the pair sits deep inside.
    const QJsonObject deep{{QStringLiteral("list"), QJsonArray{both}}};
    EXPECT_EQ(CanonicalJSON::encode(deep).error(), CanonicalJSONError::duplicateNormalizedKey);
}

// `levels` arrays and objects, alternating, around a number.
QJsonValue nestedJson(int levels) {
    QJsonValue value = 1;
    for (int i = 0; i < levels; ++i)
        value = i % 2 ? QJsonValue(QJsonArray{value}) : QJsonValue(QJsonObject{{QStringLiteral("k"), value}});
    return value;
}

QVariant nestedVariant(int levels) {
    QVariant value = 1;
    for (int i = 0; i < levels; ++i)
        value = i % 2 ? QVariant(QVariantList{value}) : QVariant(QVariantMap{{QStringLiteral("k"), value}});
    return value;
}

TEST(CanonicalJSONTest, NestingIsLimitedAndNeverWalkedPastTheLimit) {
    const int limit = CanonicalJSON::maxNestingDepth;
    const struct {
        int levels;
        bool fits;
    } cases[] = {{1, true}, {limit, true}, {limit + 1, false}, {30000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        const auto json = CanonicalJSON::encode(nestedJson(c.levels));
        const auto variant = CanonicalJSON::encode(nestedVariant(c.levels));
        if (c.fits) {
            ASSERT_TRUE(json);
            EXPECT_EQ(json->count('{') + json->count('['), c.levels);
            EXPECT_EQ(text(variant), *json);
        } else {
            EXPECT_EQ(json.error(), CanonicalJSONError::nestingTooDeep);
            EXPECT_EQ(variant.error(), CanonicalJSONError::nestingTooDeep);
        }
    }
    // A dictionary counts as the first level.
    EXPECT_TRUE(CanonicalJSON::encode(QJsonObject{{QStringLiteral("k"), nestedJson(limit - 1)}}));
    EXPECT_EQ(CanonicalJSON::encode(QJsonObject{{QStringLiteral("k"), nestedJson(limit)}}).error(),
              CanonicalJSONError::nestingTooDeep);
    EXPECT_EQ(describe(CanonicalJSONError::nestingTooDeep),
              QStringLiteral("The value is nested more than 100 levels deep."));
}

TEST(CanonicalJSONTest, NaNAnywhereFails) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QJsonObject deep{{QStringLiteral("a"), QJsonArray{1, QJsonObject{{QStringLiteral("b"), nan}}}}};
    EXPECT_EQ(CanonicalJSON::encode(deep).error(), CanonicalJSONError::nonFiniteNumber);
    const QVariantMap variant{{QStringLiteral("x"), QVariantList{std::numeric_limits<double>::infinity()}}};
    EXPECT_EQ(CanonicalJSON::encode(QVariant(variant)).error(), CanonicalJSONError::nonFiniteNumber);
}

TEST(CanonicalJSONTest, VariantValuesKeepEveryNumberKind) {
    const struct {
        QVariant value;
        const char* expected;
    } cases[] = {
        {QVariant(true), "true"},  // a boolean, never the number 1
        {QVariant(false), "false"},
        {QVariant::fromValue(nullptr), "null"},
        {QVariant(1), "1"},
        {QVariant(1u), "1"},
        {QVariant(1.0), "1"},
        {QVariant(qint64(std::numeric_limits<qint64>::min())), "-9223372036854775808"},
        {QVariant(quint64(std::numeric_limits<quint64>::max())), "18446744073709551615"},
        {QVariant(0.25f), "0.25"},
        {QVariant(QStringList{QStringLiteral("a/b")}), R"(["a\/b"])"},
        {QVariant(QVariantHash{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QVariantList{}}}), R"({"a":[],"b":1})"},
        {QVariant(QJsonObject{{QStringLiteral("j"), 2.5}}), R"({"j":2.5})"},
        {QVariant::fromValue(QMap<QString, int>{{QStringLiteral("n"), 3}}), R"({"n":3})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(text(CanonicalJSON::encode(c.value)), QByteArray(c.expected));
    }
}

TEST(CanonicalJSONTest, UnsupportedVariantValuesFail) {
    const QVariant cases[] = {
        QVariant(),
        QVariant(QDateTime::currentDateTimeUtc()),
        QVariant(QByteArray("raw")),
        QVariant::fromValue(QMap<int, QVariant>{{1, 2}}),
        QVariant(QVariantMap{{QStringLiteral("deep"), QVariantList{QVariant(QByteArray("x"))}}}),
    };
    for (const QVariant& value : cases) {
        SCOPED_TRACE(value.typeName() ? value.typeName() : "invalid");
        EXPECT_EQ(CanonicalJSON::encode(value).error(), CanonicalJSONError::unsupportedValue);
    }
}

TEST(CanonicalJSONTest, HashesOfFixedArgumentsAreFrozen) {
    EXPECT_EQ(sha256(text(CanonicalJSON::encode(QJsonObject()))),
              QByteArray("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
    const QJsonObject arguments{
        {QStringLiteral("t"), QStringLiteral("caf") + eCombining},
        {QStringLiteral("cmd"), QStringLiteral("ls /tmp")},
        {QStringLiteral("n"), QJsonArray{1, -2, 0.5, 1e21, QJsonValue::Null, true}},
    };
    const QByteArray canonical = text(CanonicalJSON::encode(arguments));
    EXPECT_EQ(canonical, QByteArray("{\"cmd\":\"ls \\/tmp\",\"n\":[1,-2,0.5,1e+21,null,true],\"t\":\"caf\xc3\xa9\"}"));
    EXPECT_EQ(sha256(canonical), QByteArray("51e8a73d110bd371fae8eb649ebbb769f10245ded2c54bafeabbcdb47e299f45"));
}
