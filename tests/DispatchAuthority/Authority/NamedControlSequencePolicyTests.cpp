#include <gtest/gtest.h>

#include <string>

#include "DispatchAuthority/Authority/NamedControlSequencePolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"

using namespace qm;
namespace ControlSequence = NamedControlSequencePolicy;

namespace {

SemanticNamedAppControlCandidate sequenceControl(qint64 index, const QString& title,
                                                 const QString& role = QStringLiteral("AXButton"),
                                                 bool enabled = true) {
    return {QStringLiteral("C%1").arg(index), index, role, QStringLiteral("button"), title, enabled, false};
}

SemanticAppDeliveryTarget sequenceApp(const QString& name) {
    return {QStringLiteral("A1"), name, QStringLiteral("com.example.") + name.toLower(), 77, {name}};
}

SemanticNamedAppControlSnapshot sequenceSnapshot(const QString& app, QList<SemanticNamedAppControlCandidate> controls) {
    return {QStringLiteral("SNAP-7"), app, app, 77, std::move(controls)};
}

// The titles the compiled proposal presses, joined by " / "; "none" for no proposal.
std::string compiledTitles(const QString& utterance, const SemanticNamedAppControlSnapshot& snapshot) {
    const auto proposal = ControlSequence::compiledProposal(utterance, sequenceApp(snapshot.appName), snapshot,
                                                            &ComputerControlConsequencePolicy::isConsequential);
    if (!proposal) return "none";
    EXPECT_EQ(proposal->operation, u"click");
    EXPECT_EQ(proposal->confidence, u"high");
    QStringList titles;
    for (const QString& key : proposal->targetKeys)
        for (const auto& control : snapshot.candidates)
            if (control.key == key) titles.append(control.title);
    return titles.join(QStringLiteral(" / ")).toStdString();
}

}  // namespace

TEST(NamedControlSequencePolicy, WordsAndClauses) {
    EXPECT_EQ(ControlSequence::words("Wi-Fi Café ＡＢ"), (QStringList{"wi", "fi", "cafe", "ab"}));
    EXPECT_EQ(ControlSequence::words("save, save"), (QStringList{"save", "save"}));

    struct Row {
        QString text;
        QStringList clauses;
    };
    const Row rows[] = {
        {"Press Bold and then Italic", {"press bold", "italic"}},
        {"then press OK", {"press ok"}},
        {"select Inbox; click Archive", {"select inbox", "click archive"}},
        {"open it, then close it.", {"open it", "close it"}},
        {"bold, and then italic\nafter that underline", {"bold", "italic", "underline"}},
        {"copy followed by paste afterwards undo", {"copy", "paste", "undo"}},
        {"a|b", {"a", "b"}},
        {"  ...  ", {}},
        {"thenar", {"thenar"}},
    };
    for (const Row& row : rows) EXPECT_EQ(ControlSequence::clauses(row.text), row.clauses) << row.text.toStdString();

    EXPECT_TRUE(ControlSequence::looksLikeControlCommand("turn on dark mode"));
    EXPECT_TRUE(ControlSequence::looksLikeControlCommand("Toggle the sidebar"));
    EXPECT_FALSE(ControlSequence::looksLikeControlCommand("dark mode please"));
    EXPECT_FALSE(ControlSequence::looksLikeControlCommand("dark mode, then press OK"));
    EXPECT_FALSE(ControlSequence::looksLikeControlCommand(""));

    EXPECT_EQ(ControlSequence::fillerWords().size(), 52);
    EXPECT_FALSE(ControlSequence::fillerWords().contains("pick"));
    EXPECT_FALSE(ControlSequence::fillerWords().contains("toggle"));
}

TEST(NamedControlSequencePolicy, AppWordsJoinEveryName) {
    SemanticAppDeliveryTarget target = sequenceApp("Visual Studio Code");
    target.spokenNames = QStringList{"VS Code", "Code"};
    EXPECT_EQ(ControlSequence::appWords(target, "Code - Insiders"),
              (QSet<QString>{"visual", "studio", "code", "vs", "insiders"}));
}

TEST(NamedControlSequencePolicy, CompiledSequences) {
    const auto editor = sequenceSnapshot(
        "Pages",
        {sequenceControl(1, "Bold"), sequenceControl(2, "Italic"), sequenceControl(3, "Underline", "AXMenuItem"),
         sequenceControl(4, "Strike", "AXCheckBox"), sequenceControl(5, "Outline", "AXButton", false),
         sequenceControl(6, "Delete"), sequenceControl(7, "Dark Mode"), sequenceControl(8, "Café")});
    struct Row {
        QString utterance;
        const char* titles;
    };
    const Row rows[] = {
        {"Press Bold and then Italic", "Bold / Italic"},
        {"Italic, then Bold", "Italic / Bold"},
        {"bold then bold", "Bold / Bold"},
        {"then press Underline", "Underline"},
        {"in Pages press bold", "Bold"},
        {"press the button", "none"},
        {"press 5", "none"},
        {"press Bold then Strike", "none"},
        {"press Bold then Outline", "none"},
        {"press Bold then Delete", "none"},
        {"toggle dark mode", "none"},
        {"switch to dark mode", "Dark Mode"},
        {"click cafe", "Café"},
        {"press bold italic", "none"},
        {"bold; italic; bold; italic; bold; italic; bold; italic",
         "Bold / Italic / Bold / Italic / Bold / Italic / Bold / Italic"},
        {"bold; italic; bold; italic; bold; italic; bold; italic; bold", "none"},
        {"", "none"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(compiledTitles(row.utterance, editor), row.titles) << row.utterance.toStdString();
}

TEST(NamedControlSequencePolicy, MatchDropsAppWordsAndBreaksTiesByCloseness) {
    const auto browser = sequenceSnapshot("Safari", {sequenceControl(1, "Reload"), sequenceControl(2, "Save"),
                                                     sequenceControl(3, "Save As", "AXMenuItem")});
    EXPECT_EQ(compiledTitles("press Safari Reload", browser), "Reload");
    EXPECT_EQ(compiledTitles("press save", browser), "Save");
    EXPECT_EQ(compiledTitles("press save as", browser), "Save As");

    const auto twins = sequenceSnapshot("Notes", {sequenceControl(1, "Save"), sequenceControl(2, "Save")});
    EXPECT_EQ(compiledTitles("press save", twins), "none");

    // Both titles reduce to "export"; the one whose filler words the user said wins.
    const auto close = sequenceSnapshot("Notes", {sequenceControl(1, "Export"), sequenceControl(2, "Export Button"),
                                                  sequenceControl(3, "Export Menu Item", "AXMenuItem")});
    EXPECT_EQ(compiledTitles("press export", close), "Export");
    EXPECT_EQ(compiledTitles("press the export button", close), "Export Button");
}
