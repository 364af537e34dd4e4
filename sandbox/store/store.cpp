/*
 * Keeps the sandbox's state in one SQLite file and hands out connections from a pool, one
 * operation at a time. Open makes the first connection, switches it to WAL and brings the schema
 * up to kSchemaVersion. After that, lease reuses an idle connection or opens another, up to
 * kMaxConnections, and each Lease hands its connection back through giveBack when destroyed. Every
 * public method leases a connection and runs its statements through Stmt, which keeps the first
 * failure and reports it from step; writes of more than one step go through
 * Connection::transaction. Archives are numbered chunks of an upload row that a function row
 * points at, and refresh tokens carry a family and a used flag so that a replayed token can revoke
 * its relatives.
 */
#include "sandbox/store/store.h"

#include <sqlite3.h>

#include <functional>
#include <utility>

namespace tavrik::sandbox::store {

namespace {

constexpr int kSchemaVersion = 2;
// Cap on open_, which counts connections on loan and idle together; lease blocks once all of them
// are on loan.
constexpr std::size_t kMaxConnections = 8;

// Run only when user_version is below 1. The primary key (upload_id, seq) rejects a second chunk
// with the same sequence number in one upload. functions.upload_id is what makes an upload's
// chunks reachable.
const char* const kSchema = R"sql(
CREATE TABLE configs (
  project TEXT NOT NULL, name TEXT NOT NULL, document TEXT NOT NULL,
  updated_ms INTEGER NOT NULL, PRIMARY KEY (project, name));
CREATE TABLE uploads (id INTEGER PRIMARY KEY AUTOINCREMENT);
CREATE TABLE upload_chunks (
  upload_id INTEGER NOT NULL, seq INTEGER NOT NULL, data BLOB NOT NULL,
  PRIMARY KEY (upload_id, seq));
CREATE TABLE functions (
  project TEXT NOT NULL, name TEXT NOT NULL, implementation TEXT NOT NULL,
  content_type TEXT NOT NULL, file_name TEXT NOT NULL, size INTEGER NOT NULL,
  sha256 TEXT NOT NULL, uploaded_ms INTEGER NOT NULL, upload_id INTEGER NOT NULL,
  PRIMARY KEY (project, name));
CREATE TABLE log_lines (
  id INTEGER PRIMARY KEY, project TEXT NOT NULL, function TEXT NOT NULL,
  instance TEXT NOT NULL, at_ms INTEGER NOT NULL, line TEXT NOT NULL);
CREATE INDEX log_lines_by_function ON log_lines (project, function, at_ms);
CREATE TABLE users (
  name TEXT PRIMARY KEY, email TEXT NOT NULL, password_hash TEXT NOT NULL,
  created_ms INTEGER NOT NULL);
CREATE TABLE auth_codes (
  code_hash TEXT PRIMARY KEY, user TEXT NOT NULL, client_id TEXT NOT NULL,
  challenge TEXT NOT NULL, redirect_uri TEXT NOT NULL, expires_ms INTEGER NOT NULL);
CREATE TABLE refresh_tokens (
  token_hash TEXT PRIMARY KEY, user TEXT NOT NULL, client_id TEXT NOT NULL,
  expires_ms INTEGER NOT NULL);
)sql";

// Schema 2: refresh tokens stay, marked used, until they expire; a family
// ties the tokens of one sign-in together.  A token from before has a
// family of its own.
const char* const kSchema2 = R"sql(
ALTER TABLE refresh_tokens ADD COLUMN family TEXT NOT NULL DEFAULT '';
ALTER TABLE refresh_tokens ADD COLUMN used INTEGER NOT NULL DEFAULT 0;
UPDATE refresh_tokens SET family = token_hash WHERE family = '';
CREATE INDEX refresh_tokens_by_family ON refresh_tokens (family);
)sql";

// sqlite3_errmsg describes the most recent failure on this connection, so this must be called
// before the connection runs anything else.
Error dbError(sqlite3* db, const std::string& what) {
    return Error(what + ": " + sqlite3_errmsg(db));
}

