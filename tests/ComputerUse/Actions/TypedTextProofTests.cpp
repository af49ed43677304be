// The read-back that proves typed text, and the draft typed back after a submission, over
// window reads the test scripts.
#include <QJsonArray>

#include "ComputerUse/Actions/ClickRig.h"
#include "ComputerUse/Actions/TypedTextProof.h"

namespace qm::test {
namespace {

using ComputerControl::Control;
using ComputerControl::ControlSnapshot;
using ComputerControl::VerifiedTypeBinding;

QJsonObject proofEditor(qint64 index, const QString& title, const QString& value) {
    return {{"element_index", index}, {"element_token", QStringLiteral("ax-%1").arg(index)},
            {"role", "AXTextField"},  {"label", title},
            {"value", value},         {"enabled", true}};
}

struct ProofRig : ClickRig {
    ProofRig() {
        host.callAnswer =
            [this](const QString& tool,
                   const QJsonObject& args) -> std::optional<std::expected<QJsonObject, ComputerUseDriverError>> {
            if (tool == u"get_window_state") {
                // Each read answers the next scripted tree; the last one stands.
                const QJsonArray elements = reads.at(std::min<qsizetype>(readsMade++, reads.size() - 1));
                return QJsonObject{{"elements", elements}};
            }
            typed.push_back(args);
            return QJsonObject{{"verified", true}};
        };
    }

    ControlSnapshot snapshotFor(const QString& bundle, const Control& typedInto) {
        ControlSnapshot snapshot;
        snapshot.publicToken = QStringLiteral("SNAP-1");
        snapshot.taskToken = QStringLiteral("TASK-1");
        snapshot.target = {bundle, QStringLiteral("Chat"), 77};
        snapshot.windowID = 3;
        snapshot.windowTitle = QStringLiteral("Chat");
        snapshot.controls = {typedInto};
        return snapshot;
    }
    static Control editorControl(qint64 index, const QString& value) {
        Control control;
        control.number = 1;
        control.elementIndex = index;
        control.elementToken = QStringLiteral("ax-%1").arg(index);
        control.axRole = QStringLiteral("AXTextField");
        control.title = QStringLiteral("Message");
        control.value = value;
        control.editable = true;
        return control;
    }

    ComputerControl::TypedTextProof proof{services};
    QList<QJsonArray> reads;
    qsizetype readsMade = 0;
    std::vector<QJsonObject> typed;
};

TEST(TypedTextProof, TheEditorIsFoundAgainAndItsValueMustProveTheTyping) {
    const struct {
        const char* label;
        QString bundle;
        QString before;
        QString text;
        bool replacing;
        std::optional<QString> expected;
        QJsonArray fresh;
        bool proven;
        qsizetype reads;
    } cases[] = {
        {"the same index", "org.example.Chat", "", "hi", false, std::nullopt,
         QJsonArray{proofEditor(5, "Message", "hi")}, true, 1},
        {"a new index, unique role and title", "org.example.Chat", "", "hi", false, std::nullopt,
         QJsonArray{proofEditor(9, "Message", "hi")}, true, 1},
        {"two twins, neither at the index", "org.example.Chat", "", "hi", false, std::nullopt,
         QJsonArray{proofEditor(8, "Message", "hi"), proofEditor(9, "Message", "hi")}, false, 3},
        {"a field that reformats", "org.example.Chat", "", "1000", true, QStringLiteral("1000"),
         QJsonArray{proofEditor(5, "Message", "1,000")}, false, 3},
        {"a browser is read five times", "com.google.Chrome", "", "1000", true, QStringLiteral("1000"),
         QJsonArray{proofEditor(5, "Message", "1,000")}, false, 5},
        {"an insertion anywhere", "org.example.Chat", "ac", "b", false, std::nullopt,
         QJsonArray{proofEditor(5, "Message", "abc")}, true, 1},
        {"a letter read back twice", "org.example.Chat", "ac", "b", false, std::nullopt,
         QJsonArray{proofEditor(5, "Message", "abbc")}, false, 3},
        {"the known selection's value only", "org.example.Chat", "ac", "b", false, QStringLiteral("abc"),
         QJsonArray{proofEditor(5, "Message", "acb")}, false, 3},
        {"a value with placeholders at its ends", "org.example.Chat", "", "hi", true, QStringLiteral("hi"),
         QJsonArray{proofEditor(5, "Message", QStringLiteral("\u200Bhi\n"))}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProofRig rig;
        rig.reads = {c.fresh};
        const Control typed = ProofRig::editorControl(5, c.before);
        const ControlSnapshot snapshot = rig.snapshotFor(c.bundle, typed);
        const std::optional<VerifiedTypeBinding> binding =
            rig.run(rig.proof.verifiedPostTypeBinding(snapshot, typed, c.text, c.replacing, c.expected, {}));
        EXPECT_EQ(binding.has_value(), c.proven);
        EXPECT_EQ(rig.readsMade, c.reads);
        if (!binding) continue;
        EXPECT_EQ(binding->snapshot.publicToken, "SNAP-1");
        EXPECT_EQ(binding->snapshot.taskToken, std::optional<QString>("TASK-1"));
        EXPECT_EQ(binding->snapshot.windowID, 3);
        EXPECT_EQ(binding->snapshot.controls.size(), std::size_t(c.fresh.size()));
        EXPECT_FALSE(rig.store.controlSnapshot().has_value()) << "the proof never becomes the current snapshot";
    }
}

TEST(TypedTextProof, AProofThatComesOnTheSecondReadEndsThere) {
    ProofRig rig;
    rig.reads = {QJsonArray{proofEditor(5, "Message", "")}, QJsonArray{proofEditor(5, "Message", "hi")}};
    const Control typed = ProofRig::editorControl(5, "");
    const auto binding = rig.run(
        rig.proof.verifiedPostTypeBinding(rig.snapshotFor("org.example.Chat", typed), typed, "hi", false, {}, {}));
    ASSERT_TRUE(binding.has_value());
    EXPECT_EQ(binding->control.value, "hi");
    EXPECT_EQ(rig.readsMade, 2);
}

TEST(TypedTextProof, ADraftGoesBackOnlyIntoTheOneEmptyBox) {
    const struct {
        const char* label;
        QJsonArray fresh;
        bool typed;
        bool restored;
    } cases[] = {
        // After the draft is typed, the next read shows it.
        {"one empty box", QJsonArray{proofEditor(5, "Message", "")}, true, true},
        {"a box still holding text", QJsonArray{proofEditor(5, "Message", "hello")}, false, false},
        {"two empty boxes alike", QJsonArray{proofEditor(5, "Message", ""), proofEditor(6, "Message", "")}, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProofRig rig;
        rig.reads = {c.fresh, QJsonArray{proofEditor(5, "Message", "old note")}};
        const Control box = ProofRig::editorControl(5, "");
        const bool restored =
            rig.run(rig.proof.restoreSetAsideDraft("old note", rig.snapshotFor("org.example.Chat", box), box, {}));
        EXPECT_EQ(restored, c.restored);
        ASSERT_EQ(rig.typed.size(), c.typed ? 1u : 0u);
        if (!c.typed) continue;
        EXPECT_EQ(rig.typed.front().value("text").toString(), "old note");
        EXPECT_EQ(rig.typed.front().value("element_token").toString(), "ax-5");
        EXPECT_EQ(rig.typed.front().value("window_id").toInteger(), 3);
        EXPECT_EQ(rig.typed.front().value("delivery_mode").toString(), "background");
    }
}

}  // namespace
}  // namespace qm::test
