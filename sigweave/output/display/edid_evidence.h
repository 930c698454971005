// The television's own EDID as evidence that the HDMI link carries 3840x2160 at the high rates as 8-bit
// RGB: reading the EDID the driver uses (two calls of the driver's EDID entry point, every size and kind
// checked) and parsing it into DvEdidEvidence with a verdict text. The EDID is outside input: every read
// is bounds-checked, and parsing never fails loudly; it returns the first problem as its reason with the
// counts gathered so far. Neither step changes anything on the display.
#pragma once

#include "sigweave/platform/nvapi/edid_records.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace SIGWEAVE {

inline constexpr std::size_t kEdidBlockSize = 128;
inline constexpr std::size_t kEdidMaxBytes = 32768;

// The verdict texts, in the order the parser can reach them.
inline constexpr char kEdidReasonIncomplete[] = "incomplete EDID";
inline constexpr char kEdidReasonInvalidHeader[] = "invalid EDID header";
inline constexpr char kEdidReasonExtensionCount[] = "EDID extension count exceeds returned data";
inline constexpr char kEdidReasonUnadvertisedTrailing[] = "unadvertised EDID trailing data";
inline constexpr char kEdidReasonNonuniformTrailing[] = "nonuniform EDID trailing data";
inline constexpr char kEdidReasonChecksum[] = "EDID checksum mismatch";
inline constexpr char kEdidReasonCtaRevision[] = "unsupported CTA revision";
inline constexpr char kEdidReasonCtaBoundary[] = "invalid CTA data boundary";
inline constexpr char kEdidReasonTruncatedBlock[] = "truncated CTA data block";
inline constexpr char kEdidReasonTruncatedDolby[] = "truncated Dolby VSVDB";
inline constexpr char kEdidReasonDolbyAbsent[] = "Dolby VSVDB absent or ambiguous";
inline constexpr char kEdidReasonVersionMismatch[] = "EDID/NVAPI Dolby version mismatch";
inline constexpr char kEdidReasonLowLatencyOnly[] = "EDID reports low-latency-only DV";
inline constexpr char kEdidReasonRgbVerified[] = "EDID parsed; require the requested RGB video mode";
inline constexpr char kEdidReasonRgbUnverified[] = "RGB high-rate TMDS/FRL/SCDC capability unverified";

struct DvEdidEvidence {
    bool valid = false;                // walked to the end without a structural error
    bool rgb50 = false;                // a CTA video data block lists VIC 96 (3840x2160p50)
    bool rgb60 = false;                // ... VIC 97 (3840x2160p60)
    bool scdc = false;                 // an HDMI Forum VSDB reports SCDC present
    uint32_t dolbyBlocks = 0;          // Dolby vendor-specific video data blocks
    uint32_t vsvdbVersion = 0;         // version of the last Dolby block (0-7)
    uint32_t vsvdbInterface = 0;       // its interface (0-3), version 2 only (0 otherwise)
    uint32_t maxTmdsMhz = 0;           // largest TMDS limit of the HDMI and HDMI Forum VSDBs (0-1275)
    uint32_t maxFrl = 0;               // largest Max_FRL_Rate of the HDMI Forum VSDB (0-15)
    std::size_t baseDeclared = 0;      // (extension count of the base block + 1) x 128; 0 before the header
    std::size_t effectiveDeclared = 0; // declared size after an HF-EEODB override, once the bytes cover it
    uint32_t eeodbCount = 0;           // extension count of an HF-EEODB, 0 without one
    const char* reason = kEdidReasonIncomplete; // one of the verdict texts above (static storage)
};

// The EDID as its blocks declare it, after the checks of ParseEdidEvidence. effectiveDeclared is set only
// once the returned bytes cover the declared size (so it never exceeds them); when they do not, the
// reason is kEdidReasonExtensionCount and baseDeclared and eeodbCount tell what was declared.
[[nodiscard]] DvEdidEvidence ParseEdidEvidence(std::span<const std::byte> bytes) noexcept;

// The first byte after the effective declared size, or -1 when there is none (for the evidence log).
[[nodiscard]] int EdidTrailingFirst(std::span<const std::byte> bytes,
                                    const DvEdidEvidence& evidence) noexcept;

// The two calls of the driver's EDID entry point for one display: the first (no buffer, size 0, kind 0)
// asks for the size, which must be 128 to 32768 and a multiple of 128, with a kind of at most 5; the
// second fills a zeroed buffer of that size and must return success, the same size, the same buffer and
// a kind of at most 5 that equals the first or where either is 0. On success `bytes` holds the EDID and
// `kind` the kind of the second call. On failure `bytes` is empty, `status` is the driver's status of
// the failing call (-3 when there is no entry point) and `kind` the kind it reported (0 without one).
[[nodiscard]] bool ReadActiveEdid(DvNvGetEdidDataFn getEdidData, uint32_t displayId,
                                  std::vector<std::byte>& bytes, uint32_t& kind, int32_t& status);

inline constexpr int32_t kEdidStatusNoEntryPoint = -3;

} // namespace SIGWEAVE
