// The system report: the Windows version, every hardware graphics adapter with its driver and memory,
// and every display with its mode and Windows HDR state, written into the log so that a log file sent in
// by a user says what it was written on.
#pragma once

#include "sigweave/output/target/display_session.h"

#include <cstdint>
#include <string>

namespace SIGWEAVE {

// The NVIDIA driver's own version ("560.94") from the lower 32 bits of the user-mode driver version
// (32.0.15.6094): ((L >> 16) mod 10) * 100 + (L & 0xFFFF) / 100, then (L & 0xFFFF) mod 100.
struct DvNvidiaDriverNumber {
    uint32_t major;
    uint32_t minor;
};
DvNvidiaDriverNumber DvNvidiaDriverNumberOf(uint64_t userModeDriverVersion);

// Writes the report through the context's log: "System: Windows ...", then per adapter "System: graphics
// ..." and per output "System: display ...". Without an adapters port (or when DXGI is unavailable) only
// the Windows line.
void DvWriteSystemReport(CDvDisplaySession& session);

} // namespace SIGWEAVE
