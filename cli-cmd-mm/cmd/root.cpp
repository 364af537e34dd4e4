#include "cli-cmd-mm/cmd/root.h"

#include <cctype>
#include <cstring>
#include <ostream>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-cmd-mm/cmd/settings.h"
#include "cli-common/config/config.h"
#include "cli-common/utils/utils.h"

namespace tavrik::mm {

namespace {

// The tree has no settings of its own to load; the hook exists so that the
// tree takes its place in the start-up hook order.
void initConfig() {}

}  // namespace

cmdline::Command& RootCmd(const std::shared_ptr<const platform::Context>& ctx) {
    static cmdline::Command* root = [&] {
        static cmdline::Command cmd;
        cmd.use = "matchmaking";
        cmd.shortDesc = "Manipulate Matchmaking Config and Functions";
        cmd.longDesc = "List and Manipulate Matchmaking Service and Match Function configurations.";
        addConfigCmd(cmd, ctx);
        addFunctionCmd(cmd, ctx);
        addLogsCmd(cmd, ctx);
        cmdline::OnInitialize(initConfig);
        return &cmd;
    }();
    return *root;
}

Result<std::shared_ptr<MatchmakingClient>> getMatchmakingClient(const PlatformContext& ctx) {
    config::UserConfig* cfg = config::Config();
    // Config() yields nothing only after a critical failure that has already
    // been raised to main; never hand a null record to the client.
    if (cfg == nullptr) return Error("no user configuration available");
    auto client = NewMatchmakingClient(ctx, *cfg);
    if (!client) return client;
    // Building the client sends nothing: settings are still checked in time.
    if (Error e = checkDeploymentSettings()) return e;
    return client;
}

void printBody(std::ostream& out, const std::string& body) {
    auto pretty = utils::PrettyJSON(body);
    out << (pretty.ok() ? pretty.value() : body) << '\n';
}

Error systemReason(int err) {
    return Error(utils::ErrnoText(err));
}

}  // namespace tavrik::mm
