#include <limits>

#include "Core/Ledger/ActionLedgerTestSupport.h"
#include "Foundation/Json/CanonicalJSON.h"

using namespace qm;
using qm::test::ActionLedgerFixture;
using S = ActionLedgerState;
using ErrorKind = ActionLedgerError::Kind;
using Created = ActionLedgerBeginOutcome::Kind;
using Cancelled = ActionLedgerCancellationOutcome::Kind;

namespace {

const QJsonObject shellArguments{{"command", "ls"}, {"cwd", "/tmp"}};

bool isAbsent(const std::expected<std::optional<ActionLedgerDuplicate>, ActionLedgerError>& lookup) {
    return lookup && !*lookup;
}

class ActionLedgerOperationsTest : public ActionLedgerFixture {
protected:
    std::unique_ptr<ActionLedger> ledger;

    void SetUp() override { ledger = openLedger(); }

    ActionLedgerKey beginCall(const QString& callID, const QJsonObject& arguments = shellArguments) {
        return keyOf(ledger->begin("conv", callID, "run_shell", arguments));
    }

    // Moves a fresh call through `path`, each move checked.
    ActionLedgerKey callIn(const QString& callID, std::initializer_list<S> path) {
        const ActionLedgerKey key = beginCall(callID);
        for (const S state : path) EXPECT_TRUE(ledger->transition(key, state)) << toString(state).toStdString();
        return key;
    }
};

TEST_F(ActionLedgerOperationsTest, NoFileUntilTheFirstBeginWhichMakesItPrivate) {
    EXPECT_FALSE(QFile::exists(folder));
    auto outcome = ledger->begin("conv", "call-1", "run_shell", shellArguments);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Created::created);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);

    const ActionLedgerEntry& entry = outcome->entry;
    EXPECT_EQ(entry.key.conversationID, "conv");
    EXPECT_EQ(entry.key.argumentsHash, ActionLedger::canonicalArgumentsHash(shellArguments).value());
    EXPECT_EQ(entry.requestArgumentsHash, entry.key.argumentsHash);
    EXPECT_EQ(entry.redactedArguments, "command=<text>, cwd=<text>");
    EXPECT_EQ(entry.state, S::planned);
    EXPECT_EQ(entry.createdAt, clock.now());
    EXPECT_EQ(entry.updatedAt, clock.now());
    EXPECT_FALSE(entry.committedAt || entry.finishedAt || entry.recordedResult);
    EXPECT_EQ(fileEntries().size(), 1);
}

