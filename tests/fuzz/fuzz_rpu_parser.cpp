// The lab's RPU parser: the input as an RPU NAL payload as it is (framing and CRC checks), and as the
// syntax between the prefix byte and a correct CRC (so that the fuzzer reaches every field). What it
// accepts must write back to an RPU that reads the same, and its blob must be safe for the library.
#include "lab/rpu/rpu_blob.h"
#include "lab/rpu/rpu_parser.h"
#include "lab/rpu/testing/rpu_writer.h"
#include "sigweave/metadata/metadata.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace SIGWEAVE;
    using namespace SIGWEAVE::LAB;
    const std::span<const std::uint8_t> input(data, size);
    {
        CDvRpuParser parser;
        (void)parser.ParsePayload(input);
    }
    std::vector<std::uint8_t> rbsp = {kDvRpuPrefix};
    rbsp.insert(rbsp.end(), input.begin(), input.end());
    const std::uint32_t crc = Crc32Mpeg2(input);
    for (int shift = 24; shift >= 0; shift -= 8) {
        rbsp.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    rbsp.push_back(kDvRpuTerminator);
    CDvRpuParser parser;
    const DvRpuParseResult result = parser.ParseRbsp(rbsp);
    if (!result.frame) {
        if (result.error.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    CDvRpuParser again;
    const DvRpuParseResult second = again.ParseNal(WriteRpuNal(*result.frame));
    if (!second.frame) {
        __builtin_trap();
    }
    DvRpuFrame a = *result.frame;
    DvRpuFrame b = *second.frame;
    a.crc = b.crc = 0;
    if (!(a == b)) {
        __builtin_trap();
    }
    const std::vector<std::byte> blob = RpuMetadataBlob(a);
    (void)ParseComposeMapping(blob);
    (void)BuildDmMetadata(blob, 1, 0);
    return 0;
}
