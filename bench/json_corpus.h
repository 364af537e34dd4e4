#pragma once
// A synthetic response body for the re-indenter benchmarks: the mix of
// objects, arrays, escaped strings and numbers that service responses hold,
// compact, about `bytes` long, and the same on every run.

#include <cstdint>
#include <string>

namespace tavrik::bench {

inline std::string MakeJSONCorpus(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 4096);
    out += "{\"configs\":[";
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; out.size() < bytes; ++i) {
        if (i > 0) out += ',';
        out += "{\"name\":\"config-" + std::to_string(i) + "\",\"enabled\":";
        out += (next() & 1) ? "true" : "false";
        out += ",\"weight\":" + std::to_string(next() % 100000) + "." +
               std::to_string(next() % 1000) + "e-3";
        out += ",\"description\":\"Players \\\"ranked\\\" by skill\\nregion \\u00e9u-west\"";
        out += ",\"rules\":[";
        for (int r = 0; r < 4; ++r) {
            if (r > 0) out += ',';
            out += "{\"field\":\"skill\",\"min\":" + std::to_string(next() % 1000) +
                   ",\"max\":" + std::to_string(next() % 5000) +
                   ",\"tags\":[\"a\",\"b\"],\"x\":null}";
        }
        out += "],\"meta\":{}}";
    }
    out += "]}";
    return out;
}

}  // namespace tavrik::bench
