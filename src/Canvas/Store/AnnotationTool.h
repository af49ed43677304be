#pragma once

namespace qm {

// The annotation tool in use; `move` draws nothing and lets cards be moved.
enum class AnnotationTool { move, rectangle, arrow, freehand, text };

}  // namespace qm