TEST_F(ActionLedgerOperationsTest, RepeatedCallIsADuplicateAndWritesNothing) {
    auto first = ledger->begin("conv", "call-1", "run_shell", shellArguments);
    ASSERT_TRUE(first);
    ASSERT_TRUE(QFile::remove(file));  // a second write would bring it back
    advanceSeconds(5);

    // Identifiers are trimmed, and argument order does not matter.
    const QJsonObject reordered{{"cwd", "/tmp"}, {"command", "ls"}};
    for (const QString& callID : {QString("call-1"), QString("  call-1 \n")}) {
        auto again = ledger->begin(" conv\t", callID, "run_shell ", reordered);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->kind, Created::duplicate);
        EXPECT_EQ(again->entry, first->entry);
    }
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ActionLedgerOperationsTest, ReusedCallIdentifierWithOtherPayloadIsRefused) {
    ASSERT_TRUE(ledger->begin("conv", "call-1", "run_shell", shellArguments));
    const QByteArray before = fileBytes();

    const struct {
        const char* what;
        QString toolName;
        QJsonObject arguments;
        std::optional<QJsonObject> request;
    } cases[] = {
        {"other argument", "run_shell", {{"command", "rm"}, {"cwd", "/tmp"}}, std::nullopt},
        {"other tool", "open_app", shellArguments, std::nullopt},
        {"other request arguments", "run_shell", shellArguments, QJsonObject{{"command", "ls"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ledger->begin("conv", "call-1", c.toolName, c.arguments, c.request).error(),
                  ErrorKind::callIdentityConflict);
    }
    EXPECT_EQ(fileBytes(), before);

    auto elsewhere = ledger->begin("other-conv", "call-1", "run_shell", shellArguments);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->kind, Created::created);
    EXPECT_EQ(fileEntries().size(), 2);
}

TEST_F(ActionLedgerOperationsTest, IdentifierLimitsCountCharacters) {
    const QString accented = QStringLiteral("e") + QChar(0x301);  // one character, two units
    const struct {
        QString conversation, call, tool;
        bool accepted;
    } cases[] = {
        {"c", QString(256, 'x'), "t", true},
        {"c", QString(257, 'x'), "t", false},
        {"c", "x", QString(128, 't'), true},
        {"c", "x", QString(129, 't'), false},
        {QString(256, 'c'), "y", "t", true},
        {QString(257, 'c'), "y", "t", false},
        {"c", accented.repeated(256), "t", true},
        {"c", accented.repeated(257), "t", false},
        {"c", " \n\t", "t", false},
        {"", "z", "t", false},
        {"c", "z", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1/%2/%3").arg(c.conversation.size()).arg(c.call.size()).arg(c.tool.size()).toStdString());
        auto outcome = ledger->begin(c.conversation, c.call, c.tool, {});
        if (c.accepted) {
            EXPECT_TRUE(outcome);
        } else {
            EXPECT_EQ(outcome.error(), ErrorKind::invalidIdentifier);
            EXPECT_EQ(ledger->lookupByCallIdentity(c.conversation, c.call, c.tool, {}).error(),
                      ErrorKind::invalidIdentifier);
        }
    }
    // Identifiers are judged before any hashing.
    const QJsonObject bad{{"x", std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_EQ(ledger->begin("c", "", "t", bad).error(), ErrorKind::invalidIdentifier);
    EXPECT_EQ(ledger->begin("c", "n", "t", bad).error(), ErrorKind::nonFiniteNumber);
}

TEST_F(ActionLedgerOperationsTest, FullLedgerEvictsFinishedCallsButNeverOnesInFlight) {
    ActionLedgerConfiguration two;
    two.maxEntries = 2;
    ledger = openLedger(two);
    ASSERT_TRUE(ledger->begin("conv", "a", "t", {}));
    const ActionLedgerKey b = keyOf(ledger->begin("conv", "b", "t", {}));
    EXPECT_EQ(ledger->begin("conv", "c", "t", {}).error(), ErrorKind::capacityExceeded);
    EXPECT_EQ(fileEntries().size(), 2);

    ASSERT_TRUE(ledger->transition(b, S::denied));
    auto c = ledger->begin("conv", "c", "t", {});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, Created::created);
    EXPECT_EQ(fileEntries().size(), 2);
    // Evicted, yet still known: only its tombstone is left.
    const auto evicted = ledger->lookupByCallIdentity("conv", "b", "t", {});
    ASSERT_TRUE(evicted && *evicted);
    EXPECT_TRUE((*evicted)->receiptEvicted);
    EXPECT_FALSE(ledger->lookupByCallIdentity("conv", "a", "t", {}).value()->receiptEvicted);
}

// A finished call pushed out by later ones is still that call: its repeat is a duplicate,
// never a new call, in this run and the next, until its retention ends.
TEST_F(ActionLedgerOperationsTest, AnEvictedCallIsADuplicateUntilItsRetentionEnds) {
    const QJsonObject delivery{{"terminal", "Codex"}, {"text", "run the tests"}, {"submit", true}};
    const QJsonObject request{{"text", "run the tests"}};
    const auto delivered = ledger->begin("conv", "delivered", "send_prompt", delivery, request);
    ASSERT_TRUE(delivered);
    for (const S state : {S::executing, S::committed, S::verifying})
        ASSERT_TRUE(ledger->transition(delivered->entry.key, state));
    ASSERT_TRUE(ledger->transition(delivered->entry.key, S::succeeded, QJsonObject{{"status", "succeeded"}}));
    const QDateTime finished = clock.now();
    for (int i = 0; i < 520; ++i) {
        advanceSeconds(0.001);
        const auto focus = ledger->begin("conv", QStringLiteral("focus-%1").arg(i), "focus_terminal", {});
        ASSERT_TRUE(focus);
        ASSERT_TRUE(ledger->transition(focus->entry.key, S::failed));
    }
    ASSERT_EQ(fileEntries().size(), 512);

    const auto expectEvicted = [&](ActionLedger& ledger) {
        const auto found = ledger.lookupByCallIdentity("conv", "delivered", "send_prompt", request);
        ASSERT_TRUE(found && *found);
        EXPECT_TRUE((*found)->receiptEvicted);
        EXPECT_EQ((*found)->entry.state, S::succeeded);
        EXPECT_EQ((*found)->entry.finishedAt, finished);
        EXPECT_FALSE((*found)->entry.recordedResult);
        const auto again = ledger.begin("conv", "delivered", "send_prompt", delivery, request);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->kind, Created::duplicate);
        EXPECT_TRUE(again->receiptEvicted);
        EXPECT_EQ(again->entry, (*found)->entry);
        // The same call identity for another request is still a conflict.
        EXPECT_EQ(ledger.lookupByCallIdentity("conv", "delivered", "send_prompt", {{"text", "rm -rf ~"}}).error(),
                  ErrorKind::callIdentityConflict);
        EXPECT_EQ(ledger.lookupByCallIdentity("conv", "delivered", "run_shell", request).error(),
                  ErrorKind::callIdentityConflict);
        EXPECT_EQ(ledger.begin("conv", "delivered", "send_prompt", {{"text", "rm -rf ~"}}).error(),
                  ErrorKind::callIdentityConflict);
        // Another conversation's call of that identifier is another call.
        EXPECT_TRUE(isAbsent(ledger.lookupByCallIdentity("other", "delivered", "send_prompt", request)));
    };
    expectEvicted(*ledger);
    for (const QJsonValue& stored : fileEntries()) EXPECT_NE(stored["key"]["callID"].toString(), "delivered");
    ledger.reset();
    ledger = openLedger();
    ASSERT_TRUE(ledger);
    expectEvicted(*ledger);
    EXPECT_EQ(fileEntries().size(), 512);

    // Past its retention the call is forgotten as its entry would have been.
    clock.advance(std::chrono::seconds(604800));
    ASSERT_TRUE(ledger->begin("conv", "later", "focus_terminal", {}));
    EXPECT_TRUE(isAbsent(ledger->lookupByCallIdentity("conv", "delivered", "send_prompt", request)));
    EXPECT_EQ(ledger->begin("conv", "delivered", "send_prompt", delivery, request)->kind, Created::created);
}

TEST_F(ActionLedgerOperationsTest, TombstonesAreCappedOldestFinishFirst) {
    ActionLedgerConfiguration small;
    small.maxEntries = 1;
    small.maxTombstones = 3;
    ledger = openLedger(small);
    for (const char* call : {"a", "b", "c", "d", "e", "f"}) {
        advanceSeconds(1);
        callIn(call, {S::failed});
    }
    // "f" holds the one entry; of the five evicted the last three finished are kept.
    QStringList known;
    for (const char* call : {"a", "b", "c", "d", "e", "f"}) {
        const auto found = ledger->lookupByCallIdentity("conv", call, "run_shell", shellArguments);
        ASSERT_TRUE(found) << call;
        if (*found) known.append(QStringLiteral("%1%2").arg(call, (*found)->receiptEvicted ? "~" : ""));
    }
    EXPECT_EQ(known, (QStringList{"c~", "d~", "e~", "f"}));
    EXPECT_EQ(QJsonDocument::fromJson(fileBytes()).object()["tombstones"].toArray().size(), 3);

    // None kept at all: an eviction forgets the call, as it always did.
    ActionLedgerConfiguration none = small;
    none.maxTombstones = 0;
    QFile::remove(file);
    ledger = openLedger(none);
    callIn("g", {S::failed});
    callIn("h", {S::failed});
    EXPECT_TRUE(isAbsent(ledger->lookupByCallIdentity("conv", "g", "run_shell", shellArguments)));
    EXPECT_FALSE(QJsonDocument::fromJson(fileBytes()).object().contains("tombstones"));
}

TEST_F(ActionLedgerOperationsTest, MovesThroughCommitAndRecordsTheReceipt) {
    const ActionLedgerKey key = beginCall("call-1");
    advanceSeconds(1);
    ASSERT_TRUE(ledger->transition(key, S::executing));
    advanceSeconds(1);
    auto committed = ledger->transition(key, S::committed);
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->committedAt, clock.now());
    EXPECT_FALSE(committed->finishedAt);

    auto cancel = ledger->cancel(key);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->kind, Cancelled::rejectedAfterCommit);
    EXPECT_EQ(cancel->entry, *committed);

    advanceSeconds(1);
    const QJsonObject receipt{{"ok", true}, {"output", "done"}};
    auto succeeded = ledger->transition(key, S::succeeded, receipt);
    ASSERT_TRUE(succeeded);
    EXPECT_EQ(succeeded->state, S::succeeded);
    EXPECT_EQ(succeeded->finishedAt, clock.now());
    EXPECT_EQ(succeeded->committedAt, committed->committedAt);
    ASSERT_TRUE(succeeded->recordedResult);
    EXPECT_EQ(succeeded->recordedResult->toJson(), QJsonValue(receipt));
    EXPECT_EQ(fileEntries()[0].toObject()["recordedResult"].toObject(), receipt);

    // Repeats of the finished move are answered without a write or a new time.
    advanceSeconds(1);
    EXPECT_EQ(ledger->transition(key, S::succeeded, receipt), *succeeded);
    EXPECT_EQ(ledger->transition(key, S::succeeded), *succeeded);
    EXPECT_EQ(ledger->transition(key, S::succeeded, QJsonObject{{"ok", false}}).error(),
              ActionLedgerError::invalidTransition(S::succeeded, S::succeeded));
    EXPECT_EQ(ledger->transition(key, S::failed).error(),
              ActionLedgerError::invalidTransition(S::succeeded, S::failed));
    EXPECT_EQ(ledger->cancel(key)->kind, Cancelled::rejectedAfterCommit);
}

