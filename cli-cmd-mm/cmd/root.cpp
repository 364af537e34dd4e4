#include "cli-cmd-mm/cmd/root.h"

#include <ostream>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-common/json/pretty.h"

namespace tavrik::mm {

std::unique_ptr<cmdline::Command> NewRootCmd(Deps deps) {
    auto root = cmdline::NewCommand({
        .use = "matchmaking",
        .shortDesc = "Manipulate Matchmaking Config and Functions",
        .longDesc = "List and Manipulate Matchmaking Service and Match Function configurations.",
    });
    root->AddCommand(newConfigCmd(deps));
    root->AddCommand(newFunctionCmd(deps));
    root->AddCommand(newLogsCmd(deps));
    return root;
}

namespace {

Result<std::shared_ptr<MatchmakingClient>> getMatchmakingClient(const Deps& deps) {
    config::UserConfig* cfg = deps.store->Get();
    // The store yields nothing only after a critical failure that has already
    // been raised to main; never hand a null record to the client.
    if (cfg == nullptr) return Error("no user configuration available");
    auto client = NewMatchmakingClient(deps.platform, *deps.settings, *cfg, deps.store.get());
    if (!client) return client;
    // Building the client sends nothing: settings are still checked in time.
    if (Error e = settings::CheckServiceSettings(*deps.settings)) return e;
    return client;
}

}  // namespace

Result<std::shared_ptr<MatchmakingClient>> newClient(const Context& ctx) {
    auto client = getMatchmakingClient(ctx.deps);
    if (!client) return wrap("creating matchmaking client", client.error());
    return client;
}

void printBody(std::ostream& out, const std::string& body) {
    // Checked before anything is written: a body that is not JSON goes out
    // as received.
    if (json::WritePrettyJSON(body, out)) out << body;
    out << '\n';
}

}  // namespace tavrik::mm
