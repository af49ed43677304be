#include <gtest/gtest.h>

#include "Canvas/Workspaces/QuillmereWorkspace.h"
#include "Canvas/Workspaces/WorkspaceReferenceResolver.h"

namespace qm::workspacereferenceresolvertests {
namespace {

namespace Resolver = WorkspaceReferenceResolver;
using Workspaces = QList<QuillmereWorkspace>;

QuillmereWorkspace workspace(const char* id, const char* name, const char* folder) {
    return QuillmereWorkspace{.id = QUuid::fromString(QLatin1String(id)),
                              .name = QString::fromUtf8(name),
                              .folderPath = QString::fromUtf8(folder)};
}

const QuillmereWorkspace kApiServer =
    workspace("E621E1F8-C36C-495A-A3F6-0C6D3E2B9A10", "API Server", "/Users/x/code/api-server");
const QuillmereWorkspace kBilling =
    workspace("1B0D4C2E-8F3A-4D5B-9C6E-7A8B9C0D1E2F", "Billing", "/Users/x/code/billing");
const QuillmereWorkspace kDocs = workspace("5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D", "Docs", "/Users/x/notes");
const Workspaces kThree{kApiServer, kBilling, kDocs};

// The name of what was found, or "none".
std::string nameOf(const std::optional<QuillmereWorkspace>& found) {
    return found ? found->name.toStdString() : std::string("none");
}

}  // namespace

TEST(WorkspaceReferenceResolver, WholeReferenceStagesInOrder) {
    const struct {
        const char* reference;
        bool strict;
        const char* expected;
    } cases[] = {
        {"api server", true, "API Server"},  // exact name
        {"API-Server!", true, "API Server"},
        {"notes", true, "Docs"},  // folder name is an exact alias
        {"/Users/x/notes", true, "Docs"},
        {"E621E1F8-C36C-495A-A3F6-0C6D3E2B9A10", true, "API Server"},
        {"api", true, "API Server"},  // name prefix
        {"e621e1f8", true, "API Server"},
        {"E621", true, "API Server"},
        {"bi", true, "none"},  // too short for the prefix and the fuzzy stage
        {"bi", false, "Billing"},
        {"switch to the api server workspace please", true, "API Server"},  // every name word present
        {"server api", true, "API Server"},
        {"biling", true, "Billing"},  // fuzzy: 1/7 against the next far behind
        {"code", true, "none"},       // best fuzzy score 0.6
        {"", false, "none"},
        {" -- ", false, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(nameOf(Resolver::resolveWhole(QString::fromUtf8(c.reference), kThree, c.strict)), c.expected);
    }
}

TEST(WorkspaceReferenceResolver, APathNamesOnlyTheWorkspaceAtThatFolder) {
    const QuillmereWorkspace api = workspace("0C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F", "Api", "/Users/x/code/Api");
    const Workspaces workspaces{api, kBilling, kDocs};
    const struct {
        const char* reference;
        const char* expected;
    } cases[] = {
        {"../Api", "none"},  // relative: no folder, and never the name it ends in
        {"./Api", "none"},
        {"Api/", "none"},
        {"/elsewhere/Api", "none"},
        {"/Users/x/code/Api", "Api"},
        {"/Users/x/code/./Api/", "Api"},
        {"Api", "Api"},  // the plain name still names it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        for (const bool strict : {true, false})
            EXPECT_EQ(nameOf(Resolver::resolveWhole(QString::fromUtf8(c.reference), workspaces, strict)), c.expected);
        EXPECT_EQ(nameOf(Resolver::resolveSwitchTarget(QString::fromUtf8(c.reference), {}, workspaces, kDocs.id)),
                  c.expected);
    }
}

TEST(WorkspaceReferenceResolver, FoldsCaseAndAccents) {
    const Workspaces workspaces{workspace("0E3C1F52-7A44-4B0B-9D62-0C1F1E2D3A4B", "Café Über", "/home/u/cafe"),
                                kBilling};
    EXPECT_EQ(nameOf(Resolver::resolveWhole("CAFE uber", workspaces, true)), "Café Über");
    EXPECT_EQ(nameOf(Resolver::resolveWhole("BILLING", workspaces, true)), "Billing");
}

TEST(WorkspaceReferenceResolver, TwoMatchesInOneStageGiveNoneWithoutTryingLaterStages) {
    const QuillmereWorkspace apiDocs =
        workspace("7F1E2D3C-4B5A-4968-8776-655443322110", "API Docs", "/Users/x/apidocs");
    EXPECT_EQ(nameOf(Resolver::resolveWhole("api", {kApiServer, apiDocs}, true)), "none");
    // The word stage alone would pick Beta Alpha, but two names share the prefix first.
    const Workspaces shared{workspace("00000000-0000-4000-8000-00000000000A", "Alpha Beta Gamma", "/w/1"),
                            workspace("00000000-0000-4000-8000-00000000000B", "Alpha Beta Delta", "/w/2"),
                            workspace("00000000-0000-4000-8000-00000000000C", "Beta Alpha", "/w/3")};
    EXPECT_EQ(nameOf(Resolver::resolveWhole("alpha beta", shared, true)), "none");
    EXPECT_EQ(nameOf(Resolver::resolveWhole("beta alpha", shared, true)), "Beta Alpha");
    // Two workspaces equally near a misspelling: no guess.
    const Workspaces near{workspace("00000000-0000-4000-8000-000000000001", "Alpha", "/a/x"),
                          workspace("00000000-0000-4000-8000-000000000002", "Alphb", "/a/y")};
    EXPECT_EQ(nameOf(Resolver::resolveWhole("alphc", near, true)), "none");
}

TEST(WorkspaceReferenceResolver, SwitchTargetFindsNamesInsideSentences) {
    const QuillmereWorkspace phoenix = workspace("2C3D4E5F-6A7B-4C8D-9E0F-1A2B3C4D5E6F", "Phoenix", "/srv/phoenix");
    const struct {
        const char* reference;
        const char* spoken;
        Workspaces workspaces;
        const char* expected;
    } cases[] = {
        {"switch over to the billings one", "", kThree, "Billing"},   // 1/8 from the one content word
        {"go to feenix please", "", {kBilling, phoenix}, "Phoenix"},  // sounds alike though 3/7 apart
        {"", "take me to the billings workspace", kThree, "Billing"},
        {"  \n", "api server", kThree, "API Server"},
        // A non-empty reference alone decides: the spoken request is not consulted.
        {"zebra", "billing", kThree, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const auto found = Resolver::resolveSwitchTarget(QString::fromUtf8(c.reference), QString::fromUtf8(c.spoken),
                                                         c.workspaces, kApiServer.id);
        EXPECT_EQ(nameOf(found), c.expected);
    }
}

TEST(WorkspaceReferenceResolver, CloseSpokenCandidatesFallToTheOneNotOpen) {
    // "billingz" sounds like Billings (0.1) and is one edit from Billing (0.125): too close to call.
    const QuillmereWorkspace billings = workspace("3D4E5F6A-7B8C-4D9E-8F0A-1B2C3D4E5F6A", "Billings", "/srv/bills");
    const Workspaces workspaces{kBilling, billings, kDocs};
    const auto resolve = [&](std::optional<QUuid> current) {
        return nameOf(Resolver::resolveSwitchTarget("go to billingz please", "", workspaces, current));
    };
    EXPECT_EQ(resolve(std::nullopt), "none");
    EXPECT_EQ(resolve(kDocs.id), "none");
    EXPECT_EQ(resolve(billings.id), "Billing");
    EXPECT_EQ(resolve(kBilling.id), "Billings");
}

TEST(WorkspaceReferenceResolver, SwitchBackReachesTheOnlyOtherWorkspace) {
    const auto target = [](const char* reference, const char* spoken, const Workspaces& workspaces,
                           std::optional<QUuid> current) {
        return nameOf(Resolver::resolveSwitchTarget(reference, spoken, workspaces, current));
    };
    EXPECT_EQ(target("", "switch back", {kApiServer, kBilling}, kApiServer.id), "Billing");
    EXPECT_EQ(target("", "", {kApiServer, kBilling}, kBilling.id), "API Server");
    EXPECT_EQ(target("", "switch back", kThree, kApiServer.id), "none");
    EXPECT_EQ(target("", "", {kBilling}, std::nullopt), "Billing");
    EXPECT_EQ(target("", "", {kBilling}, kBilling.id), "none");
    // A reference that names nothing is not read as "the other one".
    EXPECT_EQ(target("zebra", "switch back", {kApiServer, kBilling}, kApiServer.id), "none");
}

TEST(WorkspaceReferenceResolver, NoWorkspacesResolveToNone) {
    EXPECT_EQ(nameOf(Resolver::resolveWhole("billing", {}, false)), "none");
    EXPECT_EQ(nameOf(Resolver::resolveSwitchTarget("billing", "", {}, std::nullopt)), "none");
    EXPECT_EQ(nameOf(Resolver::resolveSwitchTarget("", "switch back", {}, std::nullopt)), "none");
}

}  // namespace qm::workspacereferenceresolvertests