TEST_F(ActionLedgerOperationsTest, SameStateWithAResultWhenNoneWasRecordedIsRefused) {
    const ActionLedgerKey key = callIn("call-1", {S::denied});
    EXPECT_EQ(ledger->transition(key, S::denied, QJsonObject{{"why", "no"}}).error(),
              ActionLedgerError::invalidTransition(S::denied, S::denied));
    EXPECT_EQ(ledger->transition(key, S::executing).error(),
              ActionLedgerError::invalidTransition(S::denied, S::executing));
}

TEST_F(ActionLedgerOperationsTest, ResultsNeedATerminalStateAndFitTheLimit) {
    // {"t":"..."} is 8 bytes plus the text.
    const auto resultOf = [](qsizetype bytes) { return QJsonObject{{"t", QString(bytes - 8, 'x')}}; };
    const ActionLedgerKey key = callIn("call-1", {S::executing});

    EXPECT_EQ(ledger->transition(key, S::committed, QJsonObject{{"ok", true}}).error(),
              ErrorKind::resultRequiresTerminalState);
    // Size is judged first, whatever the target.
    EXPECT_EQ(ledger->transition(key, S::committed, resultOf(65537)).error(), ErrorKind::resultTooLarge);
    EXPECT_EQ(ledger->transition(key, S::failed, resultOf(65537)).error(), ErrorKind::resultTooLarge);
    EXPECT_EQ(ledger->transition(key, S::failed, QJsonObject{{"x", std::numeric_limits<double>::infinity()}}).error(),
              ErrorKind::nonFiniteNumber);
    EXPECT_EQ(ledger->transition(key, S::failed, QVariantMap{{"raw", QByteArray("x")}}).error(),
              ErrorKind::unsupportedJSONValue);

    auto failed = ledger->transition(key, S::failed, resultOf(65536));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->recordedResult->encoded()->size(), 65536);
}

