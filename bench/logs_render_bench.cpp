// Throughput of `mm logs --output text` after the response has arrived:
// reading the response, decoding each instance's text and rendering every
// line, into a stream that discards the output; and of the check of the
// whole response alone, which comes first.  The body is the one
// bench/logs_render.sh serves (bench/make_logs_body.py writes it), or the
// file named by LOGS_BODY.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>

#include "cli-cmd-mm/logtext/testing.h"

namespace {

std::string readAll(std::FILE* f) {
    std::string out;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

const std::string& body() {
    static const std::string text = [] {
        if (const char* path = std::getenv("LOGS_BODY")) {
            std::FILE* f = std::fopen(path, "rb");
            if (f == nullptr) return std::string();
            std::string s = readAll(f);
            std::fclose(f);
            return s;
        }
        const std::string cmd = "python3 " TAVRIK_BENCH_DIR "/make_logs_body.py - 64";
        std::FILE* p = ::popen(cmd.c_str(), "r");
        if (p == nullptr) return std::string();
        std::string s = readAll(p);
        ::pclose(p);
        return s;
    }();
    return text;
}

struct Discard : std::streambuf {
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += n;
        return n;
    }
    int_type overflow(int_type c) override {
        ++bytes;
        return c;
    }
    long long bytes = 0;
};

// Arg 1: as the command renders, a second thread sharing the pieces of work
// when there is a second core; arg 0: on the calling thread alone.
void BM_RenderLogsText(benchmark::State& state) {
    const std::string& doc = body();
    if (doc.empty()) {
        state.SkipWithError("no logs body (python3 or LOGS_BODY)");
        return;
    }
    Discard discard;
    std::ostream out(&discard);
    tavrik::logtext::RenderOptions how;
    how.secondThread = how.secondThread && state.range(0) == 1;
    for (auto _ : state) {
        if (auto err = tavrik::logtext::WriteText(out, doc, how))
            state.SkipWithError(err.message().substr(0, 200).c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
    state.counters["out_bytes/iter"] =
        static_cast<double>(discard.bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RenderLogsText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The check of the whole response that comes before anything is written.
void BM_CheckLogs(benchmark::State& state) {
    const std::string& doc = body();
    for (auto _ : state) {
        auto results = tavrik::logtext::readInstanceLogs(doc);
        if (!results) state.SkipWithError(results.error().message().substr(0, 200).c_str());
        benchmark::DoNotOptimize(results);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_CheckLogs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
