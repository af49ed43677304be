#pragma once

#include <QString>

#include "Core/Tools/ToolCallKeys.h"

// Keys of the call arguments and results that several gate stages read and write. The
// "_" keys are the gate's own: the model's are stripped where a call arrives, so only a
// stage can have written one. The keys that layers below the gate read too (the screen,
// typing, computer-control and browser targets, and the result keys) are declared in
// Core/Tools/ToolCallKeys.h, in the same namespace.
namespace qm::GateKeys {

inline const QString kError = QStringLiteral("error");
inline const QString kStatus = QStringLiteral("status");
inline const QString kVerified = QStringLiteral("verified");
inline const QString kCommitted = QStringLiteral("effect_committed");
inline const QString kFailureCode = QStringLiteral("failure_code");
inline const QString kText = QStringLiteral("text");

// The bound terminal, written by the terminal binder; a handler checks its session against
// the id, agent, directory and title.
inline const QString kTerminalPrefix = QStringLiteral("_resolved_terminal_");
inline const QString kTerminalAgent = QStringLiteral("_resolved_terminal_agent");
inline const QString kTerminalAttachmentAuthority = QStringLiteral("_resolved_terminal_attachment_authority");
inline const QString kTerminalDirectory = QStringLiteral("_resolved_terminal_directory");
inline const QString kTerminalID = QStringLiteral("_resolved_terminal_id");
inline const QString kTerminalImplicitFocus = QStringLiteral("_resolved_terminal_implicit_focus");
inline const QString kTerminalImplicitRead = QStringLiteral("_resolved_terminal_implicit_read");
inline const QString kTerminalOutermostSpokenTarget = QStringLiteral("_resolved_terminal_outermost_spoken_target");
inline const QString kTerminalReferenceKind = QStringLiteral("_resolved_terminal_reference_kind");
inline const QString kTerminalTitle = QStringLiteral("_resolved_terminal_title");
inline const QString kTerminalUserReferenceKind = QStringLiteral("_resolved_terminal_user_reference_kind");
inline const QString kTerminalWasFocused = QStringLiteral("_resolved_terminal_was_focused");
inline const QString kTerminalSoleAgentCard = QStringLiteral("_resolved_terminal_sole_agent_card");

// The title of the card a close is bound to, the card itself named by its id.
inline const QString kClosedCardTitle = QStringLiteral("_resolved_closed_card_title");

// The draft the composer holds and how its submit was asked for.
// A terminal title from the batch of create calls the user's words authorise, kept only
// once it was checked clean.
inline const QString kLocalTerminalTitleAuthority = QStringLiteral("_local_terminal_title_authority");
inline const QString kCognitionConfirmedEmpty = QStringLiteral("_cognition_confirmed_empty");
inline const QString kLocalTerminalImmediateLiveAgentInput =
    QStringLiteral("_local_terminal_immediate_live_agent_input");
inline const QString kTerminalAuthoredDraftSubmit = QStringLiteral("_resolved_terminal_authored_draft_submit");
inline const QString kTerminalDraftIdentity = QStringLiteral("_resolved_terminal_draft_identity");

// The handoff's source terminal and the question a card answers.
inline const QString kHandoffSourceAgent = QStringLiteral("_resolved_handoff_source_agent");
inline const QString kHandoffSourceDirectory = QStringLiteral("_resolved_handoff_source_directory");
inline const QString kHandoffSourceID = QStringLiteral("_resolved_handoff_source_id");
inline const QString kHandoffSourceTitle = QStringLiteral("_resolved_handoff_source_title");
inline const QString kQuestionGeneration = QStringLiteral("_resolved_question_generation");
inline const QString kQuestionID = QStringLiteral("_resolved_question_id");
inline const QString kQuestionOptionLabels = QStringLiteral("_resolved_question_option_labels");

// Where a terminal payload's authority comes from and the boundary that cut it out of the words.
inline const QString kAuthoritativeCatalogIdentities = QStringLiteral("_authoritative_catalog_identities");
inline const QString kCatalogIdentities = QStringLiteral("_catalog_identities");
// Never accepted from a caller.
inline const QString kCatalogWholeTitle = QStringLiteral("_catalog_whole_title");
inline const QString kPayloadBoundary = QStringLiteral("_payload_boundary");
inline const QString kPayloadLayout = QStringLiteral("_payload_layout");
inline const QString kPayloadSubmitMode = QStringLiteral("_payload_submit_mode");
inline const QString kTerminalAuthoritativePayload = QStringLiteral("_resolved_terminal_authoritative_payload");
inline const QString kTerminalConversationPayload = QStringLiteral("_resolved_terminal_conversation_payload");
inline const QString kTerminalDeliveryTool = QStringLiteral("_resolved_terminal_delivery_tool");
inline const QString kTerminalInstructionPayload = QStringLiteral("_resolved_terminal_instruction_payload");
inline const QString kTerminalInstructionSource = QStringLiteral("_resolved_terminal_instruction_source");
inline const QString kTerminalInstructionTarget = QStringLiteral("_resolved_terminal_instruction_target");
inline const QString kTerminalReplanCapability = QStringLiteral("_resolved_terminal_replan_capability");
inline const QString kTerminalSupersessionPayload = QStringLiteral("_resolved_terminal_supersession_payload");

// Authority a screen, an app or typing gave the payload.
inline const QString kDirectAppScroll = QStringLiteral("_direct_app_scroll");
// The running application a raw desktop-driver call acts in.
inline const QString kDriverTargetPid = QStringLiteral("_resolved_driver_pid");
inline const QString kDriverTargetApp = QStringLiteral("_resolved_driver_app");
inline const QString kDriverTargetProgram = QStringLiteral("_resolved_driver_program");
inline const QString kDriverTargetFrontmost = QStringLiteral("_resolved_driver_frontmost");
inline const QString kAppAuthoritativePayload = QStringLiteral("_resolved_app_authoritative_payload");
inline const QString kAppConversationPayload = QStringLiteral("_resolved_app_conversation_payload");
inline const QString kAppConversationTarget = QStringLiteral("_resolved_app_conversation_target");
inline const QString kScreenCommandAuthority = QStringLiteral("_resolved_screen_command_authority");
inline const QString kTypingConversationPayload = QStringLiteral("_resolved_typing_conversation_payload");
inline const QString kScreenGroundingCandidate = QStringLiteral("_screen_grounding_candidate");
// The user's own words asked to send what is typed into a composer.
inline const QString kComposerSend = QStringLiteral("_composer_send");

// The file entry the file binder resolved.
inline const QString kFsPrefix = QStringLiteral("_resolved_fs_");
inline const QString kFsDevice = QStringLiteral("_resolved_fs_device");
inline const QString kFsInode = QStringLiteral("_resolved_fs_inode");
inline const QString kFsKind = QStringLiteral("_resolved_fs_kind");
inline const QString kFsPath = QStringLiteral("_resolved_fs_path");

// The agent an inspection, install or update acts on.
inline const QString kInspectionAgent = QStringLiteral("_resolved_inspection_agent");
inline const QString kInspectionDirectory = QStringLiteral("_resolved_inspection_directory");
inline const QString kInspectionExecutable = QStringLiteral("_resolved_inspection_executable");
inline const QString kInspectionKind = QStringLiteral("_resolved_inspection_kind");
// The install offer the gate bound, as the install handler reads it.
inline const QString kInstallAgent = QStringLiteral("_resolved_install_agent");
inline const QString kInstallAgentDisplay = QStringLiteral("_resolved_install_agent_display");
inline const QString kInstallCommand = QStringLiteral("_resolved_install_command");
inline const QString kInstallDirectory = QStringLiteral("_resolved_install_directory");
inline const QString kInstallManagerPath = QStringLiteral("_resolved_install_manager_path");
inline const QString kInstallOfferedAt = QStringLiteral("_resolved_install_offered_at");
inline const QString kInstallProvider = QStringLiteral("_resolved_install_provider");
inline const QString kInstallRecipeID = QStringLiteral("_resolved_install_recipe_id");
inline const QString kInstallTitle = QStringLiteral("_resolved_install_title");
inline const QString kUpdateAgent = QStringLiteral("_resolved_update_agent");
inline const QString kUpdateExecutable = QStringLiteral("_resolved_update_executable");

}  // namespace qm::GateKeys
