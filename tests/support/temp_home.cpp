/*
 * A temporary home named tavrik-home whose .tavrik file is written, owner-only by default, and
 * read through TempDir.
 */
#include "tests/support/temp_home.h"

namespace tavrik::testing {

TempHome::TempHome() : TempDir("tavrik-home") {}

void TempHome::writeConfig(const std::string& yaml, unsigned mode) const {
    writeFile(".tavrik", yaml, mode);
}

std::optional<std::string> TempHome::readConfig() const {
    return readFile(".tavrik");
}

}  // namespace tavrik::testing
