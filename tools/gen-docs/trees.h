#pragma once
// The program's real command trees, described for the generators.

#include "tools/gen-docs/model.h"

namespace gendocs {

// Builds the program's trees without running the program: no configuration
// file is read or written and no network is touched.
CommandDoc ProgramTree();

}  // namespace gendocs
