#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/EffectAuthorization.h"

namespace qm::IntentAuthority::canvasEffectTest {

namespace {

using test::authority::merged;
using test::authority::show;

QJsonObject without(QJsonObject args, const char* key) {
    args.remove(QLatin1String(key));
    return args;
}

struct Case {
    const char* tool;
    QJsonObject args;
    const char* intent;
    bool semantic;
    bool authorised;
    QStringList recent = {};
};

void expectAll(std::initializer_list<Case> cases) {
    const QDateTime now = QDateTime::currentDateTime();
    for (const Case& c : cases)
        EXPECT_EQ(explicitlyAuthorizesEffect(c.tool, c.args, c.intent, c.recent, false, c.semantic, now), c.authorised)
            << c.tool << " " << show(c.args) << " / \"" << c.intent << "\"" << (c.semantic ? " (semantic)" : "");
}

// A control resolved in a screen snapshot, as the gate's binding leaves it.
const QJsonObject kControl = {{"_resolved_snapshot_token", "snap-1"},
                              {"_resolved_pid", 4242},
                              {"_resolved_app", "Finder"},
                              {"_resolved_window", "Downloads"}};

}  // namespace

TEST(CanvasEffectAuthorization, OpeningAnAddress) {
    const QJsonObject example = {{"url", "https://example.com"}};
    expectAll({
        {"open_url", example, "open example.com", false, true},
        {"open_url", example, "open example dot com in chrome", false, false},
        {"open_url", example, "open example.com in Safari", false, false},
        {"open_url", example, "open example.com in chrome", true, true},
        {"open_url", example, "open the weather site", false, false},
        {"open_url", {}, "open example.com", false, false},
        {"open_browser", {}, "open the browser", false, true},
        {"open_browser", {}, "open the browser in chrome", false, false},
        // A browser's name counts as a word, not inside another.
        {"open_browser", {}, "open the chromebook help", false, true},
        {"open_browser", {{"url", "https://example.com"}}, "open the weather site", false, false},
        {"open_browser", {}, "  ", true, false},
    });
}

TEST(CanvasEffectAuthorization, PageLinks) {
    const QJsonObject pricing = {{"_resolved_browser_id", "browser-1"},
                                 {"_resolved_title", "Pricing plans"},
                                 {"_resolved_href", "https://example.com/pricing"}};
    const QJsonObject third = merged(pricing, {{"number", 3}});
    expectAll({
        // Half of the title's and of the address's content words suffice.
        {"click_browser_link", pricing, "click the pricing link", false, true},
        {"click_browser_link", pricing, "follow pricing", false, true},
        {"click_browser_link", pricing, "click the plans link", false, false},
        {"click_browser_link", pricing, "the pricing link", false, false},
        {"click_browser_link", third, "click the third link", false, true},
        {"click_browser_link", third, "open link 3", false, true},
        {"click_browser_link", third, "the third link", false, false},
        {"click_browser_link", third, "click the second link", false, false},
        {"click_browser_link", pricing, "whatever", true, true},
        {"click_browser_link", without(pricing, "_resolved_href"), "click the pricing link", true, false},
        {"click_browser_link", merged(pricing, {{"_resolved_title", 7}}), "click the pricing link", true, false},
        {"scroll_browser", {}, "hmm", false, true},
        {"scroll_browser", {}, "", true, false},
    });
}

TEST(CanvasEffectAuthorization, ScreenControlsByNameOrNumber) {
    const QJsonObject share = merged(kControl, {{"_resolved_element_title", "Share"}});
    const auto titled = [](const char* title) { return QJsonObject{{"_resolved_element_title", title}}; };
    const QJsonObject indexed = merged(kControl, {{"number", 3},
                                                  {"snapshot_token", "snap-1"},
                                                  {"_resolved_element_title", "Options"},
                                                  {"_resolved_element_role", "button"},
                                                  {"_resolved_element_ax_role", "AXButton"},
                                                  {"_resolved_element_enabled", true}});
    expectAll({
        {"click_element", share, "click share in the finder downloads window", false, true},
        {"click_element", share, "click share in finder", false, false},
        {"click_element", share, "share in the finder downloads window", false, false},
        // A spoken list position needs neither the application nor the window.
        {"click_element", titled("12"), "press twelve", false, true},
        {"click_element", titled(" +12 "), "press 12", false, true},
        {"click_element", titled("12"), "twelve", false, false},
        {"click_element", titled("12"), "press thirteen", false, false},
        {"click_element", titled("100"), "press one hundred", false, true},
        {"click_element", titled("101"), "press 101", false, false},
        {"click_element", titled("-3"), "press 3", false, false},
        {"click_element", titled("3a"), "press 3", false, false},
        {"click_element", titled("99999999999999999999"), "press 99999999999999999999", false, false},
        {"click_element", indexed, "click button 3", false, true},
        {"click_element", indexed, "click button 4", false, false},
    });
}

TEST(CanvasEffectAuthorization, ScreenControlsUnderSemanticAuthority) {
    const QJsonObject control = merged(kControl, {{"_resolved_element_ax_role", "AXButton"}});
    const QJsonObject enabled = merged(control, {{"_resolved_element_enabled", true}});
    const QJsonObject sequence =
        merged(enabled, {{"_resolved_element_ax_roles", QJsonArray{"AXButton", "AXMenuItem"}},
                         {"_resolved_computer_control_sequence_tokens", QJsonArray{"a", "b"}}});
    const QJsonObject point =
        merged(kControl,
               {{"_resolved_computer_control_visual", true}, {"_resolved_visual_x", 120}, {"_resolved_visual_y", 48}});
    expectAll({
        {"click_element", enabled, "do it", true, true},
        {"click_element", merged(control, {{"_resolved_element_enabled", false}}), "do it", true, false},
        {"click_element", control, "do it", true, false},
        {"click_element", merged(enabled, {{"_resolved_pid", "4242"}}), "do it", true, false},
        {"click_element", without(enabled, "_resolved_element_ax_role"), "do it", true, false},
        {"click_element_sequence", sequence, "do it", true, true},
        {"click_element_sequence", sequence, "click share then copy", false, false},
        {"click_element_sequence", merged(sequence, {{"_resolved_element_enabled", false}}), "do it", true, false},
        {"click_element_sequence", merged(sequence, {{"_resolved_element_ax_roles", "AXButton"}}), "do it", true,
         false},
        {"click_element_sequence", merged(sequence, {{"_resolved_computer_control_sequence_tokens", QJsonArray{1}}}),
         "do it", true, false},
        {"click_screen_point", point, "click there", true, true},
        {"click_screen_point", point, "click there", false, false},
        {"click_screen_point", merged(point, {{"_resolved_visual_x", 120.5}}), "click there", true, false},
        {"click_screen_point", merged(point, {{"_resolved_computer_control_visual", false}}), "click there", true,
         false},
        {"click_screen_point", without(point, "_resolved_window"), "click there", true, false},
    });
}

TEST(CanvasEffectAuthorization, ScrollingAWindow) {
    const QJsonObject direct = {{"_direct_app_scroll", true}};
    const QJsonObject window = merged(kControl, {{"_resolved_computer_control_window_id", 77}, {"direction", "down"}});
    expectAll({
        // The direct path consults only the direction, which defaults to down.
        {"scroll_screen_elements", direct, "hmm", false, true},
        {"scroll_screen_elements", direct, "hmm", true, true},
        {"scroll_screen_elements", merged(direct, {{"direction", "Top"}}), "hmm", false, true},
        {"scroll_screen_elements", merged(direct, {{"direction", "sideways"}}), "scroll sideways", true, false},
        {"scroll_screen_elements", merged(direct, {{"direction", " up"}}), "scroll up", false, false},
        {"scroll_screen_elements", window, "scroll down", false, true},
        {"scroll_screen_elements", window, "go down", false, false},
        {"scroll_screen_elements", window, "go down", true, true},
        {"scroll_screen_elements", merged(window, {{"direction", "top"}}), "scroll to the top", true, false},
        {"scroll_screen_elements", without(window, "direction"), "scroll", true, false},
        {"scroll_screen_elements", without(window, "_resolved_computer_control_window_id"), "scroll down", true, false},
        {"scroll_screen_elements", merged(window, {{"_direct_app_scroll", false}}), "scroll down", false, true},
    });
}

TEST(CanvasEffectAuthorization, TypingWithoutSemanticAuthority) {
    const QJsonObject editor = {{"text", "hello"}, {"_resolved_typing_app", "TextEdit"}};
    expectAll({
        {"type_text", editor, "type hello in textedit", false, true},
        {"type_text", merged(editor, {{"submit", true}}), "type hello in textedit", false, false},
        {"type_text", merged(editor, {{"submit", true}}), "type hello in textedit and press enter", false, true},
        {"type_text", merged(editor, {{"submit", false}}), "type hello in textedit", false, true},
        {"type_text", merged(editor, {{"submit", "true"}}), "type hello in textedit", false, true},
        {"type_text", editor, "hello in textedit", false, false},
        {"type_text", editor, "type goodbye in textedit", false, false},
        // A window needs only most of its words.
        {"type_text",
         {{"text", "hello"}, {"_resolved_typing_window", "Quarterly Report Draft"}},
         "type hello in the quarterly report",
         false,
         true},
        {"type_text",
         {{"text", "hello"}, {"_resolved_typing_window", "Quarterly Report Draft"}},
         "type hello in the report",
         false,
         false},
        // Without a named target only an explicit pointer at the field will do.
        {"type_text", {{"text", "hello"}}, "type hello", false, false},
        {"type_text", {{"text", "hello"}}, "type hello into this field", false, true},
        {"type_text", {{"text", "hello"}, {"_resolved_typing_app", "TextEdit"}}, "type hello in pages", false, false},
    });
}

TEST(CanvasEffectAuthorization, TypingUnderSemanticAuthority) {
    const QJsonObject bound = {{"_resolved_typing_token", "field-1"},
                               {"_resolved_typing_pid", 311},
                               {"_resolved_typing_app", "TextEdit"},
                               {"_resolved_typing_window", "Untitled"},
                               {"_resolved_typing_role", "AXTextArea"}};
    const QJsonObject earlier =
        merged(bound, {{"text", "the numbers look good"}, {"_resolved_typing_conversation_payload", true}});
    const QStringList recent = {"the numbers look good", "type what I said"};
    expectAll({
        {"type_text", merged(bound, {{"text", "hello"}}), "type hello", true, true},
        {"type_text", merged(bound, {{"text", "hello"}}), "type something nice", true, false},
        {"type_text", earlier, "type what I said", true, true, recent},
        {"type_text", earlier, "type what I said", true, false},
        {"type_text", without(earlier, "_resolved_typing_conversation_payload"), "type what I said", true, false,
         recent},
        // No exact field: only a screen-grounding candidate may go on.
        {"type_text", {{"text", "hello"}}, "type hello", true, false},
        {"type_text", {{"text", "hello"}, {"_screen_grounding_candidate", true}}, "type hello", true, true},
        {"type_text",
         {{"text", "hello"}, {"_screen_grounding_candidate", true}, {"submit", true}},
         "type hello",
         true,
         false},
    });
}

TEST(CanvasEffectAuthorization, DeliveringToANamedApplication) {
    const QJsonObject notes = {{"name", "Notes"}, {"text", "buy milk"}};
    const QJsonObject submitting = merged(notes, {{"submit", true}});
    const QJsonObject placing = merged(notes, {{"submit", false}});
    expectAll({
        {"deliver_app_prompt", notes, "paste buy milk into notes", false, false},
        {"deliver_app_prompt", notes, "paste buy milk into notes", true, false},
        {"deliver_app_prompt", merged(notes, {{"submit", "false"}}), "paste buy milk into notes", true, false},
        {"deliver_app_prompt", placing, "paste buy milk into notes", true, true},
        {"deliver_app_prompt", placing, "paste something into notes", true, false},
        {"deliver_app_prompt", merged(placing, {{"context", "  "}}), "paste buy milk into notes", true, false},
        {"deliver_app_prompt", merged(placing, {{"context", 3}}), "paste buy milk into notes", true, true},
        {"deliver_app_prompt", merged(placing, {{"name", " "}}), "paste buy milk", true, false},
        {"deliver_app_prompt", merged(placing, {{"text", ""}}), "paste into notes", true, false},
        // A placing verb without a submit verb cannot submit.
        {"deliver_app_prompt", submitting, "paste buy milk into the notes app", false, false},
        // Any other delivery verb submits.
        {"deliver_app_prompt", placing, "tell notes buy milk", false, false},
        {"deliver_app_prompt", submitting, "buy milk in notes", false, false},
        {"deliver_app_prompt", submitting, "send buy milk to slack", false, false},
        {"deliver_app_prompt", submitting, "send something to notes", false, false},
        {"deliver_app_prompt", merged(submitting, {{"context", "the grocery list"}}), "send buy milk to notes", false,
         false},
        // The words hold nothing beyond the delivery, its target and its spoken context.
        {"deliver_app_prompt", placing, "paste buy milk into notes", false, true},
        {"deliver_app_prompt", submitting, "paste buy milk into the notes app and send it", false, true},
        {"deliver_app_prompt", submitting, "send buy milk to notes", false, true},
        {"deliver_app_prompt", submitting, "message notes buy milk", false, true},
        {"deliver_app_prompt", merged(submitting, {{"context", "the grocery list"}}),
         "send buy milk to notes in the grocery list", false, true},
        {"deliver_app_prompt", submitting, "send buy milk to notes for the design review", false, false},
        {"deliver_app_prompt", placing, "put buy milk in notes and submit it", false, false},
    });
}

TEST(CanvasEffectAuthorization, ClosingAndDrawing) {
    const QJsonObject label = {{"kind", "text"}, {"text", "needs review"}};
    expectAll({
        {"close_node", {{"reference", "Nova"}}, "close the nova terminal", false, true},
        {"close_node", {{"reference", "Nova"}}, "close it", false, false},
        {"close_node", {{"reference", "Nova"}}, "nova is done", false, false},
        {"close_node", {}, "close it", true, true},
        {"draw_annotation", {{"kind", "Rectangle"}}, "draw a box around it", false, true},
        {"draw_annotation", {{"kind", "rectangle"}}, "highlight it", false, false},
        {"draw_annotation", {{"kind", "rectangle"}}, "highlight it", true, true},
        {"draw_annotation", {{"kind", "arrow"}}, "point at the error", false, true},
        {"draw_annotation", {{"kind", "arrow"}}, "draw a box", false, false},
        {"draw_annotation", {{"kind", "circle"}}, "circle it", true, false},
        {"draw_annotation", {}, "draw a rectangle", true, false},
        {"draw_annotation", label, "add text needs review", false, true},
        {"draw_annotation", label, "label it needs review", false, true},
        {"draw_annotation", label, "label it", false, false},
        {"draw_annotation", label, "needs review", false, false},
        // Semantic authority stands in for the phrase, never for the text.
        {"draw_annotation", label, "needs review", true, true},
        {"draw_annotation", label, "label it", true, false},
        {"clear_drawings", {}, "clear drawings", false, true},
        {"clear_drawings", {}, "clear the drawings", false, false},
        {"clear_drawings", {}, "tidy up", true, true},
        {"fit_canvas", {}, "zoom to fit", false, true},
        {"fit_canvas", {}, "show all terminals", false, true},
        {"fit_canvas", {}, "fit", false, false},
        {"fit_canvas", {}, "tidy up", true, true},
    });
}

TEST(CanvasEffectAuthorization, CanvasLayout) {
    const auto layout = [](const char* mode) { return QJsonObject{{"layout", mode}}; };
    expectAll({
        {"set_canvas_layout", layout("diagonal"), "arrange them diagonally", true, false},
        {"set_canvas_layout", layout("auto_grid"), "arrange them in a grid", false, true},
        {"set_canvas_layout", layout("auto_grid"), "arrange them in a grid, two columns", false, false},
        {"set_canvas_layout", layout("auto_grid"), "in a grid", false, true},
        {"set_canvas_layout", layout("auto_grid"), "make it tidy", false, false},
        {"set_canvas_layout", layout("two_columns"), "put all agents in two columns", false, true},
        {"set_canvas_layout", layout("two_columns"), "two columns", false, false},
        {"set_canvas_layout", layout("two_columns"), "arrange them side by side", false, false},
        {"set_canvas_layout", layout(" Stacked "), "stack them", false, true},
        {"set_canvas_layout", layout("focus_stack"), "arrange focus + stack", false, true},
        {"set_canvas_layout", layout("manual"), "let me arrange", false, true},
        {"set_canvas_layout", layout("side_by_side"), "tile them in a row", false, true},
        {"set_canvas_layout", {}, "make it tidy", true, true},
        {"set_canvas_layout", {}, "arrange them in a grid", false, false},
        {"set_canvas_layout", {{"layout", 3}}, "arrange them", true, true},
        // The density's own word is one of its phrases.
        {"set_canvas_layout", {{"density", "compact"}}, "make it more compact", false, true},
        {"set_canvas_layout", {{"density", "cozy"}}, "make it cozy", false, true},
        {"set_canvas_layout", {{"density", "cozy"}}, "make it tidy", false, false},
        {"set_canvas_layout", {{"density", "compact"}, {"layout", "diagonal"}}, "more compact", false, false},
        {"set_canvas_layout", {{"gap", 24}}, "more spacing between panels", false, true},
        {"set_canvas_layout", {{"gap", "wide"}}, "widen the grid gap", false, true},
        {"set_canvas_layout", {{"gap", 24}}, "spread them", false, false},
    });
}

TEST(CanvasEffectAuthorization, Workspaces) {
    expectAll({
        {"list_workspaces", {}, "what workspaces do I have", false, true},
        {"list_workspaces", {}, "list the workspaces", false, false},
        {"list_workspaces", {}, "anything", true, true},
        {"show_workspaces", {}, "open workspaces", false, true},
        {"show_workspaces", {}, "workspaces", false, false},
        {"create_workspace", {{"name", "Client A"}}, "create a workspace called client a", false, true},
        {"create_workspace", {{"name", "Client A"}}, "new workspace called research", false, false},
        {"create_workspace", {{"name", "Client A"}}, "client a", false, false},
        {"create_workspace", {{"name", "Client A"}}, "client a", true, true},
        {"create_workspace", {{"folder", "~/work/quillmere"}}, "new workspace for quillmere", false, false},
        {"create_workspace", {{"folder", "~/work/quillmere"}}, "new workspace for my quillmere work", false, true},
        {"create_workspace", {{"folder", 7}}, "new workspace", false, false},
        {"create_workspace", {{"name", " "}}, "new workspace", false, false},
        {"create_workspace", {}, "add one", false, true},
        {"switch_workspace", {{"workspace", "Client A"}}, "switch to client a", false, true},
        {"switch_workspace", {{"workspace", "Client A"}}, "switch to research", false, false},
        {"switch_workspace", {{"workspace", "Client A"}}, "client a", false, false},
        {"switch_workspace", {}, "switch to it", false, false},
        {"switch_workspace", {}, "anything", true, true},
    });
}

TEST(CanvasEffectAuthorization, RenamingAndDeletingWorkspaces) {
    const QJsonObject research = {{"name", "Research"}};
    expectAll({
        {"rename_workspace", merged(research, {{"workspace", "Client A"}}), "rename client a to research", false, true},
        {"rename_workspace", merged(research, {{"workspace", "Client A"}}), "rename it to research", false, false},
        {"rename_workspace", research, "rename it to research", false, true},
        {"rename_workspace", research, "rename it", false, false},
        {"rename_workspace", merged(research, {{"workspace", "this"}}), "rename it to research", false, false},
        {"rename_workspace", merged(research, {{"workspace", "this"}}), "rename this workspace to research", false,
         true},
        {"rename_workspace", {}, "whatever", true, true},
        // "this" names the current workspace and must be said as such.
        {"delete_workspace", {{"workspace", "this"}}, "delete this workspace", false, true},
        {"delete_workspace", {{"workspace", " This Workspace "}}, "delete the current workspace", false, true},
        {"delete_workspace", {{"workspace", "active"}}, "delete it", false, false},
        {"delete_workspace", {{"workspace", "Client A"}}, "delete client a", false, true},
        {"delete_workspace", {{"workspace", "Client Alpha"}}, "delete client", false, false},
        {"delete_workspace", {{"workspace", "Client Alpha Beta"}}, "delete client alpha", false, true},
        {"delete_workspace", {{"workspace", "Client A"}}, "client a", false, false},
        {"delete_workspace", {{"workspace", "Client A"}}, "do it", true, true},
    });
}

TEST(CanvasEffectAuthorization, BrowserNavigationAndFields) {
    const QJsonObject query = {{"text", "borrow checker"}, {"field", "query"}, {"_resolved_dom_label", "Query"}};
    expectAll({
        {"browser_navigate", {{"action", "Back"}}, "go back", false, true},
        {"browser_navigate", {{"action", "back"}}, "back", false, false},
        {"browser_navigate", {{"action", "forward"}}, "go back", false, false},
        {"browser_navigate", {{"action", "reload"}}, "refresh the page", false, true},
        {"browser_navigate", {{"action", "forward"}}, "hmm", true, true},
        {"browser_navigate", {{"action", "home"}}, "go home", true, false},
        {"browser_navigate", {}, "go back", true, false},
        {"browser_fill", query, "type borrow checker in the query box", false, true},
        {"browser_fill", query, "search the query box for borrow checker", false, true},
        {"browser_fill", query, "borrow checker in the query box", false, false},
        {"browser_fill", query, "type something in the query box", false, false},
        {"browser_fill", merged(query, {{"field", "email address"}}), "type borrow checker in the query box", false,
         false},
        {"browser_fill", without(query, "field"), "type borrow checker in the query box", false, true},
        // Without a bound label only an explicit pointer at the field will do, and only with no field named.
        {"browser_fill", {{"text", "bob"}}, "type bob into this field", false, true},
        {"browser_fill", {{"text", "bob"}}, "type bob", false, false},
        {"browser_fill", {{"text", "bob"}, {"field", "name"}}, "type bob into this field", false, false},
        {"browser_fill", {{"_resolved_dom_label", "Search"}}, "hmm", true, true},
        {"browser_fill", {{"_resolved_dom_label", " "}}, "hmm", true, false},
        {"browser_click_text", {{"text", "Sign in"}, {"_resolved_dom_label", "Sign in"}}, "click sign in", false, true},
        {"browser_click_text",
         {{"text", "Sign in"}, {"_resolved_dom_label", "Sign in with Google"}},
         "click sign in",
         false,
         false},
        {"browser_click_text", {{"text", "Sign in"}, {"_resolved_dom_label", "Sign in"}}, "sign in", false, false},
        {"browser_click_text", {{"text", "in"}, {"_resolved_dom_label", "in"}}, "click in", false, false},
        {"browser_click_text", {{"_resolved_dom_label", "Sign in"}}, "hmm", true, true},
        {"browser_click_text", {{"text", "Sign in"}}, "click sign in", true, false},
    });
}

TEST(CanvasEffectAuthorization, BrowserMedia) {
    const auto action = [](const char* name) { return QJsonObject{{"action", name}}; };
    expectAll({
        {"browser_media", action("play"), "pause or play the video", false, false},
        {"browser_media", action("play"), "resume the video", false, true},
        {"browser_media", action("pause"), "pause the video", false, true},
        {"browser_media", action("pause"), "play pause", false, false},
        {"browser_media", action("toggle"), "toggle playback", false, true},
        {"browser_media", action("toggle"), "pause the video", false, false},
        {"browser_media", action("mute"), "mute it", false, true},
        {"browser_media", action("mute"), "unmute it", false, false},
        {"browser_media", action("Unmute"), "unmute it", false, true},
        {"browser_media", action("restart"), "play it from the start", false, true},
        {"browser_media", action("restart"), "play it", false, false},
        {"browser_media", action("stop"), "stop", true, false},
        {"browser_media", action("Play"), "hmm", true, true},
        {"browser_media", {}, "play", false, false},
    });
}

}  // namespace qm::IntentAuthority::canvasEffectTest
