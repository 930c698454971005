// ParseEdidEvidence on any bytes, and on the same bytes made into blocks with a valid header and valid
// checksums (so that most inputs reach the CTA walk). Beyond not crashing: the effective declared size
// never exceeds the bytes given, and everything counted comes from inside the declared blocks (the
// same EDID cut to its declared size gives the same evidence).
#include "sigweave/output/display/edid_evidence.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace SIGWEAVE;

bool SameEvidence(const DvEdidEvidence& a, const DvEdidEvidence& b) {
    return a.valid == b.valid && a.rgb50 == b.rgb50 && a.rgb60 == b.rgb60 && a.scdc == b.scdc &&
           a.dolbyBlocks == b.dolbyBlocks && a.vsvdbVersion == b.vsvdbVersion &&
           a.vsvdbInterface == b.vsvdbInterface && a.maxTmdsMhz == b.maxTmdsMhz && a.maxFrl == b.maxFrl &&
           a.baseDeclared == b.baseDeclared && a.effectiveDeclared == b.effectiveDeclared &&
           a.eeodbCount == b.eeodbCount && a.reason == b.reason;
}

bool IsVerdictOfValid(const char* reason) {
    return reason == kEdidReasonDolbyAbsent || reason == kEdidReasonVersionMismatch ||
           reason == kEdidReasonLowLatencyOnly || reason == kEdidReasonRgbVerified ||
           reason == kEdidReasonRgbUnverified;
}

bool IsStructuralReason(const char* reason) {
    return reason == kEdidReasonIncomplete || reason == kEdidReasonInvalidHeader ||
           reason == kEdidReasonExtensionCount || reason == kEdidReasonUnadvertisedTrailing ||
           reason == kEdidReasonNonuniformTrailing || reason == kEdidReasonChecksum ||
           reason == kEdidReasonCtaRevision || reason == kEdidReasonCtaBoundary ||
           reason == kEdidReasonTruncatedBlock || reason == kEdidReasonTruncatedDolby;
}

void Check(std::span<const std::byte> bytes) {
    const DvEdidEvidence e = ParseEdidEvidence(bytes);
    const std::size_t declared = e.effectiveDeclared;
    if (declared > bytes.size() || declared % kEdidBlockSize != 0) {
        __builtin_trap();
    }
    if (e.valid ? !IsVerdictOfValid(e.reason) : !IsStructuralReason(e.reason)) {
        __builtin_trap();
    }
    if (e.maxFrl > 15 || e.maxTmdsMhz > 255 * 5 || e.vsvdbVersion > 7 || e.vsvdbInterface > 3 ||
        (e.vsvdbInterface != 0 && e.vsvdbVersion != 2) || (e.vsvdbVersion != 0 && e.dolbyBlocks == 0)) {
        __builtin_trap();
    }
    const bool counted =
        e.rgb50 || e.rgb60 || e.scdc || e.dolbyBlocks != 0 || e.maxTmdsMhz != 0 || e.maxFrl != 0;
    if (declared == 0 && counted) { // nothing is walked before the declared size is established
        __builtin_trap();
    }
    // A Dolby block takes at least 5 bytes of the 123 data bytes of each declared extension block.
    if (declared != 0 && e.dolbyBlocks > (declared / kEdidBlockSize - 1) * (123 / 5)) {
        __builtin_trap();
    }
    const bool trailingVerdict =
        e.reason == kEdidReasonUnadvertisedTrailing || e.reason == kEdidReasonNonuniformTrailing;
    if (declared != 0 && declared < bytes.size()) {
        if (trailingVerdict) {
            if (counted) {
                __builtin_trap();
            }
        } else if (!SameEvidence(e, ParseEdidEvidence(bytes.first(declared)))) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Check(std::span(reinterpret_cast<const std::byte*>(data), size));

    // The same bytes cut to whole blocks, with the header and every block's checksum made right.
    const std::size_t whole = std::min(size, kEdidMaxBytes) / kEdidBlockSize * kEdidBlockSize;
    if (whole == 0) {
        return 0;
    }
    std::vector<std::uint8_t> edid(data, data + whole);
    const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(edid.data(), header, sizeof header);
    for (std::size_t block = 0; block < whole; block += kEdidBlockSize) {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < kEdidBlockSize; ++i) {
            sum = static_cast<std::uint8_t>(sum + edid[block + i]);
        }
        edid[block + kEdidBlockSize - 1] = static_cast<std::uint8_t>(0x100 - sum);
    }
    Check(std::span(reinterpret_cast<const std::byte*>(edid.data()), edid.size()));
    return 0;
}
