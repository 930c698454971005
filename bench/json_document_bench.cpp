// The lab's strict JSON reader on documents of growing size: its time per byte must stay flat (linear
// in the input, whatever the shape), for documents it reads and for those it refuses.
#include "lab/cli/json_document.h"
#include "lab/cli/lab_error.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>

namespace {

using namespace SIGWEAVE;

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A document of about `bytes` bytes as wide and deep as the reader takes: arrays of 64 objects of
// 8 keys, nested four deep, repeated in an outer array of up to 64 such trees and further outer levels.
std::string WideDocument(std::size_t bytes) {
    std::string leaf = "{";
    for (int k = 0; k < 8; ++k) {
        leaf += (k == 0 ? "\"k" : ", \"k") + std::to_string(k) + "\": [1, 2, 3]";
    }
    leaf += "}";
    std::string level = leaf;
    while (level.size() < bytes) {
        std::string wider = "[";
        for (int i = 0; i < 64 && wider.size() < bytes; ++i) {
            wider += (i == 0 ? "" : ",") + level;
        }
        level = wider + "]";
    }
    return level;
}

void BM_JsonDocumentRead(benchmark::State& state) {
    const std::string text = WideDocument(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LAB::ParseJsonDocument(Bytes(text)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonDocumentRead)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 24)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// An array of `count` empty objects, as a description with too many records: refused at the 65th.
void BM_JsonDocumentRefusedLongArray(benchmark::State& state) {
    std::string text = "[";
    for (int64_t i = 0; i < state.range(0); ++i) {
        text += i == 0 ? "{}" : ",{}";
    }
    text += "]";
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(LAB::ParseJsonDocument(Bytes(text)));
            state.SkipWithError("a long array was accepted");
            break;
        } catch (const LAB::LabInputError&) {
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_JsonDocumentRefusedLongArray)
    ->RangeMultiplier(8)
    ->Range(1 << 10, 1 << 21)
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);

} // namespace
