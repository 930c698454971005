// Metadata module: the work done once per distinct blob (parse, composer parameters, reshape LUT, DM
// bytes, packets) and the CRC of one packet. Goal for the whole blob path: <= 50 µs on the dev machine.
#include "sigweave/metadata/metadata.h"
#include "sigweave/metadata/testing/blob_writer.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace SIGWEAVE;

// The typical blob: three polynomial curves and six extension records.
const std::vector<std::byte>& TypicalBlob() {
    static const std::vector<std::byte> blob = LAB::WriteMetadataBlob(LAB::TypicalBlobDescription());
    return blob;
}

void BM_MetadataBlobToPackets(benchmark::State& state) {
    const DvMetadataBlob blob(TypicalBlob());
    auto params = std::make_unique<DvComposerParams>();
    auto tables = std::make_unique<DvReshapeTables>();
    DvMetadataPackets packets;
    const DvActiveAreaGeometry geometry{1920, 1080, 3840, 2160, 0, 0, 3840, 2160};
    for (auto _ : state) {
        const DvRpu rpu = ParseReshapeMapping(blob);
        bool ok = rpu.valid && BuildComposerParams(rpu, *params) && BuildReshapeLut(*params, *tables);
        DvDmMetadata dm = BuildDmMetadata(blob, 1, 0);
        ok = ok && dm.valid && ApplyActiveArea(dm.bytes, geometry) &&
             PacketizeMetadata(dm.bytes.Span(), 0, packets);
        if (!ok) {
            state.SkipWithError("the typical blob was rejected");
            break;
        }
        benchmark::DoNotOptimize(tables->table[0][512]);
        benchmark::DoNotOptimize(packets.bytes.data());
    }
}
BENCHMARK(BM_MetadataBlobToPackets)->Unit(benchmark::kMicrosecond);

// The stages on their own, to see where the time goes.
void BM_ParseReshapeMapping(benchmark::State& state) {
    const DvMetadataBlob blob(TypicalBlob());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseReshapeMapping(blob).valid);
    }
}
BENCHMARK(BM_ParseReshapeMapping)->Unit(benchmark::kMicrosecond);

void BM_BuildComposerParamsAndLut(benchmark::State& state) {
    const DvRpu rpu = ParseReshapeMapping(DvMetadataBlob(TypicalBlob()));
    auto params = std::make_unique<DvComposerParams>();
    auto tables = std::make_unique<DvReshapeTables>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildComposerParams(rpu, *params) && BuildReshapeLut(*params, *tables));
    }
}
BENCHMARK(BM_BuildComposerParamsAndLut)->Unit(benchmark::kMicrosecond);

void BM_BuildDmMetadata(benchmark::State& state) {
    const DvMetadataBlob blob(TypicalBlob());
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildDmMetadata(blob, 1, 0).valid);
    }
}
BENCHMARK(BM_BuildDmMetadata)->Unit(benchmark::kMicrosecond);

void BM_Crc32Mpeg2Packet(benchmark::State& state) {
    std::uint8_t packet[kPacketCrcOffset];
    for (std::size_t i = 0; i < sizeof packet; ++i) {
        packet[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(packet);
        benchmark::DoNotOptimize(Crc32Mpeg2(packet));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPacketCrcOffset);
}
BENCHMARK(BM_Crc32Mpeg2Packet);

} // namespace
