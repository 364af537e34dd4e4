#pragma once
// Where the session keeps the credentials while other runs of the program
// may be using the same ones: a token is decided on, fetched and stored by
// one run at a time, and what one run stored is what the next one starts
// from.  The configuration store is the real one (config/store.h).

#include <memory>
#include <optional>

#include "cli-common/auth/corvane/credentials.h"

namespace tavrik::corvane {

class TokenStore {
public:
    virtual ~TokenStore() = default;

    // While one is alive, no other run holds one: taken before deciding to
    // refresh or sign in, released when the result is stored.  Never fails:
    // when no lock can be had, runs go on as if alone.
    class Hold {
    public:
        virtual ~Hold() = default;
    };
    virtual std::unique_ptr<Hold> HoldForSignIn() = 0;

    // The stored credentials when another run has changed them since this
    // run last read or stored them; nothing otherwise.  The run takes them
    // over in place of its own.
    virtual std::optional<Credentials> StoredByOthers() = 0;

    // Stores `creds` at once.  A failure is left to the end of the run,
    // whose save reports it.
    virtual void StoreNow(const Credentials& creds) = 0;
};

}  // namespace tavrik::corvane
