#include <gtest/gtest.h>

#include "DispatchAuthority/ComputerControl/ComputerControlAppIdentityPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlAppResolver.h"

using namespace qm;
using namespace qm::ComputerControlAppResolver;

namespace {

Candidate app(const char* key, const char* name, const char* bundle, bool frontmost = false,
              std::optional<QString> executable = std::nullopt) {
    return Candidate{key, name, bundle, executable, frontmost};
}

}  // namespace

TEST(ComputerControlAppResolver, ResolvesSpokenNames) {
    const Candidate chrome = app("1", "Google Chrome", "com.google.Chrome");
    const Candidate remote = app("2", "Chrome Remote Desktop", "com.google.chromeremotedesktop");
    const Candidate vscode = app("3", "Visual Studio Code", "com.microsoft.VSCode", false, QStringLiteral("Electron"));
    const Candidate textEdit = app("4", "TextEdit", "com.apple.TextEdit");
    const Candidate codex = app("5", "Codex", "com.openai.codex");
    const Candidate chatgpt = app("6", "ChatGPT", "com.openai.chat");
    const Candidate nameless = app("7", "Ghost", "");

    const struct {
        const char* name;
        const char* request;
        QList<Candidate> candidates;
        std::optional<QString> preferred;
        Decision expected;
    } cases[] = {
        {"last word of the name", "chrome", {chrome, remote}, std::nullopt, Matched{"1"}},
        {"a mere beginning is not enough", "Visual Studio", {vscode}, std::nullopt, NotFound{}},
        {"last word", "Code", {vscode}, std::nullopt, Matched{"3"}},
        {"app id", " com.apple.textedit ", {textEdit, codex}, std::nullopt, Matched{"4"}},
        {"identifier's last component", "vscode", {vscode}, std::nullopt, Matched{"3"}},
        {"executable name", "electron", {vscode}, std::nullopt, Matched{"3"}},
        {"folded display name", "  google-CHROME! ", {chrome}, std::nullopt, Matched{"1"}},
        {"preferred identifier wins over an equal name", "ChatGPT", {chatgpt, codex}, "COM.OPENAI.CODEX", Matched{"5"}},
        {"punctuation only", "?!", {chrome}, std::nullopt, NotFound{}},
        {"no app id", "Ghost", {nameless}, std::nullopt, NotFound{}},
        {"nothing running", "Notes", {}, std::nullopt, NotFound{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve(c.request, c.candidates, c.preferred), c.expected);
    }
}

TEST(ComputerControlAppResolver, BreaksTiesByTheFrontmostApp) {
    const Candidate first = app("10", "Notes", "com.apple.Notes");
    const Candidate second = app("11", "Notes", "com.apple.Notes");
    EXPECT_EQ(resolve("notes", {first, second}), Decision(Ambiguous{{"Notes"}}));
    Candidate front = second;
    front.isFrontmost = true;
    EXPECT_EQ(resolve("notes", {first, front}), Decision(Matched{"11"}));
    const Candidate lower = app("12", "notes", "org.example.notes");
    const Candidate other = app("13", "Zettel Notes", "org.example.zettel");
    EXPECT_EQ(resolve("Notes", {lower, first, other}), Decision(Ambiguous{{"notes", "Notes"}}));
}

TEST(ComputerControlAppIdentityPolicy, ListsSpokenNames) {
    using ComputerControlAppIdentityPolicy::spokenNames;
    EXPECT_EQ(spokenNames("Google Chrome", "com.google.chrome", QStringLiteral("Google Chrome")),
              QStringList({"chrome", "google chrome"}));
    EXPECT_EQ(spokenNames("Codex", "com.openai.codex", std::nullopt),
              QStringList({"chatgpt", "codex", "openai codex"}));
    EXPECT_EQ(spokenNames("Spotify", "com.spotify.Client", QStringLiteral("  ")), QStringList({"spotify"}));
    EXPECT_EQ(spokenNames(QStringLiteral("Caf\u00E9-Bar"), "org.example.cafe", QStringLiteral(" cafebar ")),
              QStringList({"cafe bar", "cafebar"}));
    EXPECT_EQ(spokenNames("!!", "", std::nullopt), QStringList());
}
