// Throughput of the JSON re-indenter on a 10 MiB response body.

#include <benchmark/benchmark.h>

#include "bench/json_corpus.h"
#include "cli-common/utils/utils.h"

namespace {

const std::string& corpus() {
    static const std::string doc = tavrik::bench::MakeJSONCorpus(10u << 20);
    return doc;
}

void BM_PrettyJSON(benchmark::State& state) {
    const std::string& doc = corpus();
    for (auto _ : state) {
        auto out = tavrik::utils::PrettyJSON(doc);
        if (!out.ok()) state.SkipWithError(out.error().message().substr(0, 200).c_str());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_PrettyJSON)->Unit(benchmark::kMillisecond);

void BM_ValidateJSON(benchmark::State& state) {
    const std::string& doc = corpus();
    for (auto _ : state) benchmark::DoNotOptimize(tavrik::utils::ValidateJSON(doc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ValidateJSON)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
