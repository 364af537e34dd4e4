// The `function` group: list, show, upload and delete match functions.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <ostream>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-common/fs/open_file.h"
#include "cli-common/platform/mime.h"
#include "cli-common/text/errno_text.h"

namespace tavrik::mm {

namespace {

// Largest archive accepted: 50 * oneMiB = 52,428,800 bytes; an archive of exactly that size still
// passes the check in uploadFunc.
constexpr std::int64_t maxUploadSizeMiB = 50;
constexpr std::int64_t oneMiB = 1 << 20;

struct UploadOptions {
    std::string implementation;
};

// Turns an errno value into its text and prefixes `context`, as in "getting file size of f.zip:
// <reason>".
Error systemError(const std::string& context, int err) {
    return wrap(context, Error(text::ErrnoText(err)));
}

// filepath.Ext: from the last dot of the last path element, or empty.
std::string_view extension(std::string_view path) {
    // Walks back from the end and stops at the first '/', so a dot in a directory name is not
    // used. For example, "dir.v2/archive" gives "", "a.tar.zip" gives ".zip" and "x/.zip" gives
    // ".zip".
    for (size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        if (c == '/') break;
        if (c == '.') return path.substr(i - 1);
    }
    return {};
}

// Lowers only A-Z, so ".ZIP" and ".Zip" both match ".zip", while bytes outside ASCII must be equal
// as they are.
bool equalFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Error deleteFunc(const NoOptions&, Context& ctx) {
    // The exactArgs of 1 in this command's spec guarantees that args[0] exists.
    const std::string& name = ctx.args[0];
    // The name is checked before a client is created, so a blank name fails without reading any
    // configuration.
    if (Error err = validateName(name)) return wrap("validating function name", err);
    auto client = newClient(ctx);
    if (!client) return client.error();
    if (Error err = (*client)->DeleteFunction(name)) return wrap("deleting function", err);
    ctx.out << "Function '" << name << "' has been deleted successfully\n";
    return {};
}

Error getFunc(const NoOptions&, Context& ctx) {
    const std::string& name = ctx.args[0];
    if (Error err = validateName(name)) return wrap("validating function name", err);
    auto client = newClient(ctx);
    if (!client) return client.error();
    auto body = (*client)->GetFunction(name);
    if (!body) return wrap("getting function information", body.error());
    printBody(ctx.out, *body);
    return {};
}

Error listFuncs(const NoOptions&, Context& ctx) {
    auto client = newClient(ctx);
    if (!client) return client.error();
    auto body = (*client)->ListFunctions();
    if (!body) return wrap("listing functions", body.error());
    printBody(ctx.out, *body);
    return {};
}

// The steps run in this order: check the name, create the client, check the extension, open the
// file, check its size, sniff its type, rewind, then upload. The first failure ends the command,
// and later checks never run.
Error uploadFunc(const UploadOptions& options, Context& ctx) {
    const std::string& name = ctx.args[0];
    // exactArgs is 2 for upload, so both args[0] and args[1] exist.
    const std::string& path = ctx.args[1];
    if (Error err = validateName(name)) return wrap("validating function name", err);
    // Configuration problems are reported ahead of any archive problem.
    auto client = newClient(ctx);
    if (!client) return client.error();

    // This is only a check on the name, made before any attempt to open the file.
    if (!equalFoldASCII(extension(path), ".zip"))
        return Error("function archive must have a ZIP extension");

    auto opened = fs::OpenForReading(path);
    if (!opened) return wrap("opening " + path + " for reading", opened.error().Unwrap());
    fs::File file = std::move(*opened);

    // fstat is called on the handle that is already open, so the size checked is that of the same
    // file that gets uploaded.
    struct stat st {};
    if (::fstat(fileno(file.get()), &st) != 0)
        return systemError("getting file size of " + path, errno);
    if (st.st_size > maxUploadSizeMiB * oneMiB)
        return Error("function archive " + path + " cannot be greater than " +
                     std::to_string(maxUploadSizeMiB) + "MiB");

    // The type is sniffed from the file's contents, so a file named .zip that holds other data is
    // refused here.
    auto contentType = platform::GetFileContentType(file.get());
    if (!contentType) return wrap("getting file content type", contentType.error());
    if (*contentType != "application/zip")
        return Error(path + " does not appear to be a ZIP archive");

    // Sniffing reads at an offset, but the upload must start at byte 0 however
    // the file was positioned.
    std::fseek(file.get(), 0, SEEK_SET);

    auto body = (*client)->UploadFunction(name, options.implementation, file.get(), path);
    if (!body) return wrap("uploading function", body.error());
    printBody(ctx.out, *body);
    return {};
}

}  // namespace

// White space is trimmed before the check, so "  f1  " is accepted and "   " is refused. The name
// that is stored and used keeps its padding.
Error validateName(const std::string& name) {
    std::string_view trimmed = trimSpace(name);
    // `trimmed` is empty on this path, so the message always ends in ": ".
    if (trimmed.empty()) return Error("empty function name provided: " + std::string(trimmed));
    return {};
}

// The group, with its alias "func", holds four subcommands. Each is built through newCommand, so
// usage text is hidden once an action has started.
std::unique_ptr<cmdline::Command> newFunctionCmd(const Deps& deps) {
    auto function = cmdline::NewCommand({
        .use = "function",
        .aliases = {"func"},
        .shortDesc = "Manage match functions",
        .longDesc = "Create and manage match functions.",
        .example = "function [delete | get | list | upload] [params]",
    });

    function->AddCommand(newCommand<NoOptions>(
        {
            .use = "delete <funcname>",
            .aliases = {"del"},
            .shortDesc = "Delete deployed match function",
            .longDesc = "Delete stored match function and its corresponding deployment",
            .example = "delete myfunc",
            .exactArgs = 1,
        },
        deps, nullptr, deleteFunc));
    function->AddCommand(newCommand<NoOptions>(
        {
            .use = "get <funcname>",
            .shortDesc = "Get deployed match function",
            .longDesc = "Get information on deployed match function with given name",
            .example = "get myfunc",
            .exactArgs = 1,
        },
        deps, nullptr, getFunc));
    function->AddCommand(newCommand<NoOptions>(
        {
            .use = "list",
            .shortDesc = "List all deployed match functions",
            .longDesc = "List information on all deployed match functions",
            .example = "list",
            .exactArgs = 0,
        },
        deps, nullptr, listFuncs));
    // Only upload has flags of its own: the bind lambda registers them on UploadOptions before
    // uploadFunc runs.
    function->AddCommand(newCommand<UploadOptions>(
        {
            .use = "upload <funcname> <funcfile.zip>",
            .aliases = {"create", "deploy"},
            .shortDesc = "Upload match function",
            .longDesc = "Upload and deploy or update match function",
            .example = "upload myfunc myfuncfile.zip",
            .exactArgs = 2,
        },
        deps,
        [](cmdline::FlagSet& flags, UploadOptions& o) {
            // The flag is written --implementation or -i and defaults to "". Its value is passed
            // unchanged to UploadFunction.
            flags.String(&o.implementation, "implementation", "i", "",
                         "name of the specific C# implementation for the match function");
        },
        uploadFunc));

    return function;
}

}  // namespace tavrik::mm
