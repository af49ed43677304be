#pragma once

#include <QString>

// Keys of a tool call's arguments and results that the gate writes and the layers below it
// read: the targets the binders resolved for the screen, typing, computer control and the
// browser, and the result keys the dispatcher takes before the model reads a result. The
// gate's other keys are in Orchestrator/Gate/GateKeys.h; each key is declared once, in one
// of the two.
namespace qm::GateKeys {

// The typing target.
inline const QString kTypingApp = QStringLiteral("_resolved_typing_app");
inline const QString kTypingContext = QStringLiteral("_resolved_typing_context");
inline const QString kTypingPid = QStringLiteral("_resolved_typing_pid");
inline const QString kTypingRole = QStringLiteral("_resolved_typing_role");
inline const QString kTypingToken = QStringLiteral("_resolved_typing_token");
inline const QString kTypingWindow = QStringLiteral("_resolved_typing_window");

// The app, window and element a screen action resolved to.
inline const QString kApp = QStringLiteral("_resolved_app");
inline const QString kEditorDestination = QStringLiteral("_resolved_editor_destination");
inline const QString kElementAxRole = QStringLiteral("_resolved_element_ax_role");
inline const QString kElementAxRoles = QStringLiteral("_resolved_element_ax_roles");
inline const QString kElementEnabled = QStringLiteral("_resolved_element_enabled");
inline const QString kElementRole = QStringLiteral("_resolved_element_role");
inline const QString kElementRoles = QStringLiteral("_resolved_element_roles");
inline const QString kElementTitle = QStringLiteral("_resolved_element_title");
inline const QString kElementTitles = QStringLiteral("_resolved_element_titles");
inline const QString kExpectedDestination = QStringLiteral("_resolved_expected_destination");
inline const QString kPid = QStringLiteral("_resolved_pid");
inline const QString kSnapshotToken = QStringLiteral("_resolved_snapshot_token");
inline const QString kWindow = QStringLiteral("_resolved_window");

// The computer-control step and the task it continues.
inline const QString kComputerControl = QStringLiteral("_resolved_computer_control");
inline const QString kComputerControlElementToken = QStringLiteral("_resolved_computer_control_element_token");
inline const QString kComputerControlRepair = QStringLiteral("_resolved_computer_control_repair");
inline const QString kComputerControlSequenceTokens = QStringLiteral("_resolved_computer_control_sequence_tokens");
inline const QString kComputerControlTask = QStringLiteral("_resolved_computer_control_task");
inline const QString kComputerControlTaskConversation = QStringLiteral("_resolved_computer_control_task_conversation");
inline const QString kComputerControlTaskEpoch = QStringLiteral("_resolved_computer_control_task_epoch");
inline const QString kComputerControlTaskGeneration = QStringLiteral("_resolved_computer_control_task_generation");
inline const QString kComputerControlTaskToken = QStringLiteral("_resolved_computer_control_task_token");
inline const QString kComputerControlVisual = QStringLiteral("_resolved_computer_control_visual");
inline const QString kComputerControlWindowID = QStringLiteral("_resolved_computer_control_window_id");
inline const QString kKeyboardApp = QStringLiteral("_resolved_keyboard_app");
// The user's words named the keyboard target's application: its window is brought to the front
// before the press when another is there.
inline const QString kKeyboardNamed = QStringLiteral("_resolved_keyboard_named");
inline const QString kKeyboardPid = QStringLiteral("_resolved_keyboard_pid");
inline const QString kKeyboardWindow = QStringLiteral("_resolved_keyboard_window");
inline const QString kMenuPath = QStringLiteral("_resolved_menu_path");
inline const QString kPointerAction = QStringLiteral("_resolved_pointer_action");
inline const QString kPointerModifiers = QStringLiteral("_resolved_pointer_modifiers");
inline const QString kVisualToX = QStringLiteral("_resolved_visual_to_x");
inline const QString kVisualToY = QStringLiteral("_resolved_visual_to_y");
inline const QString kVisualX = QStringLiteral("_resolved_visual_x");
inline const QString kVisualY = QStringLiteral("_resolved_visual_y");
inline const QString kVisualHeight = QStringLiteral("_resolved_visual_height");
inline const QString kVisualWidth = QStringLiteral("_resolved_visual_width");
inline const QString kVisualWindowHeight = QStringLiteral("_resolved_visual_window_height");
inline const QString kVisualWindowWidth = QStringLiteral("_resolved_visual_window_width");
inline const QString kVisualWindowX = QStringLiteral("_resolved_visual_window_x");
inline const QString kVisualWindowY = QStringLiteral("_resolved_visual_window_y");

// The browser card, its page, a numbered link and a page element.
inline const QString kBrowserID = QStringLiteral("_resolved_browser_id");
inline const QString kDestinationPolicyReason = QStringLiteral("_destination_policy_reason");
inline const QString kDomFingerprint = QStringLiteral("_resolved_dom_fingerprint_sha256");
inline const QString kDomFormAction = QStringLiteral("_resolved_dom_form_action");
inline const QString kDomFormMethod = QStringLiteral("_resolved_dom_form_method");
inline const QString kDomHasForm = QStringLiteral("_resolved_dom_has_form");
inline const QString kDomHref = QStringLiteral("_resolved_dom_href");
inline const QString kDomInputType = QStringLiteral("_resolved_dom_input_type");
inline const QString kDomKind = QStringLiteral("_resolved_dom_kind");
inline const QString kDomLabel = QStringLiteral("_resolved_dom_label");
inline const QString kDomName = QStringLiteral("_resolved_dom_name");
inline const QString kDomRole = QStringLiteral("_resolved_dom_role");
inline const QString kDomSafeSearchNavigation = QStringLiteral("_resolved_dom_safe_search_navigation");
inline const QString kDomTag = QStringLiteral("_resolved_dom_tag");
inline const QString kDomToken = QStringLiteral("_resolved_dom_token");
inline const QString kHref = QStringLiteral("_resolved_href");
inline const QString kLinkAddresses = QStringLiteral("_resolved_addresses");
inline const QString kLinkHost = QStringLiteral("_resolved_host");
inline const QString kLinkTitle = QStringLiteral("_resolved_title");
inline const QString kPageGeneration = QStringLiteral("_resolved_page_generation");
inline const QString kPageTitle = QStringLiteral("_resolved_page_title");
inline const QString kPageUrl = QStringLiteral("_resolved_page_url");

// Result keys the dispatcher takes before the model reads the result.
inline const QString kBlocksTerminalCreation = QStringLiteral("_blocks_terminal_creation");
inline const QString kLocalReceiptTool = QStringLiteral("_local_receipt_tool");
inline const QString kResultProvenanceTool = QStringLiteral("_result_provenance_tool");
inline const QString kSemanticFeedbackReported = QStringLiteral("_local_semantic_feedback_reported");
// The gate refused the call because the user's words said not to make it: nothing is blocked
// or waiting on them.
inline const QString kRefusedAsAsked = QStringLiteral("_local_refused_as_asked");
inline const QString kStructuralReplanReceipt = QStringLiteral("_local_terminal_structural_replan_receipt");

// The timer tool's result names its timer under the tool's own name.
inline const QString kTimerLabel = QStringLiteral("timer");

// A driver's result marks a failed tool with these, instead of a "refused" status.
inline const QString kToolError = QStringLiteral("_is_error");
inline const QString kToolErrorText = QStringLiteral("_error_text");

}  // namespace qm::GateKeys
