#pragma once
// The sandbox's state: one SQLite database in WAL mode holding, per project,
// configurations, match functions (with their archives) and log lines, and
// the identity service's users, authorization codes and refresh tokens.
// Every write is a transaction; several threads and processes may use one
// database at once (each operation borrows a connection from a small pool).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli-common/utils/error.h"

struct sqlite3;

namespace tavrik::sandbox::store {

struct ConfigSummary {
    std::string name;
    std::int64_t updatedMillis = 0;
};

struct FunctionRecord {
    std::string project;
    std::string name;
    std::string implementation;
    std::string contentType;
    std::string fileName;
    std::int64_t size = 0;
    std::string sha256;  // lower-case hex
    std::int64_t uploadedMillis = 0;
};

struct LogLine {
    std::string instance;
    std::int64_t atMillis = 0;
    std::string text;
};

struct User {
    std::string name;
    std::string email;
    std::string passwordHash;  // empty: the user cannot use the password grant
    std::int64_t createdMillis = 0;
};

// A pending authorization code (kept under the hash of the code).
struct AuthCode {
    std::string user;
    std::string clientID;
    std::string challenge;
    std::string redirectURI;
    std::int64_t expiresMillis = 0;
};

struct RefreshGrant {
    std::string user;
    std::string clientID;
    std::int64_t expiresMillis = 0;
    // The tokens that rotation derived from one sign-in share a family.
    std::string family;
};

// What presenting a refresh token came to.
enum class RefreshUse {
    kGranted,      // valid: it is now used up, and `grant` says whose it was
    kUnknown,      // never issued, or revoked
    kOtherClient,  // issued to another client; left as it was
    kExpired,
    kReused,  // used before: its whole family is revoked
};
struct RefreshOutcome {
    RefreshUse use = RefreshUse::kUnknown;
    RefreshGrant grant;
};

class Store {
public:
    // Opens (creating when missing) the database at `path`.  A file that is
    // not a database, or one written by a newer sandbox, is an error and is
    // left as it is.
    [[nodiscard]] static Result<std::unique_ptr<Store>> Open(const std::string& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Configurations.  Put answers whether the name was new.
    [[nodiscard]] Result<std::vector<ConfigSummary>> ListConfigs(const std::string& project);
    [[nodiscard]] Result<std::optional<std::string>> GetConfig(const std::string& project,
                                                               const std::string& name);
    [[nodiscard]] Result<bool> PutConfig(const std::string& project, const std::string& name,
                                         const std::string& document, std::int64_t nowMillis);
    [[nodiscard]] Result<bool> DeleteConfig(const std::string& project, const std::string& name);

    // Archives are written in chunks, each chunk its own transaction, and
    // become visible only when CommitFunction points a function at them; an
    // upload cut off half-way leaves nothing visible (and is swept on open).
    [[nodiscard]] Result<std::int64_t> BeginUpload();
    [[nodiscard]] Error AppendChunk(std::int64_t upload, std::int64_t seq, const std::string& data);
    [[nodiscard]] Error AbandonUpload(std::int64_t upload);
    // Removes what uploads cut off by a crash left behind.  Only for the
    // serving process, at start, before any upload can be in flight.
    [[nodiscard]] Error SweepAbandonedUploads();
    // Replaces the function's archive and metadata in one transaction.
    // Answers whether the name was new.
    [[nodiscard]] Result<bool> CommitFunction(const FunctionRecord& record, std::int64_t upload);
    [[nodiscard]] Result<std::vector<FunctionRecord>> ListFunctions(const std::string& project);
    [[nodiscard]] Result<std::optional<FunctionRecord>> GetFunction(const std::string& project,
                                                                    const std::string& name);
    [[nodiscard]] Result<std::optional<std::string>> FunctionArchive(const std::string& project,
                                                                     const std::string& name);
    [[nodiscard]] Result<bool> DeleteFunction(const std::string& project, const std::string& name);

    // Log lines, all stored in one transaction.
    [[nodiscard]] Error AddLogLines(const std::string& project, const std::string& function,
                                    const std::string& instance,
                                    const std::vector<std::string>& lines, std::int64_t atMillis);
    // Lines at or after `sinceMillis` (all lines when absent), oldest first.
    [[nodiscard]] Result<std::vector<LogLine>> LogLines(const std::string& project,
                                                        const std::string& function,
                                                        std::optional<std::int64_t> sinceMillis);
    // Whether the function exists or has ever logged anything.
    [[nodiscard]] Result<bool> FunctionKnown(const std::string& project,
                                             const std::string& function);

    // Users.  AddUser refuses a name that exists.
    [[nodiscard]] Error AddUser(const User& user);
    [[nodiscard]] Result<std::optional<User>> FindUser(const std::string& name);

    // Single-use grants, kept under a hash of the secret.  TakeCode removes
    // the code whatever its state, so a code works at most once.
    [[nodiscard]] Error SaveCode(const std::string& codeHash, const AuthCode& code);
    [[nodiscard]] Result<std::optional<AuthCode>> TakeCode(const std::string& codeHash);
    [[nodiscard]] Error SaveRefresh(const std::string& tokenHash, const RefreshGrant& grant);
    // Uses a refresh token up, for `clientID` (empty: any client).  A used
    // token is kept, marked, until it expires, so that presenting it again
    // is seen as a stolen token and revokes the tokens rotated from it.
    [[nodiscard]] Result<RefreshOutcome> UseRefresh(const std::string& tokenHash,
                                                    const std::string& clientID,
                                                    std::int64_t nowMillis);

    class Connection;

private:
    explicit Store(std::string path);
    // Borrows a connection for the duration of one operation.
    class Lease;
    [[nodiscard]] Result<Lease> lease();
    void giveBack(std::unique_ptr<Connection> c);

    std::string path_;
    std::mutex mu_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int open_ = 0;
};

}  // namespace tavrik::sandbox::store
