// Re-indents standard input with PrettyJSON, for timing the whole process
// against other pretty-printers:
//   pretty_stdin_bench < body.json > /dev/null
// With --generate [MiB] it writes the benchmark corpus (10 MiB unless told)
// instead.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/json_corpus.h"
#include "cli-common/json/pretty.h"

namespace {

bool writeAll(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--generate") == 0) {
        const unsigned long mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10;
        return writeAll(tavrik::bench::MakeJSONCorpus(mib << 20)) ? 0 : 1;
    }

    std::string body;
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode))
        body.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0) return 1;
        if (n == 0) break;
        body.append(buf, static_cast<size_t>(n));
    }
    auto out = tavrik::json::PrettyJSON(body);
    if (!out.ok()) {
        std::fprintf(stderr, "%s\n", out.error().message().c_str());
        return 1;
    }
    return writeAll(*out) ? 0 : 1;
}
