#pragma once

namespace qm {

// How a card drag ended, as the card view needs it to reset its drag offset.
enum class CanvasDragCompletion {
    moved,       // dropped as a free move, or nothing to do
    swapped,     // swapped with another card
    snappedBack  // refused: the card keeps its place and a hint explains why
};

}  // namespace qm