TEST_F(ActionLedgerOperationsTest, ResultsAndArgumentsNestedPastTheLimitAreRefused) {
    // `levels` objects and arrays, alternating, the outermost an object.
    const auto nestedJson = [](int levels) {
        QJsonValue value = 1;
        for (int i = levels - 1; i > 0; --i)
            value = i % 2 ? QJsonValue(QJsonArray{value}) : QJsonValue(QJsonObject{{"k", value}});
        return QJsonObject{{"k", value}};
    };
    const auto nestedVariant = [](int levels) {
        QVariant value = 1;
        for (int i = levels - 1; i > 0; --i)
            value = i % 2 ? QVariant(QVariantList{value}) : QVariant(QVariantMap{{"k", value}});
        return QVariantMap{{"k", value}};
    };
    const int limit = CanonicalJSON::maxNestingDepth;
    const ActionLedgerKey key = callIn("call-1", {S::executing, S::committed});
    for (const int levels : {limit + 1, 20000}) {
        SCOPED_TRACE(levels);
        EXPECT_EQ(ledger->transition(key, S::succeeded, nestedJson(levels)).error(), ErrorKind::nestingTooDeep);
        EXPECT_EQ(ledger->transition(key, S::succeeded, nestedVariant(levels)).error(), ErrorKind::nestingTooDeep);
    }
    for (const int levels : {limit + 1, 30000}) {
        SCOPED_TRACE(levels);
        EXPECT_EQ(ledger->begin("conv", "deep", "run_shell", nestedJson(levels)).error(), ErrorKind::nestingTooDeep);
        EXPECT_EQ(ledger->begin("conv", "deep", "run_shell", shellArguments, nestedJson(levels)).error(),
                  ErrorKind::nestingTooDeep);
    }
    // Nothing of the refused calls reached the file, which still opens.
    EXPECT_EQ(fileEntries().size(), 1);
    EXPECT_EQ(fileEntries().at(0)["state"], "committed");

    // A value built in code is judged when it is written.
    ActionLedgerJSONValue built = ActionLedgerJSONValue::integer(1);
    for (int i = 0; i <= limit; ++i) built = ActionLedgerJSONValue::array({built});
    EXPECT_EQ(built.encoded().error(), ErrorKind::nestingTooDeep);

    // At the limit both are recorded, and read back after a restart.
    ASSERT_TRUE(ledger->begin("conv", "at-limit", "run_shell", nestedJson(limit)));
    ASSERT_TRUE(ledger->transition(key, S::succeeded, nestedJson(limit)));
    ledger.reset();
    ledger = openLedger();
    ASSERT_TRUE(ledger);
    auto found = ledger->lookupByCallIdentity("conv", "call-1", "run_shell", shellArguments);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->entry.recordedResult, ActionLedgerJSONValue::fromJson(nestedJson(limit)).value());
    EXPECT_EQ(describe(ErrorKind::nestingTooDeep), "The action contains a value nested more than 100 levels deep.");
}

