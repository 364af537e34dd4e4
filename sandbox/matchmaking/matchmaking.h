#pragma once
// The matchmaking service's REST API under /<project>/matchmaking/api/v1:
// configurations (JSON objects), match functions (ZIP archives uploaded as
// multipart forms, read streamed into the store) and their log lines.  Every
// request needs a bearer token that the sandbox signed and that has not
// expired.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sandbox/http/message.h"
#include "sandbox/store/store.h"
#include "sandbox/tls/jwt.h"

namespace tavrik::sandbox::matchmaking {

inline constexpr std::int64_t kMaxArchiveBytes = 50LL * 1024 * 1024;

class MatchmakingService;

// One function upload, fed part by part as the body arrives.
class FunctionUpload {
public:
    ~FunctionUpload();
    // A new part of the form; only the part named "file" is kept.
    void BeginPart(const std::string& name, const std::string& fileName,
                   const std::string& contentType);
    // False once the upload has failed: stop reading, then call Finish.
    bool Data(const char* data, std::size_t size);
    // The answer: the stored function, or why the upload was refused (in
    // which case nothing of it is kept).
    http::Response Finish();
    // Ends an upload whose body did not arrive whole: nothing is kept.
    http::Response Cancel();

private:
    friend class MatchmakingService;
    FunctionUpload(MatchmakingService& service, store::FunctionRecord record);
    bool fail(http::Response r);
    bool flush();

    MatchmakingService& service_;
    store::FunctionRecord record_;
    std::optional<http::Response> failure_;
    bool inFile_ = false, sawFile_ = false;
    std::int64_t upload_ = 0, seq_ = 0;
    std::string pending_;  // bytes not yet written (written in 1 MiB chunks)
    std::string head_;     // the first bytes, for the ZIP signature check
    void* sha_ = nullptr;  // EVP_MD_CTX
};

class MatchmakingService {
public:
    MatchmakingService(store::Store& store, const tls::TokenSigner& signer,
                       std::shared_ptr<platform::Clock> clock,
                       std::int64_t maxArchiveBytes = kMaxArchiveBytes)
        : store_(store), signer_(signer), clock_(std::move(clock)), maxArchive_(maxArchiveBytes) {}

    // The answer for a matchmaking path, or nothing for any other path.
    // Function uploads go through StartUpload instead.
    std::optional<http::Response> Handle(const http::Request& req);

    // True when `req` (its head; the body not read yet) is a function upload.
    static bool IsUpload(const http::Request& req);
    // Checks the token and the request head of an upload.  Either an upload
    // to feed with the body, or the answer that refuses it.
    std::unique_ptr<FunctionUpload> StartUpload(const http::Request& head, http::Response& refusal);

private:
    friend class FunctionUpload;
    std::optional<http::Response> authorize(const http::Request& req,
                                            const std::string& project) const;
    http::Response configs(const http::Request& req, const std::string& project,
                           const std::optional<std::string>& name);
    http::Response functions(const http::Request& req, const std::string& project,
                             const std::optional<std::string>& name);
    http::Response logs(const http::Request& req, const std::string& project,
                        const std::string& name);

    std::int64_t nowMillis() const { return MillisNow(*clock_); }

    store::Store& store_;
    const tls::TokenSigner& signer_;
    std::shared_ptr<platform::Clock> clock_;
    std::int64_t maxArchive_;
};

// "2006-01-02T15:04:05Z" for a time in milliseconds since the epoch.
std::string FormatTime(std::int64_t millis);

}  // namespace tavrik::sandbox::matchmaking