// One prepared statement; binds are positional, in call order.
class Stmt {
public:
    // If prepare fails, the error is kept and stmt_ stays null. Every later bind and step then
    // returns that error, so callers may chain binds and check only the result of step or run.
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            error_ = dbError(db, "preparing a query");
    }
    // sqlite3_finalize accepts a null statement, which covers a failed prepare.
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // The pre-increment makes the first bind fill parameter 1. SQLITE_TRANSIENT makes SQLite copy
    // the bytes, so a temporary string may be passed. After an error, n_ stops advancing and the
    // bind is skipped.
    Stmt& bind(const std::string& text) {
        if (!error_ && sqlite3_bind_text(stmt_, ++n_, text.data(), static_cast<int>(text.size()),
                                         SQLITE_TRANSIENT) != SQLITE_OK)
            error_ = dbError(db_, "binding a value");
        return *this;
    }
    // Same positional rule as the text overload; used for times, sizes and ids.
    Stmt& bind(std::int64_t v) {
        if (!error_ && sqlite3_bind_int64(stmt_, ++n_, v) != SQLITE_OK)
            error_ = dbError(db_, "binding a value");
        return *this;
    }
    // Binds as a BLOB rather than TEXT, so the chunk bytes are stored exactly, including zero
    // bytes.
    Stmt& bindBlob(const std::string& bytes) {
        if (!error_ && sqlite3_bind_blob64(stmt_, ++n_, bytes.data(), bytes.size(),
                                           SQLITE_TRANSIENT) != SQLITE_OK)
            error_ = dbError(db_, "binding a value");
        return *this;
    }
    // True while a row is available.
    Result<bool> step() {
        // A prepare or bind failure surfaces here without calling sqlite3_step on a statement that
        // may be null.
        if (error_) return error_;
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return dbError(db_, "running a query");
    }
    // Steps until SQLITE_DONE and discards any rows, so a statement that returns rows is still
    // carried through to its end.
    Error run() {
        for (;;) {
            auto r = step();
            if (!r) return r.error();
            if (!*r) return {};
        }
    }
    // Reads the column as a blob so that zero bytes inside text or chunk data survive. The blob
    // pointer is taken before the byte count, and a NULL column yields an empty string.
    std::string text(int col) const {
        auto p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }

private:
    // Only used to fetch error messages for this statement's failures.
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    // Index of the last bound parameter.
    int n_ = 0;
    // The first failure only; later ones are not recorded.
    Error error_;
};

}  // namespace

// Owns one sqlite3 handle, which it closes on destruction. The handle is opened without SQLite's
// own mutex, so only the Lease holding it may use it.
class Store::Connection {
public:
    ~Connection() { sqlite3_close_v2(db); }
    sqlite3* db = nullptr;

    // Can run several semicolon-separated statements, as the schema scripts need. On failure it
    // prefers SQLite's own message and frees it with sqlite3_free.
    Error exec(const char* sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return {};
        Error e(msg ? msg : sqlite3_errmsg(db));
        sqlite3_free(msg);
        return e;
    }

    // Runs `body` inside BEGIN IMMEDIATE ... COMMIT (writers queue up front
    // instead of failing half-way); rolls back when it fails.
    Error transaction(const std::function<Error()>& body) {
        // IMMEDIATE takes the write lock at the start, waiting up to the busy timeout, so the body
        // cannot fail halfway on a lock.
        if (auto e = exec("BEGIN IMMEDIATE")) return wrap("starting a transaction", e);
        Error e = body();
        if (!e) e = exec("COMMIT");
        // Runs both when the body fails and when COMMIT fails, so no failed transaction stays open
        // on a pooled connection. The rollback's own error is dropped in favour of the first one.
        if (e) (void)exec("ROLLBACK");
        return e;
    }
};

// Holds one pooled connection for the length of an operation and gives it back when it goes out of
// scope.
class Store::Lease {
public:
    Lease(Store* store, std::unique_ptr<Connection> c) : store_(store), c_(std::move(c)) {}
    // After a move the source's c_ is null, so only the lease that ends up holding the connection
    // returns it.
    Lease(Lease&& o) noexcept = default;
    ~Lease() {
        // Skipped for a moved-from lease.
        if (c_) store_->giveBack(std::move(c_));
    }
    Connection* operator->() { return c_.get(); }
    Connection& operator*() { return *c_; }

private:
    Store* store_;
    std::unique_ptr<Connection> c_;
};

