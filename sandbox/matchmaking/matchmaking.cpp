/*
 * Serves the matchmaking REST API. Handle takes paths under /<project>/matchmaking/api/v1, checks
 * UTF-8 and the bearer token, and routes to the config, function and log handlers, which turn
 * store results into JSON and store errors into 500s. Uploads go another way: StartUpload runs the
 * same checks on the request head and returns a FunctionUpload, which the caller feeds with
 * BeginPart and Data and ends with Finish or Cancel. The upload hashes and size-checks bytes as
 * they arrive and writes them to a store upload in chunks. Only Finish commits them as the
 * function; any other end abandons them.
 */
#include "sandbox/matchmaking/matchmaking.h"

#include <openssl/evp.h>
#include <strings.h>

#include <ctime>
#include <map>

namespace tavrik::sandbox::matchmaking {

namespace {

// Buffered file bytes go to the store once they reach this size; a smaller file is written in one
// chunk by Finish.
constexpr std::size_t kChunkBytes = 1024 * 1024;
// The four bytes that open a ZIP local file header; the length is given so the string holds
// exactly these bytes.
const std::string kZipSignature("PK\x03\x04", 4);

http::Response notFound(const std::string& what) {
    return http::Response::Error(404, "not_found", what + " does not exist");
}

http::Response storeFailure(const Error& e) {
    return http::Response::Error(500, "server_error", e.message());
}

http::Response wrongMethod(const std::string& allowed) {
    http::Response r = http::Response::Error(405, "method_not_allowed", "use " + allowed);
    r.headers.emplace_back("Allow", allowed);
    return r;
}

// Reads a whole document without building it, noting the kind of its top
// value: memory stays small whatever the size of the document.
class KindProbe : public nlohmann::json_sax<nlohmann::json> {
public:
    // Only the first value event sets this, and that event is the top value because parsing goes
    // from the outside in. "object" has no article so that configProblem can compare it.
    const char* kind = nullptr;  // "an array", ...; "object" for an object
    std::optional<std::size_t> errorAt;