TEST_F(ActionLedgerOperationsTest, UnknownKeysAreNotFound) {
    const ActionLedgerKey stranger{"conv", "nobody", QString(64, '0')};
    EXPECT_EQ(ledger->transition(stranger, S::executing).error(), ErrorKind::entryNotFound);
    EXPECT_EQ(ledger->cancel(stranger).error(), ErrorKind::entryNotFound);
}

TEST_F(ActionLedgerOperationsTest, CancelDependsOnHowFarTheCallGot) {
    const ActionLedgerKey waiting = callIn("waiting", {S::awaitingConsent});
    const ActionLedgerKey denied = callIn("denied", {S::denied});
    const ActionLedgerKey verifying = callIn("verifying", {S::executing, S::committed, S::verifying});
    advanceSeconds(2);

    auto cancelled = ledger->cancel(waiting);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->kind, Cancelled::cancelled);
    EXPECT_EQ(cancelled->entry.state, S::cancelled);
    EXPECT_EQ(cancelled->entry.finishedAt, clock.now());
    EXPECT_EQ(cancelled->entry.updatedAt, clock.now());
    EXPECT_FALSE(cancelled->entry.recordedResult);

    EXPECT_EQ(ledger->cancel(denied)->kind, Cancelled::alreadyTerminal);
    EXPECT_EQ(ledger->cancel(verifying)->kind, Cancelled::rejectedAfterCommit);
    EXPECT_EQ(ledger->cancel(waiting)->kind, Cancelled::alreadyTerminal);
}

TEST_F(ActionLedgerOperationsTest, LookupComparesToolAndRequestArgumentsOnly) {
    const QJsonObject delivery{{"text", "hello"}, {"terminal", "t1"}, {"submit", true}};
    const QJsonObject identifiesDelivery{{"terminal", "t1"}, {"text", "hello"}};
    ASSERT_TRUE(ledger->begin("conv", "call-1", "send_text", delivery, identifiesDelivery));

    auto found = ledger->lookupByCallIdentity("conv", " call-1", "send_text", identifiesDelivery);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->entry.key.argumentsHash, ActionLedger::canonicalArgumentsHash(delivery).value());
    EXPECT_EQ(ledger->lookupByCallIdentity("conv", "call-1", "other_tool", identifiesDelivery).error(),
              ErrorKind::callIdentityConflict);
    EXPECT_EQ(ledger->lookupByCallIdentity("conv", "call-1", "send_text", delivery).error(),
              ErrorKind::callIdentityConflict);
    EXPECT_TRUE(isAbsent(ledger->lookupByCallIdentity("conv", "call-2", "send_text", delivery)));
}

TEST_F(ActionLedgerOperationsTest, RetentionIsAppliedByBegin) {
    ActionLedgerConfiguration tenSeconds;
    tenSeconds.terminalRetention = std::chrono::seconds(10);
    ledger = openLedger(tenSeconds);
    const ActionLedgerKey old = callIn("old", {S::failed});
    ASSERT_TRUE(ledger->begin("conv", "live", "run_shell", shellArguments));

    advanceSeconds(10);
    ASSERT_TRUE(ledger->begin("conv", "live", "run_shell", shellArguments));  // exactly the retention: kept
    EXPECT_EQ(fileEntries().size(), 2);

    advanceSeconds(0.001);
    auto duplicate = ledger->begin("conv", "live", "run_shell", shellArguments);
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->kind, Created::duplicate);
    // Pruning made the duplicate write the file.
    EXPECT_EQ(fileEntries().size(), 1);
    EXPECT_EQ(ledger->transition(old, S::failed).error(), ErrorKind::entryNotFound);
    // A call repeated after its entry was dropped is new again.
    EXPECT_EQ(ledger->begin("conv", "old", "run_shell", shellArguments)->kind, Created::created);
}