namespace {

// Opens one more handle on the file. If the open fails, SQLite may still have set c->db, which c's
// destructor then closes.
Result<std::unique_ptr<Store::Connection>> connect(const std::string& path) {
    auto c = std::make_unique<Store::Connection>();
    int rc =
        sqlite3_open_v2(path.c_str(), &c->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return Error(c->db ? sqlite3_errmsg(c->db) : "cannot allocate a database connection");
    // Another connection or process holding the write lock makes this one wait up to 15 seconds
    // instead of failing with SQLITE_BUSY.
    sqlite3_busy_timeout(c->db, 15000);
    // The first statement reads the file: a file that is not a database fails here.
    Stmt wal(c->db, "PRAGMA journal_mode=WAL");
    auto row = wal.step();
    if (!row) return row.error();
    // A row naming any other mode means the switch did not take, and that is an error.
    if (!*row || wal.text(0) != "wal") return Error("cannot switch the database to WAL mode");
    // In WAL mode NORMAL loses no committed transaction when the process
    // dies; only a power cut may take back the last ones.
    if (auto e = c->exec("PRAGMA synchronous=NORMAL")) return e;
    // Each pooled connection gets the same busy timeout, WAL and synchronous settings.
    return c;
}

// The version is read and the schema changed under one write lock, so two processes opening a new
// file cannot both create the tables. A matching version commits an empty transaction. Version 3,
// for example, is refused and the file is left untouched.
Error migrate(Store::Connection& c) {
    return c.transaction([&]() -> Error {
        Stmt v(c.db, "PRAGMA user_version");
        auto row = v.step();
        if (!row) return row.error();
        std::int64_t version = v.int64(0);
        if (version == kSchemaVersion) return {};
        if (version > kSchemaVersion)
            return Error("written by a newer tavrik-sandbox (schema " + std::to_string(version) +
                         ")");
        if (version < 1)
            if (auto e = c.exec(kSchema)) return e;
        if (auto e = c.exec(kSchema2)) return e;
        return c.exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    });
}

}  // namespace

// Private; Open is the only way to build a Store, so the schema is migrated before any lease.
Store::Store(std::string path) : path_(std::move(path)) {}

Store::~Store() = default;

// The connection that ran the migration becomes the first idle one. open_ starts at 1 to count it.
Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
    std::unique_ptr<Store> s(new Store(path));
    auto c = connect(path);
    if (!c) return wrap(path, c.error());
    if (auto e = migrate(**c)) return wrap(path, e);
    s->idle_.push_back(std::move(*c));
    s->open_ = 1;
    return s;
}

// Waits until an idle connection exists or fewer than kMaxConnections are open. An idle one is
// reused in last-in, first-out order; otherwise a new one is opened.
Result<Store::Lease> Store::lease() {
    std::unique_lock<std::mutex> lock(mu_);
    available_.wait(lock,
                    [&] { return !idle_.empty() || open_ < static_cast<int>(kMaxConnections); });
    if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this, std::move(c));
    }
    // The slot is reserved while the lock is still held, so callers connecting at the same time
    // cannot together exceed the cap while the lock is released for the slow open.
    ++open_;
    lock.unlock();
    auto c = connect(path_);
    if (!c) {
        std::lock_guard<std::mutex> relock(mu_);
        // Releases the reserved slot and wakes one waiter, which then tries to open a connection
        // itself.
        --open_;
        available_.notify_one();
        return wrap(path_, c.error());
    }
    return Lease(this, std::move(*c));
}

// A returned connection stays open for reuse; open_ is not decremented, so the pool never shrinks
// while the Store lives.
void Store::giveBack(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(std::move(c));
    available_.notify_one();
}

// ---- configurations ----

Result<std::vector<ConfigSummary>> Store::ListConfigs(const std::string& project) {
    // Summaries are sorted by name; an unknown project gives an empty list.
    auto c = lease();
    if (!c) return c.error();
    Stmt q((*c)->db, "SELECT name, updated_ms FROM configs WHERE project = ? ORDER BY name");
    q.bind(project);
    std::vector<ConfigSummary> out;
    for (;;) {
        auto row = q.step();
        if (!row) return row.error();
        if (!*row) return out;
        out.push_back({q.text(0), q.int64(1)});
    }
}

// A missing configuration is an empty optional, not an error.
Result<std::optional<std::string>> Store::GetConfig(const std::string& project,
                                                    const std::string& name) {
    auto c = lease();
    if (!c) return c.error();
    Stmt q((*c)->db, "SELECT document FROM configs WHERE project = ? AND name = ?");
    q.bind(project).bind(name);
    auto row = q.step();
    if (!row) return row.error();
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(q.text(0));
}