    bool null() override { return see("null"); }
    bool boolean(bool) override { return see("a boolean"); }
    bool number_integer(number_integer_t) override { return see("a number"); }
    bool number_unsigned(number_unsigned_t) override { return see("a number"); }
    bool number_float(number_float_t, const string_t&) override { return see("a number"); }
    bool string(string_t&) override { return see("a string"); }
    bool binary(binary_t&) override { return see("binary data"); }
    bool start_object(std::size_t) override { return see("object"); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return see("an array"); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        errorAt = position;
        return false;
    }

private:
    bool see(const char* k) {
        if (kind == nullptr) kind = k;
        return true;
    }
};

// Why a configuration document is refused, or nothing when it is a JSON object.
std::optional<std::string> configProblem(const std::string& document) {
    KindProbe probe;
    nlohmann::json::sax_parse(document, &probe);
    // A parse error wins over the kind: for "{} {}" the kind is already "object" when the trailing
    // value is reported at byte 4.
    if (probe.errorAt)
        return "the configuration is not valid JSON (error at byte " +
               std::to_string(*probe.errorAt) + ")";
    if (probe.kind == nullptr || std::string(probe.kind) == "object") return std::nullopt;
    return std::string("the configuration must be a JSON object, not ") + probe.kind;
}

nlohmann::json functionJson(const store::FunctionRecord& f) {
    return {{"name", f.name},
            {"implementation", f.implementation},
            {"contentType", f.contentType},
            {"fileName", f.fileName},
            {"size", f.size},
            {"sha256", f.sha256},
            {"uploadedAt", FormatTime(f.uploadedMillis)}};
}

struct ApiPath {
    std::string project;
    std::string rest;  // after /api/v1, e.g. "/Configs/cfg1"
};

// Splits "/p1/matchmaking/api/v1/Configs/x" into project "p1" and rest "/Configs/x", and
// "/p1/matchmaking/api/v1" into "p1" with an empty rest. An empty project ("//matchmaking/...")
// gives nothing, as does text glued to v1 ("/p1/matchmaking/api/v1x") or any other path.
std::optional<ApiPath> splitApiPath(const std::string& path) {
    static const std::string middle = "/matchmaking/api/v1";
    if (path.size() < 2 || path[0] != '/') return std::nullopt;
    const std::size_t slash = path.find('/', 1);
    if (slash == std::string::npos || slash == 1) return std::nullopt;
    if (path.compare(slash, middle.size(), middle) != 0) return std::nullopt;
    const std::size_t rest = slash + middle.size();
    if (rest < path.size() && path[rest] != '/') return std::nullopt;
    return ApiPath{path.substr(1, slash - 1), path.substr(rest)};
}

http::Response notUTF8(const std::string& what) {
    return http::Response::Error(400, "invalid_request", what + " is not valid UTF-8");
}

// Takes only one segment after /functions/: "/functions/fn" gives "fn", while "/functions/" and
// "/functions/fn/log" give nothing.
std::optional<std::string> functionName(const std::string& rest) {
    static const std::string prefix = "/functions/";
    if (rest.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string name = rest.substr(prefix.size());
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    return name;
}

}  // namespace

// Gives whole seconds in UTC: the milliseconds are dropped, so 1500 and 1999 give the same text.
std::string FormatTime(std::int64_t millis) {
    std::time_t t = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Nothing means the request may go on; otherwise the answer is a 401 with a WWW-Authenticate
// header and the reason. A token with no project claim is accepted for every project. A token with
// a claim is accepted only when the claim is the same string as the project in the path.
std::optional<http::Response> MatchmakingService::authorize(const http::Request& req,
                                                            const std::string& project) const {
    const std::string auth = req.header("Authorization");
    // The scheme's name is case-insensitive; one or more blanks follow it.
    const std::size_t token = auth.find_first_not_of(' ', 6);
    std::string why;
    // Position 6 is the blank after the six-letter scheme name, so for "BEARER  abc" the token
    // starts at 8. For "Bearer " no token is found, and the request counts as having none.
    if (auth.size() < 7 || strncasecmp(auth.c_str(), "bearer ", 7) != 0 ||
        token == std::string::npos) {
        why = "missing bearer token";
    } else {
        auto claims = signer_.Verify(auth.substr(token), nowMillis() / 1000);
        if (!claims) {
            why = claims.error().message();
        } else {
            // Tokens from `tavrik-sandbox token` hold the one project they are for.
            auto scope = claims->find("project");
            if (scope == claims->end()) return std::nullopt;
            if (scope->is_string() && scope->get<std::string>() == project) return std::nullopt;
            why = "token is not for project " + project;
        }
    }
    http::Response r = http::Response::Error(401, "unauthorized", why);
    r.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return r;
}

// The order matters. Other paths get nothing before any check. Then the path's UTF-8 and the token
// are checked before routing, so a client needs a good token even to learn that an endpoint is a
// 404.
std::optional<http::Response> MatchmakingService::Handle(const http::Request& req) {
    auto api = splitApiPath(req.path);
    if (!api) return std::nullopt;
    if (!http::IsUTF8(req.path)) return notUTF8("the path");
    if (auto refused = authorize(req, api->project)) return refused;
    const std::string& rest = api->rest;
    if (rest == "/Configs" || rest == "/Configs/") return configs(req, api->project, std::nullopt);
    if (rest.compare(0, 9, "/Configs/") == 0) return configs(req, api->project, rest.substr(9));
    if (rest == "/functions" || rest == "/functions/")
        return functions(req, api->project, std::nullopt);
    static const std::string logSuffix = "/log";
    // The /log form is tried before the plain name. "/functions/fn/log" strips to "/functions/fn"
    // and reads fn's logs. "/functions/log" strips to "/functions", which is no function name, so
    // it falls through and names the function "log".
    if (rest.size() > logSuffix.size() &&
        rest.compare(rest.size() - logSuffix.size(), logSuffix.size(), logSuffix) == 0)
        if (auto name = functionName(rest.substr(0, rest.size() - logSuffix.size())))
            return logs(req, api->project, *name);
    if (auto name = functionName(rest)) return functions(req, api->project, name);
    return http::Response::Error(404, "not_found", "no such endpoint: " + req.path);
}

http::Response MatchmakingService::configs(const http::Request& req, const std::string& project,
                                           const std::optional<std::string>& name) {
    if (!name) {
        if (req.method != "GET") return wrongMethod("GET");
        auto list = store_.ListConfigs(project);
        if (!list) return storeFailure(list.error());
        nlohmann::json out = nlohmann::json::array();
        for (const auto& c : *list)
            out.push_back({{"name", c.name}, {"updatedAt", FormatTime(c.updatedMillis)}});
        return http::Response::Json(200, out);
    }
    const std::string what = "config '" + *name + "'";
    if (req.method == "GET") {
        auto doc = store_.GetConfig(project, *name);
        if (!doc) return storeFailure(doc.error());
        if (!*doc) return notFound(what);
        return {200, "application/json", **doc, {}};
    }
    if (req.method == "PUT") {
        if (auto problem = configProblem(req.body))
            return http::Response::Error(400, "invalid_config", *problem);
        auto created = store_.PutConfig(project, *name, req.body, nowMillis());
        if (!created) return storeFailure(created.error());
        // PutConfig reports whether the name was new: 201 for a new config, 200 for a replaced
        // one.
        return http::Response::Json(*created ? 201 : 200, {{"name", *name}});
    }
    if (req.method == "DELETE") {
        auto existed = store_.DeleteConfig(project, *name);
        if (!existed) return storeFailure(existed.error());
        if (!*existed) return notFound(what);
        return http::Response::Empty(204);
    }
    return wrongMethod("GET, PUT, DELETE");
}

http::Response MatchmakingService::functions(const http::Request& req, const std::string& project,
                                             const std::optional<std::string>& name) {
    if (!name) {
        if (req.method != "GET") return wrongMethod("GET");
        auto list = store_.ListFunctions(project);
        if (!list) return storeFailure(list.error());
        nlohmann::json out = nlohmann::json::array();
        for (const auto& f : *list) out.push_back(functionJson(f));
        return http::Response::Json(200, out);
    }
    const std::string what = "function '" + *name + "'";
    if (req.method == "GET") {
        auto f = store_.GetFunction(project, *name);
        if (!f) return storeFailure(f.error());
        if (!*f) return notFound(what);
        return http::Response::Json(200, functionJson(**f));
    }
    if (req.method == "DELETE") {
        auto existed = store_.DeleteFunction(project, *name);
        if (!existed) return storeFailure(existed.error());
        if (!*existed) return notFound(what);
        return http::Response::Empty(204);
    }
    if (req.method == "PUT")  // reached only when the body was read whole
        return http::Response::Error(400, "invalid_upload",
                                     "expected a multipart/form-data body with a part named file");
    return wrongMethod("GET, PUT, DELETE");
}

http::Response MatchmakingService::logs(const http::Request& req, const std::string& project,
                                        const std::string& name) {
    if (req.method != "GET") return wrongMethod("GET");
    std::optional<std::int64_t> since;
    if (req.hasParam("seconds")) {
        const std::string s = req.param("seconds");
        // Allowing at most 12 digits keeps stoll from throwing and keeps the product below within
        // 64 bits, since 999999999999 * 1000 is about 1e15. A sign or a blank is refused.
        if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos)
            return http::Response::Error(400, "invalid_request",
                                         "seconds must be a positive whole number");
        // With seconds=60, since is the time one minute ago; without the parameter it stays empty.
        since = nowMillis() - std::stoll(s) * 1000;
    }
    auto known = store_.FunctionKnown(project, name);
    if (!known) return storeFailure(known.error());
    if (!*known) return notFound("function '" + name + "'");
    auto lines = store_.LogLines(project, name, since);
    if (!lines) return storeFailure(lines.error());
    std::map<std::string, std::string> byInstance;
    // std::map orders the instances by name. Each instance's lines keep the store's order, and
    // each line ends in a newline.
    for (const auto& l : *lines) byInstance[l.instance] += l.text + "\n";
    nlohmann::json logs = nlohmann::json::object();
    for (auto& [instance, text] : byInstance) logs[instance] = std::move(text);
    return http::Response::Json(200, {{"logs", logs}});
}

// ---- uploads ----

bool MatchmakingService::IsUpload(const http::Request& req) {
    if (req.method != "PUT") return false;
    auto api = splitApiPath(req.path);
    return api && functionName(api->rest).has_value();
}

// Expects a head for which IsUpload is true, because the split path and the function name are used
// without a check. The checks run in the order path, token, implementation, content type, and
// refusal is set only when nullptr is returned.
std::unique_ptr<FunctionUpload> MatchmakingService::StartUpload(const http::Request& head,
                                                                http::Response& refusal) {
    auto api = splitApiPath(head.path);
    if (!http::IsUTF8(head.path)) {
        refusal = notUTF8("the path");
        return nullptr;
    }
    if (auto refused = authorize(head, api->project)) {
        refusal = *refused;
        return nullptr;
    }
    if (!http::IsUTF8(head.param("implementation"))) {
        refusal = notUTF8("implementation");
        return nullptr;
    }
    if (head.header("Content-Type").rfind("multipart/form-data", 0) != 0) {
        refusal = http::Response::Error(
            400, "invalid_upload", "expected a multipart/form-data body with a part named file");
        return nullptr;
    }
    store::FunctionRecord record;
    record.project = api->project;
    record.name = *functionName(api->rest);
    record.implementation = head.param("implementation");
    return std::unique_ptr<FunctionUpload>(new FunctionUpload(*this, std::move(record)));
}

FunctionUpload::FunctionUpload(MatchmakingService& service, store::FunctionRecord record)
    : service_(service), record_(std::move(record)) {
    sha_ = EVP_MD_CTX_new();
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(sha_), EVP_sha256(), nullptr);
}

// Frees the digest and abandons any store upload that Finish did not commit, so dropping an upload
// at any stage keeps nothing.
FunctionUpload::~FunctionUpload() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(sha_));
    if (upload_ != 0) (void)service_.store_.AbandonUpload(upload_);  // cut off half-way
}

