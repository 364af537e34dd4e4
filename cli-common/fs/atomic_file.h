#pragma once
// A file written so that a reader, or a crash, never sees half of it: the
// bytes are collected, go to a temporary file beside the target, reach the
// disk, and replace the target in one rename, which reaches the disk too.
// What happens to whatever is already at the path is this type's business
// as well, in one of two kinds:
//
//   Update   the file behind the path is rewritten.  A symbolic link keeps
//            pointing where it did: its target is written.  An existing file
//            keeps its owner and its owner's permission bits, while group
//            and others lose theirs; one whose bytes would not change is left
//            alone; and one we may write in a directory we may not create
//            files in is rewritten in place.
//   Replace  whatever is at the path, a symbolic link included, is replaced
//            by the new file without being looked at.
//
// A new file gets permission bits 0600: these files hold tokens.  Errors
// name the path as given and read "open|write|rename <path>: <reason>", with
// the system's reason as their cause.

#include <string>
#include <string_view>
#include <utility>

#include "cli-common/utils/error.h"

namespace tavrik::fs {

class AtomicFile {
public:
    enum class Kind { Update, Replace };

    explicit AtomicFile(std::string path, Kind kind = Kind::Update)
        : path_(std::move(path)), kind_(kind) {}

    // Nothing reaches the disk before Commit: the unchanged-file rule needs
    // the whole text first.
    AtomicFile& Write(std::string_view data) {
        data_.append(data);
        return *this;
    }
    [[nodiscard]] Error Commit();

private:
    std::string path_;
    Kind kind_;
    std::string data_;
};

}  // namespace tavrik::fs