// Answers true when the name was new.
Result<bool> Store::PutConfig(const std::string& project, const std::string& name,
                              const std::string& document, std::int64_t nowMillis) {
    auto c = lease();
    if (!c) return c.error();
    bool created = false;
    // The existence check and the upsert share one write transaction, so no other writer can
    // create the row in between and make `created` wrong. For example, two first puts of one name
    // give true and then false.
    Error e = (*c)->transaction([&]() -> Error {
        Stmt exists((*c)->db, "SELECT 1 FROM configs WHERE project = ? AND name = ?");
        auto row = exists.bind(project).bind(name).step();
        if (!row) return row.error();
        created = !*row;
        Stmt put((*c)->db,
                 "INSERT INTO configs (project, name, document, updated_ms) VALUES (?, ?, ?, ?) "
                 "ON CONFLICT (project, name) DO UPDATE SET document = excluded.document, "
                 "updated_ms = excluded.updated_ms");
        return put.bind(project).bind(name).bind(document).bind(nowMillis).run();
    });
    if (e) return e;
    return created;
}

// sqlite3_changes counts the rows this connection's last statement deleted, so false means nothing
// matched.
Result<bool> Store::DeleteConfig(const std::string& project, const std::string& name) {
    auto c = lease();
    if (!c) return c.error();
    Stmt q((*c)->db, "DELETE FROM configs WHERE project = ? AND name = ?");
    if (auto e = q.bind(project).bind(name).run()) return e;
    return sqlite3_changes((*c)->db) > 0;
}

// ---- match functions ----

Result<std::int64_t> Store::BeginUpload() {
    auto c = lease();
    if (!c) return c.error();
    Stmt q((*c)->db, "INSERT INTO uploads DEFAULT VALUES");
    if (auto e = q.run()) return e;
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid((*c)->db));
}

// Runs on its own, outside a transaction, so each chunk commits by itself. Reusing a seq within an
// upload fails on the primary key. Chunks are read back ordered by seq, so gaps between numbers do
// not matter.
Error Store::AppendChunk(std::int64_t upload, std::int64_t seq, const std::string& data) {
    auto c = lease();
    if (!c) return c.error();
    Stmt q((*c)->db, "INSERT INTO upload_chunks (upload_id, seq, data) VALUES (?, ?, ?)");
    return q.bind(upload).bind(seq).bindBlob(data).run();
}

namespace {

// Opens no transaction of its own; every caller runs it inside one, so the chunks and the upload
// row go together.
Error dropUpload(Store::Connection& c, std::int64_t upload) {
    Stmt chunks(c.db, "DELETE FROM upload_chunks WHERE upload_id = ?");
    if (auto e = chunks.bind(upload).run()) return e;
    Stmt row(c.db, "DELETE FROM uploads WHERE id = ?");
    return row.bind(upload).run();
}

// The order here must match the column indices read in functionFrom.
const char* const kFunctionColumns =
    "project, name, implementation, content_type, file_name, size, sha256, uploaded_ms";

// Indices 0 to 7 follow kFunctionColumns, with size at 5 and uploadedMillis at 7.
FunctionRecord functionFrom(const Stmt& q) {
    return {q.text(0), q.text(1),  q.text(2), q.text(3),
            q.text(4), q.int64(5), q.text(6), q.int64(7)};
}

}  // namespace

// Removes the upload's chunks and its row together.
Error Store::AbandonUpload(std::int64_t upload) {
    auto c = lease();
    if (!c) return c.error();
    return (*c)->transaction([&] { return dropUpload(*(*c), upload); });
}

// Deletes every upload and chunk that no function row references, uploads still being written
// included, so it is only correct when no upload is in flight.
Error Store::SweepAbandonedUploads() {
    auto c = lease();
    if (!c) return c.error();
    return (*c)->transaction([&]() -> Error {
        if (auto e = (*c)->exec("DELETE FROM upload_chunks WHERE upload_id NOT IN "
                                "(SELECT upload_id FROM functions)"))
            return e;
        return (*c)->exec("DELETE FROM uploads WHERE id NOT IN (SELECT upload_id FROM functions)");
    });
}