// Keeps only the first failure, so later errors and Cancel do not replace the reason already
// found. Always returns false, which lets Data and flush return it directly.
bool FunctionUpload::fail(http::Response r) {
    if (!failure_) failure_ = std::move(r);
    if (upload_ != 0) (void)service_.store_.AbandonUpload(upload_);
    upload_ = 0;
    return false;
}

void FunctionUpload::BeginPart(const std::string& name, const std::string& fileName,
                               const std::string& contentType) {
    // Cleared for every part, so Data skips the bytes of parts not named file.
    inFile_ = false;
    if (failure_ || name != "file") return;
    if (sawFile_) {
        fail(http::Response::Error(400, "invalid_upload", "more than one part named file"));
        return;
    }
    if (contentType != "application/zip") {
        fail(http::Response::Error(
            400, "invalid_upload",
            "the file part must be application/zip, not '" + contentType + "'"));
        return;
    }
    if (!http::IsUTF8(fileName)) {
        fail(http::Response::Error(400, "invalid_upload", "the file name is not valid UTF-8"));
        return;
    }
    inFile_ = sawFile_ = true;
    record_.fileName = fileName;
    record_.contentType = contentType;
}

bool FunctionUpload::Data(const char* data, std::size_t size) {
    if (failure_) return false;
    if (!inFile_) return true;
    // Checked before any byte is kept. With a 64-byte limit, a 65-byte file fails with 413 when
    // the piece that crosses 64 arrives, while a file of exactly 64 bytes passes.
    if (record_.size + static_cast<std::int64_t>(size) > service_.maxArchive_)
        return fail(http::Response::Error(413, "too_large", "the archive is larger than 50 MiB"));
    // head_ fills across pieces until it holds four bytes. With 1-byte pieces the signature is
    // judged on the fourth call, and a file shorter than four bytes is caught in Finish.
    if (head_.size() < kZipSignature.size())
        head_.append(data, std::min(size, kZipSignature.size() - head_.size()));
    if (head_.size() == kZipSignature.size() && head_ != kZipSignature)
        return fail(http::Response::Error(400, "invalid_upload", "the file is not a ZIP archive"));
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(sha_), data, size);
    record_.size += static_cast<std::int64_t>(size);
    pending_.append(data, size);
    // Below a chunk the bytes just wait; otherwise flush writes them, and a failure in flush
    // becomes this call's false.
    return pending_.size() < kChunkBytes || flush();
}

