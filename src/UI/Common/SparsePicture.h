#pragma once

#include <QRectF>

namespace qm {

// An item whose picture covers little of its bounds (drawings over the whole canvas, say)
// tells where it draws, so that what is drawn over a still picture is not taken as covered
// by the whole of it.
class SparsePicture {
public:
    virtual ~SparsePicture() = default;
    // Whether it may draw anything within `area`, in its own coordinates.
    virtual bool drawsWithin(const QRectF& area) const = 0;

protected:
    SparsePicture() = default;
    SparsePicture(const SparsePicture&) = default;
    SparsePicture& operator=(const SparsePicture&) = default;
};

}  // namespace qm
