// The driver-and-branch version that NvAPI_SYS_GetDriverAndBranchVersion fills: a 32-bit driver version
// (for example 56614 for 566.14) and the branch text in a 64-byte char buffer, zero-terminated when
// the driver behaves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SIGWEAVE {

inline constexpr std::size_t kDvNvBranchTextSize = 64; // NvAPI_ShortString

struct DvNvDriverVersion {
    uint32_t driverVersion = 0;
    char branch[kDvNvBranchTextSize] = {};
};

} // namespace SIGWEAVE
