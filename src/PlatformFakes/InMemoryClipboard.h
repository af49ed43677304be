#pragma once

#include "Platform/Clipboard.h"

namespace qm {

// A clipboard in memory; `refuseWrites` makes it drop what it is given, as a
// clipboard that does not keep the text.
class InMemoryClipboard final : public Clipboard {
public:
    ClipboardContents read() override { return contents; }
    bool setText(const QString& text) override {
        contents = {};
        if (!refuseWrites) contents.text = text;
        return true;
    }

    ClipboardContents contents;
    bool refuseWrites = false;
};

}  // namespace qm
