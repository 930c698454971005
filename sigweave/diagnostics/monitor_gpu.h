// swv_monitor_gpu: which kind of graphics adapter drives the display a monitor handle names, and whether
// the NVIDIA driver knows that display.
#pragma once

#include "sigweave/output/target/display_session.h"

#include <cstdint>

namespace SIGWEAVE {

// Result codes.
inline constexpr int32_t kDvMonitorGpuNone = 0;   // no monitor, no DXGI, or no output shows the monitor
inline constexpr int32_t kDvMonitorGpuNvidia = 1; // NVIDIA, and the driver knows the display
inline constexpr int32_t kDvMonitorGpuAmd = 2;
inline constexpr int32_t kDvMonitorGpuIntel = 3;
inline constexpr int32_t kDvMonitorGpuOther = 4; // another vendor, or a virtual or remote NVIDIA display

// The text after an NVIDIA adapter's description when the driver does not know the display.
inline constexpr char kDvVirtualDisplaySuffix[] = " (virtual or remote display)";

// The export's body. buffer/size: when buffer is set and size positive, the buffer is first made an empty
// text and then receives the adapter's description in UTF-8 (with the suffix for a virtual or remote
// NVIDIA display), cut on a character boundary to fit with its terminating zero. A negative size refuses
// the call (0, buffer untouched).
int32_t DvMonitorGpu(CDvDisplaySession& session, uintptr_t monitor, char* buffer, int32_t size);

} // namespace SIGWEAVE
