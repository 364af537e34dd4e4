// The record itself: its credentials, copies, and a run's changes merged onto
// what another run left.

#include "cli-common/config/config.h"

namespace tavrik::config {

// Keeps credentials the record already has and creates empty ones otherwise; they exist even when
// the identity check of Env then fails.
Error UserConfig::InitCorvaneCredentials() {
    if (!CorvaneCredentials) CorvaneCredentials = std::make_shared<corvane::Credentials>();
    return wrap("init corvane credentials", corvane::CheckIdentityEnvironment(Env));
}

// Copies the credentials too, since a plain copy would share them with the original through the
// shared_ptr.
UserConfig Clone(const UserConfig& cfg) {
    UserConfig copy = cfg;
    if (cfg.CorvaneCredentials)
        copy.CorvaneCredentials = std::make_shared<corvane::Credentials>(*cfg.CorvaneCredentials);
    return copy;
}

namespace {

bool sameCredentials(const std::shared_ptr<corvane::Credentials>& a,
                     const std::shared_ptr<corvane::Credentials>& b) {
    // Two null pointers count as the same; one null pointer differs from any credentials.
    if (!a || !b) return !a && !b;
    return a->SameAs(*b);
}

}  // namespace

// Writes onto target only the fields mine changed since seen, and the others keep target's values.
// With seen Project p0, mine p1 and target Region r1, target ends with p1 and r1.
void ApplyChanges(const UserConfig& seen, const UserConfig& mine, UserConfig& target) {
    if (mine.Env != seen.Env) target.Env = mine.Env;
    if (mine.UserId != seen.UserId) target.UserId = mine.UserId;
    if (mine.Project != seen.Project) target.Project = mine.Project;
    if (mine.Region != seen.Region) target.Region = mine.Region;
    if (mine.KeyPairs != seen.KeyPairs) target.KeyPairs = mine.KeyPairs;
    if (!sameCredentials(mine.CorvaneCredentials, seen.CorvaneCredentials))
        target.CorvaneCredentials =
            mine.CorvaneCredentials
                ? std::make_shared<corvane::Credentials>(*mine.CorvaneCredentials)
                : nullptr;
}

Result<UserConfig> Establish(const std::string& text) {
    auto cfg = Unmarshal(text);
    if (!cfg) return cfg.error();
    // An Env that fails the identity check makes the text unusable; an empty Env skips the check.
    if (!cfg->Env.empty()) {
        if (Error err = cfg->InitCorvaneCredentials()) return err;
    }
    (void)cfg->InitCorvaneCredentials();  // fails for an empty Env; the record still exists
    return cfg;
}

}  // namespace tavrik::config
