#include "Platform/ImageCodec.h"

namespace qm {

ImageCodec::~ImageCodec() = default;

}  // namespace qm
