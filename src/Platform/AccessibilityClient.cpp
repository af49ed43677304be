#include "Platform/AccessibilityClient.h"

namespace qm {

AccessibilityClient::~AccessibilityClient() = default;

}  // namespace qm
