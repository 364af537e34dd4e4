// tavrik-sandbox: a local stand-in for the identity and matchmaking services.

#include "sandbox/cli/commands.h"

int main(int argc, char** argv) {
    return tavrik::sandbox::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
}