// Answers true when the name was new.
Result<bool> Store::CommitFunction(const FunctionRecord& r, std::int64_t upload) {
    auto c = lease();
    if (!c) return c.error();
    bool created = false;
    Error e = (*c)->transaction([&]() -> Error {
        Stmt old((*c)->db, "SELECT upload_id FROM functions WHERE project = ? AND name = ?");
        auto row = old.bind(r.project).bind(r.name).step();
        if (!row) return row.error();
        created = !*row;
        // When the function already points at a different upload, that older archive is deleted in
        // the same transaction. For example, a function on upload 4 committed with upload 9 loses
        // the chunks of 4 and now points at 9. Committing the same upload again keeps its chunks.
        if (*row && old.int64(0) != upload)
            if (auto e = dropUpload(*(*c), old.int64(0))) return e;
        // The primary key is (project, name), so REPLACE swaps out the existing row for the name.
        Stmt put((*c)->db,
                 "INSERT OR REPLACE INTO functions (project, name, implementation, content_type, "
                 "file_name, size, sha256, uploaded_ms, upload_id) VALUES (?,?,?,?,?,?,?,?,?)");
        return put.bind(r.project)
            .bind(r.name)
            .bind(r.implementation)
            .bind(r.contentType)
            .bind(r.fileName)
            .bind(r.size)
            .bind(r.sha256)
            .bind(r.uploadedMillis)
            .bind(upload)
            .run();
    });
    if (e) return e;
    return created;
}

// Same column list and order as GetFunction, sorted by name.
Result<std::vector<FunctionRecord>> Store::ListFunctions(const std::string& project) {
    auto c = lease();
    if (!c) return c.error();
    std::string sql = std::string("SELECT ") + kFunctionColumns +
                      " FROM functions WHERE project = ? ORDER BY name";
    Stmt q((*c)->db, sql.c_str());
    q.bind(project);
    std::vector<FunctionRecord> out;
    for (;;) {
        auto row = q.step();
        if (!row) return row.error();
        if (!*row) return out;
        out.push_back(functionFrom(q));
    }
}

Result<std::optional<FunctionRecord>> Store::GetFunction(const std::string& project,
                                                         const std::string& name) {
    auto c = lease();
    if (!c) return c.error();
    std::string sql = std::string("SELECT ") + kFunctionColumns +
                      " FROM functions WHERE project = ? AND name = ?";
    Stmt q((*c)->db, sql.c_str());
    auto row = q.bind(project).bind(name).step();
    if (!row) return row.error();
    if (!*row) return std::optional<FunctionRecord>();
    return std::optional<FunctionRecord>(functionFrom(q));
}

// A missing function gives an empty optional, while a function whose upload has no chunks gives an
// empty string. The archive is the concatenation of the chunk data in seq order.
Result<std::optional<std::string>> Store::FunctionArchive(const std::string& project,
                                                          const std::string& name) {
    auto c = lease();
    if (!c) return c.error();
    std::optional<std::string> out;
    // One read transaction, so a concurrent replacement is seen whole or not at all.
    Error e = (*c)->transaction([&]() -> Error {
        Stmt q((*c)->db,
               "SELECT k.data FROM functions f JOIN upload_chunks k ON k.upload_id = f.upload_id "
               "WHERE f.project = ? AND f.name = ? ORDER BY k.seq");
        q.bind(project).bind(name);
        Stmt exists((*c)->db, "SELECT 1 FROM functions WHERE project = ? AND name = ?");
        auto found = exists.bind(project).bind(name).step();
        if (!found) return found.error();
        // Leaves `out` empty so that the caller sees the function as absent.
        if (!*found) return {};
        out.emplace();
        for (;;) {
            auto row = q.step();
            if (!row) return row.error();
            if (!*row) return {};
            *out += q.text(0);
        }
    });
    if (e) return e;
    return out;
}

// Answers whether the function existed. Its archive is deleted before its row, in the same
// transaction.
Result<bool> Store::DeleteFunction(const std::string& project, const std::string& name) {
    auto c = lease();
    if (!c) return c.error();
    bool existed = false;
    Error e = (*c)->transaction([&]() -> Error {
        Stmt old((*c)->db, "SELECT upload_id FROM functions WHERE project = ? AND name = ?");
        auto row = old.bind(project).bind(name).step();
        if (!row) return row.error();
        existed = *row;
        if (!existed) return {};
        if (auto e = dropUpload(*(*c), old.int64(0))) return e;
        Stmt del((*c)->db, "DELETE FROM functions WHERE project = ? AND name = ?");
        return del.bind(project).bind(name).run();
    });
    if (e) return e;
    return existed;
}

