#include <gtest/gtest.h>

#include "DispatchAuthority/ComputerControl/ComposerSubmissionPlan.h"

using namespace qm;

TEST(ComposerSubmissionPlan, DecidesInOrder) {
    using Kind = ComposerSubmissionPlan::Kind;
    const QString longDraft(ComposerSubmissionPlan::maximumDraftLength + 1, u'x');
    struct Case {
        QString current;
        QString message;
        ComposerSubmissionPlan expected;
    };
    const Case cases[] = {
        {"", "hello", {Kind::empty, {}}},
        {QStringLiteral("\n\u200B"), "hello", {Kind::empty, {}}},
        {QStringLiteral("\u200Bhello\n"), QStringLiteral("hello\u2028"), {Kind::holdsMessage, {}}},
        // A message of placeholders only never counts as already held.
        {QStringLiteral("\n\n\n"), QStringLiteral("\n\n\n"), {Kind::draftInsideMessage, {}}},
        {longDraft, longDraft, {Kind::holdsMessage, {}}},
        {longDraft, "short", {Kind::draftTooLong, {}}},
        {"fix the\n  bug", "please fix the bug now", {Kind::draftInsideMessage, {}}},
        {QStringLiteral("\nold note\u200B"), "new message", {Kind::otherDraft, "old note"}},
    };
    for (const Case& item : cases) {
        const auto plan = ComposerSubmissionPlan::plan(item.current, item.message);
        EXPECT_EQ(plan, item.expected) << item.current.toStdString() << " / " << item.message.toStdString();
    }
}
