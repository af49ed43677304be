#pragma once

namespace qm {
class VtScreen;
}

// A shell that cannot announce its line's edits (bash) is taken to hold a draft from the
// first key after its prompt; the screen says when that line is empty again.
namespace qm::ShellDraftPolicy {

// Where the cursor stood when the first key after the prompt was sent: where input begins.
struct Anchor {
    int row = 0;
    int column = 0;
};

Anchor anchorAt(const VtScreen& screen);
// The cursor is back where input began and nothing stands after it on the screen: what was
// typed has been taken back.
bool lineIsEmptyAgain(const VtScreen& screen, Anchor anchor);

}  // namespace qm::ShellDraftPolicy