// ---- logs ----

Error Store::AddLogLines(const std::string& project, const std::string& function,
                         const std::string& instance, const std::vector<std::string>& lines,
                         std::int64_t atMillis) {
    // Every line gets the same atMillis. An empty vector commits an empty transaction, and one
    // failed insert rolls back all the lines.
    auto c = lease();
    if (!c) return c.error();
    return (*c)->transaction([&]() -> Error {
        for (const auto& line : lines) {
            // Prepared again for each line, because Stmt's bind counter only advances.
            Stmt q((*c)->db,
                   "INSERT INTO log_lines (project, function, instance, at_ms, line) "
                   "VALUES (?, ?, ?, ?, ?)");
            if (auto e =
                    q.bind(project).bind(function).bind(instance).bind(atMillis).bind(line).run())
                return e;
        }
        return {};
    });
}

// Lines with equal times come back in insertion order, because rows are also ordered by id.
Result<std::vector<LogLine>> Store::LogLines(const std::string& project,
                                             const std::string& function,
                                             std::optional<std::int64_t> sinceMillis) {
    auto c = lease();
    if (!c) return c.error();
    Stmt q((*c)->db,
           "SELECT instance, at_ms, line FROM log_lines WHERE project = ? AND function = ? "
           "AND at_ms >= ? ORDER BY at_ms, id");
    // With no starting time, INT64_MIN lets every row pass the at_ms filter.
    q.bind(project).bind(function).bind(sinceMillis.value_or(INT64_MIN));
    std::vector<LogLine> out;
    for (;;) {
        auto row = q.step();
        if (!row) return row.error();
        if (!*row) return out;
        out.push_back({q.text(0), q.int64(1), q.text(2)});
    }
}

// A function that was deleted but logged earlier still counts as known.
Result<bool> Store::FunctionKnown(const std::string& project, const std::string& function) {
    auto c = lease();
    if (!c) return c.error();
    // The numbered parameters ?1 and ?2 are used by both subqueries, so the two positional binds
    // fill all four places.
    Stmt q((*c)->db,
           "SELECT EXISTS (SELECT 1 FROM functions WHERE project = ?1 AND name = ?2) OR "
           "EXISTS (SELECT 1 FROM log_lines WHERE project = ?1 AND function = ?2)");
    auto row = q.bind(project).bind(function).step();
    if (!row) return row.error();
    // The query returns exactly one row, and its 0 or 1 becomes the answer.
    return *row && q.int64(0) != 0;
}

// ---- identity ----

Error Store::AddUser(const User& u) {
    auto c = lease();
    if (!c) return c.error();
    Stmt q((*c)->db,
           "INSERT INTO users (name, email, password_hash, created_ms) VALUES (?, ?, ?, ?) "
           "ON CONFLICT (name) DO NOTHING");
    if (auto e = q.bind(u.name).bind(u.email).bind(u.passwordHash).bind(u.createdMillis).run())
        return e;
    if (sqlite3_changes((*c)->db) == 0) return Error("user " + u.name + " already exists");
    return {};
}

// The row's columns fill User in declaration order.
Result<std::optional<User>> Store::FindUser(const std::string& name) {
    auto c = lease();
    if (!c) return c.error();
    Stmt q((*c)->db, "SELECT name, email, password_hash, created_ms FROM users WHERE name = ?");
    auto row = q.bind(name).step();
    if (!row) return row.error();
    if (!*row) return std::optional<User>();
    return std::optional<User>(User{q.text(0), q.text(1), q.text(2), q.int64(3)});
}

// First purges codes already past expiry by SQLite's own clock in milliseconds, then inserts. A
// duplicate hash fails the primary key, and the whole transaction, purge included, rolls back.
Error Store::SaveCode(const std::string& codeHash, const AuthCode& code) {
    auto c = lease();
    if (!c) return c.error();
    return (*c)->transaction([&]() -> Error {
        if (auto e = (*c)->exec("DELETE FROM auth_codes WHERE expires_ms < "
                                "CAST(unixepoch('now') AS INTEGER) * 1000"))
            return e;
        Stmt q((*c)->db,
               "INSERT INTO auth_codes (code_hash, user, client_id, challenge, redirect_uri, "
               "expires_ms) VALUES (?, ?, ?, ?, ?, ?)");
        return q.bind(codeHash)
            .bind(code.user)
            .bind(code.clientID)
            .bind(code.challenge)
            .bind(code.redirectURI)
            .bind(code.expiresMillis)
            .run();
    });
}

