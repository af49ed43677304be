// Screenshots onto the canvas or into a terminal's prompt, and frames for the voice model:
// what is captured, where the file goes, and what is left behind when it goes nowhere.
#include "Orchestrator/ScreenTools/ScreenCaptureToolsFixture.h"

namespace qm::test {
namespace {

TEST_F(ScreenCaptureToolsTest, AScopeThatIsNotCanvasOrScreenCapturesNothing) {
    const struct {
        const char* name;
        std::optional<QJsonValue> scope;
    } cases[] = {{"display", QJsonValue("display")},
                 {"empty", QJsonValue("")},
                 {"number", QJsonValue(2)},
                 {"missing", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject args;
        if (c.scope) args.insert("capture_scope", *c.scope);
        EXPECT_EQ(run(ToolName::captureScreenshot, args),
                  (QJsonObject{{"status", "failed"},
                               {"verified", true},
                               {"error",
                                "Capture scope was missing or invalid, so Quillmere did not capture "
                                "anything."}}));
        EXPECT_EQ(run(ToolName::captureAndAttachScreenshot, args),
                  (QJsonObject{{"status", "failed"},
                               {"verified", true},
                               {"error",
                                "Capture scope was missing or invalid, so Quillmere did not capture or "
                                "attach anything."}}));
    }
    EXPECT_TRUE(captureFiles().isEmpty());
    EXPECT_TRUE(imageCards().isEmpty());
}

TEST_F(ScreenCaptureToolsTest, TheScreenScopeBecomesAPrivateCardOfTheDisplay) {
    // A captures folder others could read is made private again by the capture.
    QFile::setPermissions(captures.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther);
    const QJsonObject result = run(ToolName::captureScreenshot, {{"capture_scope", " Screen\n"}});

    EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(result.value("verified"), QJsonValue(true));
    EXPECT_EQ(result.value("capture_scope").toString(), QStringLiteral("screen"));
    EXPECT_EQ(result.value("attached"), QJsonValue(false));
    EXPECT_EQ(result.value("note").toString(),
              QStringLiteral("A capture of the visible active display is on the canvas; it was not attached to a "
                             "terminal."));
    const QList<CanvasNode> cards = imageCards();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards.first().title, QStringLiteral("Screen capture"));
    expectCaptureCard(result, cards.first(), QStringLiteral("screen"));
}

TEST_F(ScreenCaptureToolsTest, WithoutScreenAccessTheScreenScopeCapturesNothing) {
    screenRecording = false;
    const CanvasNode card = addShellCard(QStringLiteral("Build"));

    EXPECT_EQ(
        run(ToolName::captureScreenshot, {{"capture_scope", "screen"}}),
        (QJsonObject{
            {"status", "failed"},
            {"verified", true},
            {"capture_scope", "screen"},
            {"error",
             "Screen capture is not available: Quillmere can see the screen only in an X11 "
             "session or through the desktop portal on Wayland. Nothing was opened or captured; ask me again from "
             "such a session."}}));
    EXPECT_EQ(permissionToasts(), 1);
    EXPECT_EQ(
        run(ToolName::captureAndAttachScreenshot, bound(card, {{"capture_scope", "screen"}})),
        (QJsonObject{{"status", "failed"},
                     {"verified", true},
                     {"capture_scope", "screen"},
                     {"error",
                      "Screen capture is not available: Quillmere can see the screen only in an X11 "
                      "session or through the desktop portal on Wayland. Nothing was opened, captured or attached; ask "
                      "again from such a session."}}));
    EXPECT_EQ(permissionToasts(), 2);
    EXPECT_TRUE(captureFiles().isEmpty());
    EXPECT_TRUE(imageCards().isEmpty());
}

// The canvas scope is this application's own window: screen access is not asked for.
TEST_F(ScreenCaptureToolsTest, WithoutAWindowOfItsOwnTheCanvasScopeSaysSo) {
    screenRecording = false;
    const CanvasNode card = addShellCard(QStringLiteral("Build"));
    EXPECT_EQ(run(ToolName::captureScreenshot, {{"capture_scope", "canvas"}}),
              (QJsonObject{{"status", "failed"},
                           {"verified", true},
                           {"capture_scope", "canvas"},
                           {"error", "Screenshot failed: No visible Quillmere window was available to capture."}}));
    EXPECT_EQ(run(ToolName::captureAndAttachScreenshot, bound(card, {{"capture_scope", "canvas"}})),
              (QJsonObject{{"status", "failed"},
                           {"verified", false},
                           {"capture_scope", "canvas"},
                           {"error", "Screenshot failed: No visible Quillmere window was available to capture."}}));
    EXPECT_EQ(permissionToasts(), 0);
    EXPECT_TRUE(imageCards().isEmpty());
}

TEST_F(ScreenCaptureToolsTest, ACancellationDuringTheCaptureLeavesNoCardAndNoFile) {
    const CanvasNode terminal = addShellCard(QStringLiteral("Build"));
    const struct {
        ToolName tool;
        QJsonObject args;
        const char* note;
    } cases[] = {
        {ToolName::captureScreenshot,
         {{"capture_scope", "screen"}},
         "The captured screenshot was deleted before it reached the canvas."},
        {ToolName::captureAndAttachScreenshot, bound(terminal, {{"capture_scope", "screen"}}),
         "The screenshot was deleted before it reached the canvas or terminal."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wireName(c.tool).toStdString());
        auto token = std::make_shared<EffectCancellationToken>();
        probe->duringCapture = [token] { token->cancel(); };
        EXPECT_EQ(
            runProbed(c.tool, c.args, token),
            (QJsonObject{{"status", "cancelled"}, {"verified", false}, {"capture_scope", "screen"}, {"note", c.note}}));
        EXPECT_TRUE(imageCards().isEmpty());
        EXPECT_TRUE(captureFiles().isEmpty()) << captureFiles().join(' ').toStdString();
    }
}

TEST_F(ScreenCaptureToolsTest, AShellStillStartingQueuesTheCaptureAndTypesItsPathOnceReady) {
    const CanvasNode card = addShellCard(QStringLiteral("Build"));
    const QJsonObject result = run(ToolName::captureAndAttachScreenshot, bound(card, {{"capture_scope", "screen"}}));

    EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(result.value("verified"), QJsonValue(true));
    EXPECT_EQ(result.value("capture_scope").toString(), QStringLiteral("screen"));
    EXPECT_EQ(result.value("attachment_state").toString(), QStringLiteral("queued"));
    EXPECT_EQ(result.value("terminal").toString(), QStringLiteral("Build"));
    EXPECT_EQ(result.value("note").toString(),
              QStringLiteral("The exact captured file was accepted into this terminal's readiness queue."));
    ASSERT_EQ(imageCards().size(), 1);
    EXPECT_TRUE(StoredJson::uuidText(imageCards().first().id).startsWith(result.value("canvas_node").toString()));
    const QString file = QFileInfo(imagePath(imageCards().first())).fileName();
    EXPECT_TRUE(runUntil([&] { return shows(card, file); }));
}

TEST_F(ScreenCaptureToolsTest, AReadyAgentGetsThePathInItsPromptWithoutSubmitting) {
    const CanvasNode card = addAgentCard(AgentKind::claude, QStringLiteral("Reviewer"));
    ASSERT_TRUE(waitUntilReady(card));
    const QJsonObject result = run(ToolName::captureAndAttachScreenshot, bound(card, {{"capture_scope", "screen"}}));

    EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(result.value("terminal").toString(), QStringLiteral("Reviewer"));
    ASSERT_EQ(captureFiles().size(), 1);
    const QByteArray file = captureFiles().first().toUtf8();
    EXPECT_TRUE(runUntil([&] { return agentReads(card).contains(file); }));
    EXPECT_TRUE(agentSubmits(card).isEmpty());
}

TEST_F(ScreenCaptureToolsTest, ASecondIdenticalDropIsNotAcceptedAndItsCardStays) {
    const CanvasNode card = addShellCard(QStringLiteral("Build"));
    probe->repeatFirstFile = true;
    const QJsonObject args = bound(card, {{"capture_scope", "screen"}});

    const QJsonObject first = runProbed(ToolName::captureAndAttachScreenshot, args);
    const QJsonObject second = runProbed(ToolName::captureAndAttachScreenshot, args);

    EXPECT_EQ(first.value("status").toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(second.value("status").toString(), QStringLiteral("failed"));
    EXPECT_EQ(second.value("verified"), QJsonValue(false));
    EXPECT_EQ(second.value("error").toString(), QStringLiteral("No new terminal attachment was accepted."));
    EXPECT_EQ(second.value("note").toString(), QStringLiteral("The screenshot remains available on the canvas."));
    ASSERT_EQ(imageCards().size(), 2);
    EXPECT_TRUE(StoredJson::uuidText(imageCards().last().id).startsWith(second.value("canvas_node").toString()));
    EXPECT_EQ(captureFiles().size(), 1);
}

TEST_F(ScreenCaptureToolsTest, ATerminalThatNoLongerMatchesItsBindingGetsNothing) {
    const CanvasNode card = addShellCard(QStringLiteral("Build"));
    const CanvasNode exited = addExitedCard(AgentKind::codex, QStringLiteral("Done"));
    QJsonObject renamed = bound(card, {{"capture_scope", "screen"}});
    renamed.insert("_resolved_terminal_title", "Deploy");
    QJsonObject notAnID = bound(card, {{"capture_scope", "screen"}});
    notAnID.insert("_resolved_terminal_id", "Build");
    const struct {
        const char* name;
        QJsonObject args;
    } cases[] = {
        {"unbound", {{"capture_scope", "screen"}}},
        {"not an id", notAnID},
        {"another title", renamed},
        {"exited", bound(exited, {{"capture_scope", "screen"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(ToolName::captureAndAttachScreenshot, c.args),
                  (QJsonObject{{"status", "failed"},
                               {"verified", false},
                               {"error", "The exact terminal selected for this attachment changed or closed."}}));
    }
    EXPECT_TRUE(captureFiles().isEmpty());
    EXPECT_TRUE(imageCards().isEmpty());
}

TEST_F(ScreenCaptureToolsTest, ATerminalThatExitsDuringTheCaptureGetsNothingAndTheFileGoes) {
    const CanvasNode card = addShellCard(QStringLiteral("Build"));
    probe->duringCapture = [&] { sessionOf(card).terminate(); };

    EXPECT_EQ(runProbed(ToolName::captureAndAttachScreenshot, bound(card, {{"capture_scope", "screen"}})),
              (QJsonObject{{"status", "failed"},
                           {"verified", false},
                           {"capture_scope", "screen"},
                           {"error", "The exact terminal changed before attachment."}}));
    EXPECT_TRUE(imageCards().isEmpty());
    EXPECT_TRUE(captureFiles().isEmpty());
}

TEST_F(ScreenCaptureToolsTest, TheGateBindsTheSpokenTerminalForTheAttachment) {
    const CanvasNode card = addShellCard(QStringLiteral("Build"));
    addShellCard(QStringLiteral("Deploy"));
    const QJsonObject result = wait(orchestrator().execute(
        ToolName::captureAndAttachScreenshot, {{"capture_scope", "screen"}, {"terminal", "Build"}},
        finalTurn(QStringLiteral("take a screenshot of my screen and attach it to the Build terminal"))));

    EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"))
        << result.value("error").toString().toStdString();
    EXPECT_EQ(result.value("terminal").toString(), QStringLiteral("Build"));
    EXPECT_EQ(result.value("attachment_state").toString(), QStringLiteral("queued"));
    ASSERT_EQ(imageCards().size(), 1);
    const QString file = QFileInfo(imagePath(imageCards().first())).fileName();
    EXPECT_TRUE(runUntil([&] { return shows(card, file); }));
}

TEST_F(ScreenCaptureToolsTest, ALookSendsOneFrameAndOnlyAFinalPlanGetsAToken) {
    EXPECT_EQ(look(), (QJsonObject{{"status", "succeeded"},
                                   {"verified", true},
                                   {"effect_committed", true},
                                   {"note",
                                    "The screen frame was queued ahead of this tool response. Use only an "
                                    "image frame that actually arrives in the conversation."}}));
    ASSERT_EQ(visionFrames.size(), 1);
    EXPECT_TRUE(visionFrames.first().startsWith("\xff\xd8"));
    EXPECT_FALSE(orchestrator().screenBinder().screenCommandObservation());

    const QJsonObject final = look(finalTurn(QStringLiteral("what's on my screen?"), 4));
    const QString token = final.value("screen_frame_token").toString();
    EXPECT_TRUE(StoredJson::uuid(token).has_value()) << token.toStdString();
    EXPECT_TRUE(final.value("note").toString().endsWith(QStringLiteral("never say the token aloud.")));
    const auto& held = orchestrator().screenBinder().screenCommandObservation();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->token, token);
    EXPECT_EQ(held->conversationID, QStringLiteral("conversation"));
    EXPECT_EQ(held->sessionGeneration, 1);
    EXPECT_EQ(held->userIntentEpoch, 4u);
    EXPECT_EQ(visionFrames.size(), 2);
}

TEST_F(ScreenCaptureToolsTest, AfterTwoLooksOnlyTheSecondTokenAuthorisesOneCommand) {
    const ToolExecutionContext turn = finalTurn(QStringLiteral("run the command shown on my screen"));
    const QString first = look(turn).value("screen_frame_token").toString();
    const QString second = look(turn).value("screen_frame_token").toString();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);

    const auto command = [](const QString& frame) {
        return QJsonObject{{"command", "ls"}, {"source", "screen_grounded"}, {"screen_frame_token", frame}};
    };
    ScreenTargetBinder& binder = orchestrator().screenBinder();
    EXPECT_FALSE(binder.consumeScreenCommandAuthorityIfBound(command(first), turn));
    EXPECT_TRUE(binder.consumeScreenCommandAuthorityIfBound(command(second), turn));
    EXPECT_FALSE(binder.consumeScreenCommandAuthorityIfBound(command(second), turn));
}

TEST_F(ScreenCaptureToolsTest, ALookThatCannotSeeOrSendSaysWhy) {
    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    EXPECT_EQ(wait(tools().captures().lookAtScreen({}, cancelled)),
              (QJsonObject{{"status", "cancelled"}, {"verified", false}}));

    voiceAccepts = false;
    EXPECT_EQ(look(), (QJsonObject{{"error", "The live voice connection is not ready to receive a screen frame."}}));

    voiceAccepts = true;
    desktop->setUnavailable(DesktopError::noDisplay);
    EXPECT_EQ(look(), (QJsonObject{{"error", "Couldn't look at the screen: No display found to capture."}}));
    desktop->setUnavailable(std::nullopt);

    screenRecording = false;
    EXPECT_EQ(
        look(finalTurn(QStringLiteral("what's on my screen?"))),
        (QJsonObject{
            {"error",
             "Screen capture is not available: Quillmere can see the screen only in an X11 "
             "session or through the desktop portal on Wayland. Nothing was opened or captured; the user must run "
             "Quillmere in such a session first."}}));
    EXPECT_EQ(permissionToasts(), 1);
    EXPECT_TRUE(visionFrames.isEmpty());
    EXPECT_FALSE(orchestrator().screenBinder().screenCommandObservation());
}

}  // namespace
}  // namespace qm::test
