// The `function` group: list, show, upload and delete match functions.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <ostream>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-common/platform/mime.h"

namespace tavrik::mm {

std::string functionImplementation;

namespace {

Error systemError(const std::string& context, int err) {
    return wrap(context, systemReason(err));
}

// filepath.Ext: from the last dot of the last path element, or empty.
std::string_view extension(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        if (c == '/') break;
        if (c == '.') return path.substr(i - 1);
    }
    return {};
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Error deleteFuncImpl(const PlatformContext& ctx, std::ostream& out,
                     const std::vector<std::string>& words) {
    const std::string& name = words[0];
    if (Error err = validateName(name)) return wrap("validating function name", err);
    auto client = getMatchmakingClient(ctx);
    if (!client) return wrap("creating matchmaking client", client.error());
    if (Error err = (*client)->DeleteFunction(name)) return wrap("deleting function", err);
    out << "Function '" << name << "' has been deleted successfully\n";
    return {};
}

Error getFuncImpl(const PlatformContext& ctx, std::ostream& out,
                  const std::vector<std::string>& words) {
    const std::string& name = words[0];
    if (Error err = validateName(name)) return wrap("validating function name", err);
    auto client = getMatchmakingClient(ctx);
    if (!client) return wrap("creating matchmaking client", client.error());
    auto body = (*client)->GetFunction(name);
    if (!body) return wrap("getting function information", body.error());
    printBody(out, *body);
    return {};
}

Error listFuncImpl(const PlatformContext& ctx, std::ostream& out, const std::vector<std::string>&) {
    auto client = getMatchmakingClient(ctx);
    if (!client) return wrap("creating matchmaking client", client.error());
    auto body = (*client)->ListFunctions();
    if (!body) return wrap("listing functions", body.error());
    printBody(out, *body);
    return {};
}

// Marks the command against usage output, then runs the body.
cmdline::Action action(const PlatformContext& ctx,
                       Error (*body)(const PlatformContext&, std::ostream&,
                                     const std::vector<std::string>&)) {
    return [ctx, body](cmdline::Command& cmd, const std::vector<std::string>& words) {
        cmd.silenceUsage = true;
        return body(ctx, cmd.OutOrStdout(), words);
    };
}

std::unique_ptr<cmdline::Command> newFuncCommand(std::string use, std::vector<std::string> aliases,
                                                 int args, std::string shortDesc,
                                                 std::string longDesc, std::string example,
                                                 cmdline::Action run) {
    auto c = std::make_unique<cmdline::Command>();
    c->use = std::move(use);
    c->aliases = std::move(aliases);
    c->exactArgs = args;
    c->shortDesc = std::move(shortDesc);
    c->longDesc = std::move(longDesc);
    c->example = std::move(example);
    c->run = std::move(run);
    return c;
}

}  // namespace

Error validateName(const std::string& name) {
    std::string_view trimmed = trimSpace(name);
    if (trimmed.empty()) return Error("empty function name provided: " + std::string(trimmed));
    return {};
}

Error uploadFuncImpl(const PlatformContext& ctx, std::ostream& out,
                     const std::vector<std::string>& words) {
    const std::string& name = words[0];
    const std::string& path = words[1];
    if (Error err = validateName(name)) return wrap("validating function name", err);
    // Configuration problems are reported ahead of any archive problem.
    auto client = getMatchmakingClient(ctx);
    if (!client) return wrap("creating matchmaking client", client.error());

    if (!equalFoldASCII(extension(path), ".zip"))
        return Error("function archive must have a ZIP extension");

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return systemError("opening " + path + " for reading", errno);

    struct stat st {};
    if (::fstat(fileno(file.get()), &st) != 0)
        return systemError("getting file size of " + path, errno);
    if (st.st_size > maxUploadSizeMiB * oneMiB)
        return Error("function archive " + path + " cannot be greater than " +
                     std::to_string(maxUploadSizeMiB) + "MiB");

    auto contentType = platform::GetFileContentType(file.get());
    if (!contentType) return wrap("getting file content type", contentType.error());
    if (*contentType != "application/zip")
        return Error(path + " does not appear to be a ZIP archive");

    // Sniffing reads at an offset, but the upload must start at byte 0 however
    // the file was positioned.
    std::fseek(file.get(), 0, SEEK_SET);

    auto body = (*client)->UploadFunction(name, functionImplementation, file.get(), path);
    if (!body) return wrap("uploading function", body.error());
    printBody(out, *body);
    return {};
}

void addFunctionCmd(cmdline::Command& root, const PlatformContext& ctx) {
    auto function = std::make_unique<cmdline::Command>();
    function->use = "function";
    function->aliases = {"func"};
    function->shortDesc = "Manage match functions";
    function->longDesc = "Create and manage match functions.";
    function->example = "function [delete | get | list | upload] [params]";

    function->AddCommand(
        newFuncCommand("delete <funcname>", {"del"}, 1, "Delete deployed match function",
                       "Delete stored match function and its corresponding deployment",
                       "delete myfunc", action(ctx, deleteFuncImpl)));
    function->AddCommand(
        newFuncCommand("get <funcname>", {}, 1, "Get deployed match function",
                       "Get information on deployed match function with given name", "get myfunc",
                       action(ctx, getFuncImpl)));
    function->AddCommand(newFuncCommand("list", {}, 0, "List all deployed match functions",
                                        "List information on all deployed match functions", "list",
                                        action(ctx, listFuncImpl)));
    auto& upload = function->AddCommand(
        newFuncCommand("upload <funcname> <funcfile.zip>", {"create", "deploy"}, 2,
                       "Upload match function", "Upload and deploy or update match function",
                       "upload myfunc myfuncfile.zip", action(ctx, uploadFuncImpl)));
    upload.Flags().String(&functionImplementation, "implementation", "i", "",
                          "name of the specific C# implementation for the match function");

    root.AddCommand(std::move(function));
}

}  // namespace tavrik::mm