// DELETE ... RETURNING removes and reads the code in one statement. An expired code is still
// returned, with its expiresMillis, and is removed all the same.
Result<std::optional<AuthCode>> Store::TakeCode(const std::string& codeHash) {
    auto c = lease();
    if (!c) return c.error();
    std::optional<AuthCode> out;
    Error e = (*c)->transaction([&]() -> Error {
        Stmt q((*c)->db,
               "DELETE FROM auth_codes WHERE code_hash = ? "
               "RETURNING user, client_id, challenge, redirect_uri, expires_ms");
        auto row = q.bind(codeHash).step();
        if (!row) return row.error();
        if (*row) out = AuthCode{q.text(0), q.text(1), q.text(2), q.text(3), q.int64(4)};
        // Finishes the statement after its single row has been read.
        return q.run();
    });
    if (e) return e;
    return out;
}

// Purges expired tokens by SQLite's clock before inserting.
Error Store::SaveRefresh(const std::string& tokenHash, const RefreshGrant& grant) {
    auto c = lease();
    if (!c) return c.error();
    return (*c)->transaction([&]() -> Error {
        if (auto e = (*c)->exec("DELETE FROM refresh_tokens WHERE expires_ms < "
                                "CAST(unixepoch('now') AS INTEGER) * 1000"))
            return e;
        Stmt q((*c)->db,
               "INSERT INTO refresh_tokens (token_hash, user, client_id, expires_ms, family) "
               "VALUES (?, ?, ?, ?, ?)");
        return q.bind(tokenHash)
            .bind(grant.user)
            .bind(grant.clientID)
            .bind(grant.expiresMillis)
            .bind(grant.family.empty() ? tokenHash : grant.family)
            .run();
    });
}

// An unknown hash leaves the outcome kUnknown.
Result<RefreshOutcome> Store::UseRefresh(const std::string& tokenHash, const std::string& clientID,
                                         std::int64_t nowMillis) {
    auto c = lease();
    if (!c) return c.error();
    RefreshOutcome out;
    Error e = (*c)->transaction([&]() -> Error {
        Stmt q((*c)->db,
               "SELECT user, client_id, expires_ms, family, used FROM refresh_tokens "
               "WHERE token_hash = ?");
        auto row = q.bind(tokenHash).step();
        if (!row) return row.error();
        if (!*row) return {};
        out.grant = RefreshGrant{q.text(0), q.text(1), q.int64(2), q.text(3)};
        const bool used = q.int64(4) != 0;
        // The client is checked before the used flag, so a used token shown by another client is
        // reported as kOtherClient and revokes nothing.
        if (!clientID.empty() && out.grant.clientID != clientID) {
            out.use = RefreshUse::kOtherClient;
            return {};
        }
        // Presenting a token that is marked used deletes every token of its family, this one
        // included. A second use of a rotated token therefore ends the whole sign-in.
        if (used) {
            out.use = RefreshUse::kReused;
            Stmt revoke((*c)->db, "DELETE FROM refresh_tokens WHERE family = ?");
            return revoke.bind(out.grant.family).run();
        }
        // Expiry is judged by the caller's nowMillis, not by the SQLite clock that the purge in
        // SaveRefresh uses. A token whose expiry equals now counts as expired.
        if (out.grant.expiresMillis <= nowMillis) {
            out.use = RefreshUse::kExpired;
            Stmt drop((*c)->db, "DELETE FROM refresh_tokens WHERE token_hash = ?");
            return drop.bind(tokenHash).run();
        }
        out.use = RefreshUse::kGranted;
        // The token is kept, marked used, rather than deleted, so a later replay can still be
        // recognised and revoke its family.
        Stmt mark((*c)->db, "UPDATE refresh_tokens SET used = 1 WHERE token_hash = ?");
        return mark.bind(tokenHash).run();
    });
    if (e) return e;
    return out;
}

}  // namespace tavrik::sandbox::store
