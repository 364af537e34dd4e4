// Throughput of the JSON re-indenter on a 10 MiB response body.

#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>

#include "bench/json_corpus.h"
#include "cli-common/json/pretty.h"

namespace {

// The corpus is built once, on first use, so generating it stays out of every timed loop. The
// target is 10u << 20 = 10,485,760 bytes; generation stops only after the config that crosses it,
// so the document runs slightly longer.
const std::string& corpus() {
    static const std::string doc = tavrik::bench::MakeJSONCorpus(10u << 20);
    return doc;
}

void BM_PrettyJSON(benchmark::State& state) {
    const std::string& doc = corpus();
    for (auto _ : state) {
        auto out = tavrik::json::PrettyJSON(doc);
        // The message is cut to 200 characters to keep the skip report short.
        if (!out.ok()) state.SkipWithError(out.error().message().substr(0, 200).c_str());
        benchmark::DoNotOptimize(out);
    }
    // Throughput counts input bytes, not the larger re-indented output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_PrettyJSON)->Unit(benchmark::kMillisecond);

// Re-indenting straight to a stream that discards it, as the commands write.
void BM_WritePrettyJSON(benchmark::State& state) {
    // Both overrides report success and keep nothing, so the stream stays usable while only the
    // re-indenting is measured.
    struct Discard : std::streambuf {
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
        int_type overflow(int_type c) override { return c; }
    } discard;
    std::ostream out(&discard);
    const std::string& doc = corpus();
    for (auto _ : state) {
        if (auto err = tavrik::json::WritePrettyJSON(doc, out))
            state.SkipWithError(err.message().substr(0, 200).c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_WritePrettyJSON)->Unit(benchmark::kMillisecond);

void BM_ValidateJSON(benchmark::State& state) {
    const std::string& doc = corpus();
    // Times the check alone, with no output built.
    for (auto _ : state) benchmark::DoNotOptimize(tavrik::json::ValidateJSON(doc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ValidateJSON)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