TEST_F(ActionLedgerOperationsTest, ZeroRetentionDropsEveryEarlierFinish) {
    ActionLedgerConfiguration none;
    none.terminalRetention = std::chrono::seconds(0);
    ledger = openLedger(none);
    callIn("a", {S::cancelled});
    ASSERT_TRUE(ledger->begin("conv", "b", "t", {}));  // same instant: "a" is not older than 0 s
    EXPECT_EQ(fileEntries().size(), 2);
    advanceSeconds(0.001);
    ASSERT_TRUE(ledger->begin("conv", "c", "t", {}));
    EXPECT_EQ(fileEntries().size(), 2);
    EXPECT_TRUE(isAbsent(ledger->lookupByCallIdentity("conv", "a", "run_shell", shellArguments)));
}

TEST_F(ActionLedgerOperationsTest, FailedWriteOfANewCallLeavesNoTrace) {
    // A regular file stands where the ledger's folder should be.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(ledger->begin("conv", "call-1", "run_shell", shellArguments).error(), ErrorKind::persistenceFailed);
    EXPECT_TRUE(isAbsent(ledger->lookupByCallIdentity("conv", "call-1", "run_shell", shellArguments)));
}

TEST_F(ActionLedgerOperationsTest, FailedWritesChangeNeitherMemoryNorFile) {
    const ActionLedgerKey key = beginCall("call-1");
    const ActionLedgerKey waiting = callIn("call-2", {S::awaitingConsent});
    const QByteArray before = fileBytes();

    // A folder in the file's place makes every rename fail.
    ASSERT_TRUE(QFile::rename(file, file + ".saved"));
    ASSERT_TRUE(QDir().mkpath(file + "/inner"));
    advanceSeconds(1);
    EXPECT_EQ(ledger->transition(key, S::executing).error(), ErrorKind::persistenceFailed);
    EXPECT_EQ(ledger->cancel(waiting).error(), ErrorKind::persistenceFailed);
    EXPECT_EQ(ledger->begin("conv", "call-3", "run_shell", shellArguments).error(), ErrorKind::persistenceFailed);
    EXPECT_FALSE(ledger->removeAllEntries());
    EXPECT_TRUE(ledger->lookupByCallIdentity("conv", "call-1", "run_shell", shellArguments).value());

    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(QFile::rename(file + ".saved", file));
    EXPECT_EQ(fileBytes(), before);

    // Memory still holds the earlier states, so the same moves now happen for real.
    auto executing = ledger->transition(key, S::executing);
    ASSERT_TRUE(executing);
    EXPECT_EQ(executing->updatedAt, clock.now());
    EXPECT_EQ(ledger->cancel(waiting)->kind, Cancelled::cancelled);
    EXPECT_EQ(ledger->begin("conv", "call-3", "run_shell", shellArguments)->kind, Created::created);
    EXPECT_EQ(fileEntries().size(), 3);
}

TEST_F(ActionLedgerOperationsTest, RemoveAllEntriesWritesAnEmptyLedger) {
    ActionLedgerConfiguration two;
    two.maxEntries = 2;
    ledger = openLedger(two);
    beginCall("call-1");
    callIn("call-2", {S::denied});
    beginCall("call-3");  // leaves a tombstone of call-2
    ASSERT_TRUE(ledger->lookupByCallIdentity("conv", "call-2", "run_shell", shellArguments).value());
    ASSERT_TRUE(ledger->removeAllEntries());
    EXPECT_EQ(fileBytes(), QByteArray(R"({"entries":[],"schemaVersion":1})"));
    EXPECT_TRUE(isAbsent(ledger->lookupByCallIdentity("conv", "call-1", "run_shell", shellArguments)));
    EXPECT_TRUE(isAbsent(ledger->lookupByCallIdentity("conv", "call-2", "run_shell", shellArguments)));
    EXPECT_EQ(ledger->begin("conv", "call-1", "run_shell", shellArguments)->kind, Created::created);
}

}  // namespace
