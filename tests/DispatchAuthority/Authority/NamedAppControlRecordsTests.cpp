#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "DispatchAuthority/Authority/SemanticNamedAppControlPlan.h"

using namespace qm;

namespace {

SemanticNamedAppControlCandidate control(qint64 index, const char* role, const char* title) {
    return {QStringLiteral("C%1").arg(index),
            index,
            QString::fromLatin1(role),
            QStringLiteral("button"),
            QString::fromLatin1(title),
            true,
            false};
}

SemanticNamedAppControlPlan plan(const QString& token, QList<SemanticNamedAppControlCandidate> presses) {
    const SemanticAppDeliveryTarget calculator{QStringLiteral("A1"),
                                               QStringLiteral("Calculator"),
                                               QStringLiteral("com.apple.calculator"),
                                               412,
                                               {QStringLiteral("Calculator")}};
    const SemanticNamedAppControlSnapshot snapshot{token, QStringLiteral("Calculator"), QStringLiteral("Calculator"),
                                                   412, presses};
    return {calculator, snapshot, presses};
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace

TEST(SemanticNamedAppControlPlan, SignatureCoversTargetTokenProcessAndPresses) {
    const auto seven = control(7, "AXButton", "7");
    const auto plus = control(12, "AXButton", "Add");
    const SemanticNamedAppControlPlan first = plan(QStringLiteral("snap-1"), {seven, plus, seven});

    // Fields in order, NUL between parts, U+0001 between presses; a repeated press repeats its entry.
    const QByteArray input = QByteArray("com.apple.calculator") + '\0' + "snap-1" + '\0' + "412" + '\0' +
                             "7:AXButton:7" + '\x01' + "12:AXButton:Add" + '\x01' + "7:AXButton:7";
    EXPECT_EQ(first.signature(), sha256(input));
    EXPECT_EQ(first.signature().size(), 64);

    EXPECT_EQ(first.signature(), plan(QStringLiteral("snap-1"), {seven, plus, seven}).signature());
    EXPECT_NE(first.signature(), plan(QStringLiteral("snap-2"), {seven, plus, seven}).signature());
    EXPECT_NE(first.signature(), plan(QStringLiteral("snap-1"), {plus, seven, seven}).signature());

    // Key, role label and enabled state are not part of the effect.
    auto relabelled = seven;
    relabelled.key = QStringLiteral("C99");
    relabelled.roleLabel = QStringLiteral("other");
    relabelled.enabled = false;
    EXPECT_EQ(first.signature(), plan(QStringLiteral("snap-1"), {relabelled, plus, seven}).signature());
}
