#include <cmath>
#include <limits>

#include "Core/Ledger/ActionLedgerTestSupport.h"
#include "Foundation/Json/CanonicalJSON.h"

using namespace qm;
using qm::test::ActionLedgerFixture;
using S = ActionLedgerState;
using ErrorKind = ActionLedgerError::Kind;
using Value = ActionLedgerJSONValue;

namespace {

const QString emptyHash = QStringLiteral("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
constexpr qint64 day = 86400000;

struct StoredCall {
    QString callID;
    QString state;
    qint64 createdAt;
    qint64 updatedAt;
    std::optional<qint64> committedAt = std::nullopt;
    std::optional<qint64> finishedAt = std::nullopt;
    std::optional<QJsonValue> recordedResult = std::nullopt;
};

QJsonObject entryJson(const StoredCall& call) {
    QJsonObject entry{
        {"key", QJsonObject{{"conversationID", "conv"}, {"callID", call.callID}, {"argumentsHash", emptyHash}}},
        {"toolName", "tool"},
        {"redactedArguments", "no arguments"},
        {"state", call.state},
        {"createdAt", call.createdAt},
        {"updatedAt", call.updatedAt},
    };
    if (call.committedAt) entry.insert("committedAt", *call.committedAt);
    if (call.finishedAt) entry.insert("finishedAt", *call.finishedAt);
    if (call.recordedResult) entry.insert("recordedResult", *call.recordedResult);
    return entry;
}

QByteArray ledgerJson(const QList<StoredCall>& calls, QJsonDocument::JsonFormat format = QJsonDocument::Compact) {
    QJsonArray entries;
    for (const StoredCall& call : calls) entries.append(entryJson(call));
    return QJsonDocument(QJsonObject{{"schemaVersion", 1}, {"entries", entries}}).toJson(format);
}

class ActionLedgerFileTest : public ActionLedgerFixture {
protected:
    // The stored entry for a call written by entryJson, read through the ledger.
    std::optional<ActionLedgerEntry> stored(ActionLedger& ledger, const QString& callID) {
        auto found = ledger.lookupByCallIdentity("conv", callID, "tool", {});
        EXPECT_TRUE(found.has_value());
        if (!found || !*found) return std::nullopt;
        return (*found)->entry;
    }

    QJsonObject fileEntry(const QString& callID) const {
        for (const QJsonValue& entry : fileEntries()) {
            if (entry["key"]["callID"].toString() == callID) return entry.toObject();
        }
        return {};
    }

    QStringList folderListing() const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(ActionLedgerFileTest, OpeningSettlesCallsLeftInFlightAndRewritesTheFile) {
    const qint64 before = startMs - 60000;
    const QJsonValue receipt = QJsonObject{{"ok", true}};
    writeFile(ledgerJson({
        {"planned", "planned", before, before},
        {"executing", "executing", before, before, std::nullopt, std::nullopt, receipt},
        {"committed", "committed", before, before, before},
        {"verifying", "verifying", before, before, before},
        {"verifying-bare", "verifying", before, before},
        {"consent-after-commit", "awaitingConsent", before, before, before},
        {"done", "succeeded", before, before, before, before, receipt},
    }));
    const QJsonObject doneBefore = fileEntry("done");
    advanceSeconds(30);
    const qint64 now = startMs + 30000;

    auto ledger = openLedger();
    ASSERT_TRUE(ledger);
    const struct {
        const char* callID;
        const char* state;
    } expected[] = {
        {"planned", "cancelled"},   {"executing", "cancelled"},      {"committed", "uncertain"},
        {"verifying", "uncertain"}, {"verifying-bare", "uncertain"}, {"consent-after-commit", "uncertain"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.callID);
        const QJsonObject entry = fileEntry(e.callID);
        EXPECT_EQ(entry["state"].toString(), e.state);
        EXPECT_EQ(entry["updatedAt"].toInteger(), now);
        EXPECT_EQ(entry["finishedAt"].toInteger(), now);
        EXPECT_EQ(entry["createdAt"].toInteger(), before);
        EXPECT_FALSE(entry.contains("recordedResult"));
    }
    EXPECT_EQ(fileEntry("committed")["committedAt"].toInteger(), before);
    EXPECT_FALSE(fileEntry("executing").contains("committedAt"));
    EXPECT_EQ(fileEntry("done"), doneBefore);

    // Memory agrees with the file.
    const auto executing = stored(*ledger, "executing");
    ASSERT_TRUE(executing);
    EXPECT_EQ(executing->state, S::cancelled);
    EXPECT_EQ(executing->finishedAt, clock.now());
    EXPECT_FALSE(executing->recordedResult);
}

TEST_F(ActionLedgerFileTest, RetentionAtOpeningIsInclusive) {
    const qint64 week = 604800000;
    writeFile(ledgerJson({
        {"just-kept", "succeeded", startMs - 2 * week, startMs - week, std::nullopt, startMs - week},
        {"dropped", "failed", startMs - 2 * week, startMs - week - 1000, std::nullopt, startMs - week - 1000},
        {"no-finish-time", "denied", startMs - 2 * week, startMs - week - 1},
        {"from-the-future", "cancelled", startMs, startMs + day, std::nullopt, startMs + day},
    }));
    auto ledger = openLedger();
    ASSERT_TRUE(ledger);
    EXPECT_TRUE(stored(*ledger, "just-kept"));
    EXPECT_FALSE(stored(*ledger, "dropped"));
    EXPECT_FALSE(stored(*ledger, "no-finish-time"));
    EXPECT_TRUE(stored(*ledger, "from-the-future"));
    EXPECT_EQ(fileEntries().size(), 2);
}

TEST_F(ActionLedgerFileTest, NothingToSettleMeansNoRewrite) {
    const QByteArray indented =
        ledgerJson({{"done", "succeeded", startMs, startMs, startMs, startMs}}, QJsonDocument::Indented);
    writeFile(indented);
    auto ledger = openLedger();
    ASSERT_TRUE(ledger);
    EXPECT_EQ(fileBytes(), indented);
}

TEST_F(ActionLedgerFileTest, DamagedFilesFailClosedAndAreNeverTouched) {
    const QByteArray valid = ledgerJson({{"done", "succeeded", startMs, startMs}});
    QByteArray unknownState = valid;
    unknownState.replace("\"succeeded\"", "\"paused\"");
    QByteArray missingTool = valid;
    missingTool.replace("\"toolName\":\"tool\",", "");
    QByteArray textTime = valid;
    textTime.replace(QByteArray("\"createdAt\":") + QByteArray::number(startMs), "\"createdAt\":\"now\"");
    QByteArray hugeResult = valid;
    hugeResult.replace("\"state\"", "\"recordedResult\":{\"n\":1e400},\"state\"");
    QByteArray badUtf8 = valid;
    badUtf8.replace("no arguments", "no \xff arguments");
    const auto withResult = [&](const QByteArray& result) {
        QByteArray bytes = valid;
        return bytes.replace("\"state\"", "\"recordedResult\":" + result + ",\"state\"");
    };
    const auto nestedLists = [](int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
    const int limit = CanonicalJSON::maxNestingDepth;
    // Three entries, then a second "entries" that a last-key-wins reader would keep.
    QByteArray entriesTwice = ledgerJson(
        {{"a", "succeeded", startMs, startMs}, {"b", "failed", startMs, startMs}, {"c", "denied", startMs, startMs}});
    entriesTwice.replace(",\"schemaVersion\"", ",\"entries\":[],\"schemaVersion\"");
    QByteArray toolTwice = valid;
    toolTwice.replace("\"toolName\":\"tool\"", "\"toolName\":\"tool\",\"toolName\":\"other\"");
    QByteArray callTwice = valid;
    callTwice.replace("\"callID\":\"done\"", "\"callID\":\"done\",\"callID\":\"done\"");
    const auto withTombstones = [&](const QByteArray& tombstones) {
        QByteArray bytes = valid;
        return bytes.replace("\"schemaVersion\"", "\"tombstones\":" + tombstones + ",\"schemaVersion\"");
    };
    const QByteArray tombstoneKey =
        R"("key":{"argumentsHash":")" + emptyHash.toLatin1() + R"(","callID":"gone","conversationID":"conv"})";
    const QByteArray tombstone = "{\"finishedAt\":1," + tombstoneKey + R"(,"state":"failed","toolName":"tool"})";
    QByteArray tombstoneInFlight = tombstone;
    tombstoneInFlight.replace("\"failed\"", "\"executing\"");
    QByteArray tombstoneUnfinished = tombstone;
    tombstoneUnfinished.replace("\"finishedAt\":1,", "");

    const struct {
        const char* what;
        QByteArray bytes;
        ErrorKind error;
    } cases[] = {
        {"schema 2", R"({"schemaVersion":2,"entries":[]})", ErrorKind::unsupportedSchema},
        {"schema 2.0", R"({"schemaVersion":2.0,"entries":[]})", ErrorKind::unsupportedSchema},
        {"schema missing", R"({"entries":[]})", ErrorKind::corruptStorage},
        {"schema as text", R"({"schemaVersion":"1","entries":[]})", ErrorKind::corruptStorage},
        {"schema fractional", R"({"schemaVersion":1.5,"entries":[]})", ErrorKind::corruptStorage},
        {"entries missing", R"({"schemaVersion":1})", ErrorKind::corruptStorage},
        {"entries not a list", R"({"schemaVersion":1,"entries":{}})", ErrorKind::corruptStorage},
        {"empty file", "", ErrorKind::corruptStorage},
        {"null", "null", ErrorKind::corruptStorage},
        {"top-level list", "[]", ErrorKind::corruptStorage},
        {"truncated", valid.left(valid.size() / 2), ErrorKind::corruptStorage},
        {"unknown state", unknownState, ErrorKind::corruptStorage},
        {"missing tool name", missingTool, ErrorKind::corruptStorage},
        {"time as text", textTime, ErrorKind::corruptStorage},
        {"result fits no value", hugeResult, ErrorKind::corruptStorage},
        {"invalid UTF-8", badUtf8, ErrorKind::corruptStorage},
        {"same key twice", ledgerJson({{"x", "failed", startMs, startMs}, {"x", "denied", startMs, startMs}}),
         ErrorKind::corruptStorage},
        {"entries twice", entriesTwice, ErrorKind::corruptStorage},
        {"member of an entry twice", toolTwice, ErrorKind::corruptStorage},
        {"member of a key twice", callTwice, ErrorKind::corruptStorage},
        {"member of a result twice", withResult(R"({"a":[{"b":1,"b":2}]})"), ErrorKind::corruptStorage},
        {"result nested past the limit", withResult(nestedLists(limit + 1)), ErrorKind::corruptStorage},
        {"result nested 20,000 deep", withResult(nestedLists(20000)), ErrorKind::corruptStorage},
        {"document nested 20,000 deep", nestedLists(20000), ErrorKind::corruptStorage},
        {"tombstones not a list", withTombstones("{}"), ErrorKind::corruptStorage},
        {"tombstone of a call in flight", withTombstones("[" + tombstoneInFlight + "]"), ErrorKind::corruptStorage},
        {"tombstone without its finish", withTombstones("[" + tombstoneUnfinished + "]"), ErrorKind::corruptStorage},
        {"same tombstone twice", withTombstones("[" + tombstone + "," + tombstone + "]"), ErrorKind::corruptStorage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.bytes);
        ::chmod(QFile::encodeName(file).constData(), 0644);
        auto opened = ActionLedger::open(file, {}, clock);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
        EXPECT_EQ(fileBytes(), c.bytes);
        EXPECT_EQ(modeOf(file), 0644);
        EXPECT_EQ(folderListing(), QStringList{"action-ledger.json"});
    }
    EXPECT_EQ(describe(ErrorKind::corruptStorage), "The action ledger is corrupt; execution must fail closed.");

    // The same file, once sound, opens; so does a sound tombstone.
    writeFile(valid);
    EXPECT_TRUE(openLedger());
    writeFile(withTombstones("[" + tombstone + "]"));
    EXPECT_TRUE(openLedger());
}

TEST_F(ActionLedgerFileTest, AFolderAtTheFilePathIsCorrupt) {
    ASSERT_TRUE(QDir().mkpath(file));
    EXPECT_EQ(ActionLedger::open(file, {}, clock).error(), ErrorKind::corruptStorage);
    EXPECT_TRUE(QFileInfo(file).isDir());
}

TEST_F(ActionLedgerFileTest, InvalidConfigurationsFailBeforeTheFileIsRead) {
    writeFile("not json");
    const auto with = [](auto change) {
        ActionLedgerConfiguration configuration;
        change(configuration);
        return configuration;
    };
    const ActionLedgerConfiguration invalid[] = {
        with([](auto& c) { c.maxEntries = 0; }),
        with([](auto& c) { c.maxResultBytes = 0; }),
        with([](auto& c) { c.terminalRetention = std::chrono::duration<double>(-1); }),
        with([](auto& c) {
            c.terminalRetention = std::chrono::duration<double>(std::numeric_limits<double>::quiet_NaN());
        }),
    };
    for (const auto& configuration : invalid) {
        EXPECT_EQ(ActionLedger::open(file, configuration, clock).error(), ErrorKind::invalidConfiguration);
    }
    EXPECT_EQ(fileBytes(), "not json");
    QFile::remove(file);
    EXPECT_TRUE(ActionLedger::open(file, with([](auto& c) { c.terminalRetention = {}; }), clock));
}

TEST_F(ActionLedgerFileTest, OverfullFileKeepsTheMostRecentlyChanged) {
    writeFile(ledgerJson({
        {"oldest", "failed", startMs - 50, startMs - 50, std::nullopt, startMs - 50},
        {"newest", "succeeded", startMs - 90, startMs - 10, std::nullopt, startMs - 10},
        {"middle", "denied", startMs - 80, startMs - 30, std::nullopt, startMs - 30},
        {"older", "cancelled", startMs - 70, startMs - 40, std::nullopt, startMs - 40},
        {"stale-in-flight", "executing", startMs - 99, startMs - 99},  // recovery makes it the latest change
    }));
    ActionLedgerConfiguration three;
    three.maxEntries = 3;
    auto ledger = openLedger(three);
    ASSERT_TRUE(ledger);
    QStringList kept;
    for (const QJsonValue& entry : fileEntries()) kept.append(entry["key"]["callID"].toString());
    EXPECT_EQ(kept, (QStringList{"stale-in-flight", "newest", "middle"}));  // ordered by creation
}

TEST_F(ActionLedgerFileTest, FileLayoutIsCompactSortedAndInMilliseconds) {
    auto ledger = openLedger();
    const QJsonObject arguments{{"x", 1}};
    ASSERT_TRUE(ledger->begin("conv", "b", "tool", {}));
    const ActionLedgerKey a = keyOf(ledger->begin("conv", "a", "tool", arguments));  // same instant: key text decides
    clock.advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(ledger->transition(a, S::executing));
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(ledger->transition(a, S::committed));
    clock.advance(std::chrono::milliseconds(1));
    const QJsonObject receipt{{"z", QJsonArray{1, 2.5, "/"}}, {"a", QJsonValue::Null}};
    ASSERT_TRUE(ledger->transition(a, S::succeeded, receipt));

    const QString h0 = emptyHash;
    const QString h1 = ActionLedger::canonicalArgumentsHash(arguments).value();
    const QString expected =
        QStringLiteral(
            R"({"entries":[)"
            R"({"committedAt":1767225601501,"createdAt":1767225600000,"finishedAt":1767225601502,)"
            R"("key":{"argumentsHash":"%2","callID":"a","conversationID":"conv"},)"
            R"("recordedResult":{"a":null,"z":[1,2.5,"\/"]},"redactedArguments":"x=<number>",)"
            R"("requestArgumentsHash":"%2","state":"succeeded","toolName":"tool","updatedAt":1767225601502},)"
            R"({"createdAt":1767225600000,"key":{"argumentsHash":"%1","callID":"b","conversationID":"conv"},)"
            R"("redactedArguments":"no arguments","requestArgumentsHash":"%1","state":"planned",)"
            R"("toolName":"tool","updatedAt":1767225600000}],"schemaVersion":1})")
            .arg(h0, h1);
    EXPECT_EQ(fileBytes().toStdString(), expected.toStdString());
}

// A reader that knows only "entries" and "schemaVersion" reads the file as it always did.
TEST_F(ActionLedgerFileTest, TombstonesFollowTheEntriesInAMemberOfTheirOwn) {
    ActionLedgerConfiguration one;
    one.maxEntries = 1;
    auto ledger = openLedger(one);
    const QJsonObject arguments{{"x", 1}};
    const QJsonObject request{{"y", 2}};
    const ActionLedgerKey a = keyOf(ledger->begin("conv", "a", "tool", arguments, request));
    clock.advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(ledger->transition(a, S::denied));
    clock.advance(std::chrono::milliseconds(1));
    const ActionLedgerKey b = keyOf(ledger->begin("conv", "b", "tool", {}));
    ASSERT_TRUE(ledger->transition(b, S::cancelled));
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(ledger->begin("conv", "c", "tool", {}));

    const QString h0 = emptyHash;
    const QString h1 = ActionLedger::canonicalArgumentsHash(arguments).value();
    const QString h2 = ActionLedger::canonicalArgumentsHash(request).value();
    // Ordered by finish; a request hash equal to the key's is left out.
    const QString expected =
        QStringLiteral(
            R"({"entries":[)"
            R"({"createdAt":1767225601502,"key":{"argumentsHash":"%1","callID":"c","conversationID":"conv"},)"
            R"("redactedArguments":"no arguments","requestArgumentsHash":"%1","state":"planned",)"
            R"("toolName":"tool","updatedAt":1767225601502}],"schemaVersion":1,"tombstones":[)"
            R"({"finishedAt":1767225601500,"key":{"argumentsHash":"%2","callID":"a","conversationID":"conv"},)"
            R"("requestArgumentsHash":"%3","state":"denied","toolName":"tool"},)"
            R"({"finishedAt":1767225601501,"key":{"argumentsHash":"%1","callID":"b","conversationID":"conv"},)"
            R"("state":"cancelled","toolName":"tool"}]})")
            .arg(h0, h1, h2);
    EXPECT_EQ(fileBytes().toStdString(), expected.toStdString());
    const QJsonValue tombstones = QJsonDocument::fromJson(fileBytes()).object()["tombstones"];

    // Opening settles "c" and writes the file again, the tombstones with it.
    ledger.reset();
    ledger = openLedger(one);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(fileEntry("c")["state"], "cancelled");
    EXPECT_EQ(QJsonDocument::fromJson(fileBytes()).object()["tombstones"], tombstones);
    const auto denied = ledger->lookupByCallIdentity("conv", "a", "tool", request);
    ASSERT_TRUE(denied && *denied);
    EXPECT_TRUE((*denied)->receiptEvicted);
    EXPECT_EQ((*denied)->entry.state, S::denied);
    EXPECT_EQ((*denied)->entry.key, a);
    EXPECT_EQ(ledger->lookupByCallIdentity("conv", "b", "tool", {}).value()->entry.state, S::cancelled);
}

TEST_F(ActionLedgerFileTest, RecordedResultsReadBackByTheirFileForm) {
    auto ledger = openLedger();
    const ActionLedgerKey key = keyOf(ledger->begin("conv", "call", "tool", {}));
    ASSERT_TRUE(ledger->transition(key, S::failed,
                                   QVariantMap{
                                       {"whole", 2.0},
                                       {"max", QVariant(std::numeric_limits<quint64>::max())},
                                       {"over", QVariant(quint64(9223372036854775808ull))},
                                       {"neg", -5},
                                       {"frac", 0.1},
                                       {"tiny", 5e-324},
                                       {"text", QString::fromUtf8("a/\xc3\xa9\n\"")},
                                       {"list", QVariantList{QVariant::fromValue(nullptr), true}},
                                   }));
    const auto before = stored(*ledger, "call");
    ledger.reset();

    auto reopened = openLedger();
    const auto after = stored(*reopened, "call");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->recordedResult, Value::object({
                                         {"whole", Value::integer(2)},
                                         {"max", Value::unsignedInteger(18446744073709551615ull)},
                                         {"over", Value::unsignedInteger(9223372036854775808ull)},
                                         {"neg", Value::integer(-5)},
                                         {"frac", Value::floatingPoint(0.1)},
                                         {"tiny", Value::floatingPoint(5e-324)},
                                         {"text", Value::string(QString::fromUtf8("a/\xc3\xa9\n\""))},
                                         {"list", Value::array({Value(), Value::boolean(true)})},
                                     }));
    ActionLedgerEntry withoutResult = *after;
    withoutResult.recordedResult = before->recordedResult;
    EXPECT_EQ(withoutResult, *before);
}

TEST_F(ActionLedgerFileTest, ResultsNestedToTheLimitReadBack) {
    const int limit = CanonicalJSON::maxNestingDepth;
    Value deepest = Value::integer(1);
    for (int i = 0; i < limit; ++i) deepest = i % 2 ? Value::array({deepest}) : Value::object({{"k", deepest}});
    QByteArray bytes = ledgerJson({{"deep", "succeeded", startMs, startMs}});
    bytes.replace("\"state\"", "\"recordedResult\":" + *deepest.encoded() + ",\"state\"");
    writeFile(bytes);

    auto ledger = openLedger();
    ASSERT_TRUE(ledger);
    const auto entry = stored(*ledger, "deep");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->recordedResult, deepest);
}

TEST_F(ActionLedgerFileTest, OpeningRemovesTheLeftoversOfKilledWrites) {
    const QByteArray bytes = ledgerJson({{"done", "succeeded", startMs, startMs}});
    writeFile(bytes);
    const QStringList leftovers = {".action-ledger.json.AbC123", ".action-ledger.json.x9Y8z7"};
    const QStringList kept = {".notes.json.AbC123", "action-ledger.json", "notes.json"};
    for (const QString& name : leftovers + kept) {
        if (name == "action-ledger.json") continue;
        QFile leftover(folder + "/" + name);
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write("{\"entries\":[");
    }

    ASSERT_TRUE(openLedger());
    QStringList listed = folderListing();
    listed.sort();
    EXPECT_EQ(listed, kept) << "another store's leftovers are that store's to remove";
    EXPECT_EQ(fileBytes(), bytes);
}

TEST_F(ActionLedgerFileTest, OptionalMembersMayBeAbsentOrNull) {
    QJsonObject bare = entryJson({"bare", "denied", startMs, startMs});
    bare.insert("somethingNew", "ignored");
    QJsonObject nulls = entryJson({"nulls", "cancelled", startMs, startMs});
    for (const char* name : {"recordedResult", "committedAt", "finishedAt", "requestArgumentsHash"})
        nulls.insert(name, QJsonValue::Null);
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{"schemaVersion", 1}, {"entries", QJsonArray{bare, nulls}}}).toJson();
    writeFile(bytes);

    auto ledger = openLedger();
    ASSERT_TRUE(ledger);
    for (const char* callID : {"bare", "nulls"}) {
        SCOPED_TRACE(callID);
        const auto entry = stored(*ledger, callID);
        ASSERT_TRUE(entry);
        EXPECT_FALSE(entry->requestArgumentsHash);
        EXPECT_FALSE(entry->committedAt);
        EXPECT_FALSE(entry->finishedAt);
        EXPECT_FALSE(entry->recordedResult);
        EXPECT_EQ(entry->createdAt, QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC));
    }
    EXPECT_EQ(fileBytes(), bytes);
}

}  // namespace
