// The television's Dolby Vision capability as the driver reports it: the capability word, the 32-bit
// Dolby Vision static-metadata field of the HDR capabilities record, which counts only when the record's
// Dolby Vision flag is set.
//
// Bits used: 0-2 VSVDB version; 11 2160p60 supported; 19-20 interface (bit 20 set means interface 2 or
// 3, which includes the standard, TV-led interface).
#pragma once

#include "sigweave/platform/nvapi/edid_records.h"

#include <cstdint>
#include <optional>

namespace SIGWEAVE {

inline constexpr uint32_t kDvCapabilityVersionMask = 0x7;
inline constexpr uint32_t kDvCapability2160p60 = 1u << 11;
inline constexpr uint32_t kDvCapabilityInterfaceShift = 19;
inline constexpr uint32_t kDvCapabilityStandardInterface = 1u << 20;

// The capability word of a record the driver filled, or nothing when it does not report Dolby Vision.
[[nodiscard]] constexpr std::optional<uint32_t> DolbyVisionCapabilityWord(const DvNvHdrCapabilities& caps) {
    if ((caps.flags & kDvNvHdrFlagDolbyVision) == 0) {
        return std::nullopt;
    }
    return caps.dolbyVisionWord;
}

[[nodiscard]] constexpr uint32_t CapabilityVsvdbVersion(uint32_t word) {
    return word & kDvCapabilityVersionMask;
}
[[nodiscard]] constexpr bool CapabilitySupports2160p60(uint32_t word) {
    return (word & kDvCapability2160p60) != 0;
}
// The interface field, 0-3 (bits 19-20).
[[nodiscard]] constexpr uint32_t CapabilityInterface(uint32_t word) {
    return (word >> kDvCapabilityInterfaceShift) & 3;
}
// Interface 2 or 3: the standard (TV-led) interface is among those the television takes.
[[nodiscard]] constexpr bool CapabilityHasStandardInterface(uint32_t word) {
    return (word & kDvCapabilityStandardInterface) != 0;
}

} // namespace SIGWEAVE