bool FunctionUpload::flush() {
    if (pending_.empty()) return true;
    // The store upload is begun only with the first chunk, so a failure before then leaves nothing
    // in the store.
    if (upload_ == 0) {
        auto id = service_.store_.BeginUpload();
        if (!id) return fail(storeFailure(id.error()));
        upload_ = *id;
    }
    // A false result means the chunk was written; chunks are numbered 0, 1, 2 in order. On failure
    // pending_ is left as it is, because fail ends the upload.
    if (auto e = service_.store_.AppendChunk(upload_, seq_++, pending_))
        return fail(storeFailure(e));
    pending_.clear();
    return true;
}

http::Response FunctionUpload::Cancel() {
    fail(http::Response::Error(400, "invalid_upload", "the upload ended before its last part"));
    return *failure_;
}

http::Response FunctionUpload::Finish() {
    // These checks run only while nothing has failed, so the first reason is the one answered. A
    // file under four bytes passes Data but fails the signature test here.
    if (!failure_ && !sawFile_)
        fail(http::Response::Error(400, "invalid_upload", "the form has no part named file"));
    if (!failure_ && record_.size == 0)
        fail(http::Response::Error(400, "invalid_upload", "the file is empty"));
    if (!failure_ && head_ != kZipSignature)
        fail(http::Response::Error(400, "invalid_upload", "the file is not a ZIP archive"));
    // Writes the last partial chunk. For a file under 1 MiB this is the only write, and it may
    // itself fail.
    if (!failure_) flush();
    if (failure_) return *failure_;

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(sha_), md, &n);
    static const char* hex = "0123456789abcdef";
    // Writes two lowercase hex digits per byte, high nibble first: 0xa7 gives "a7", and SHA-256's
    // 32 bytes give 64 characters.
    for (unsigned i = 0; i < n; ++i) {
        record_.sha256 += hex[md[i] >> 4];
        record_.sha256 += hex[md[i] & 15];
    }
    record_.uploadedMillis = service_.nowMillis();
    // CommitFunction takes the chunks of upload_ as the function's archive; on failure, fail
    // abandons them.
    auto committed = service_.store_.CommitFunction(record_, upload_);
    if (!committed) {
        fail(storeFailure(committed.error()));
        return *failure_;
    }
    upload_ = 0;  // now owned by the function
    return http::Response::Json(200, functionJson(record_));
}

}  // namespace tavrik::sandbox::matchmaking
