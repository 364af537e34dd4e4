#pragma once
// Whether an affine point lies on one of the NIST prime curves.  CNG checks
// points only when a key is imported, and not on every system, so the check
// is made here with the curve's equation.

#include <string_view>

#include "cli-common/platform/crypto.h"

namespace tavrik::platform::windows {

// (x, y) are big-endian, each the curve's size in bytes; false for any
// other size, or a coordinate not below the field's prime.
bool IsOnCurve(Curve curve, std::string_view x, std::string_view y);

}  // namespace tavrik::platform::windows
