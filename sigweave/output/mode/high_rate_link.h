// The parts of the 3840x2160 high-rate link proof (50, 59.94, 60 Hz as 8-bit RGB) that concern the TV's
// block word and the driver's CTA timing. The EDID evidence between them (the active EDID, its HDMI
// blocks, bandwidth and VICs) is checked by the caller between the two calls.
#pragma once

#include "sigweave/output/mode/mode_selection.h"

#include <cstdint>
#include <functional>

namespace SIGWEAVE {

// The target is the session's: "stable" and "still the same" are its TargetUnchanged (the display the
// entry bound, nothing renamed, moved or replaced).

// First gate: VSVDB version 2 with the standard Dolby Vision interface (bit 20), a Windows mode listed
// for 3840x2160 at the rate, and a stable target. Logs the preflight line when it does not hold.
bool HighRateLinkPrecheck(CDvDisplaySession& session, uint32_t capabilityWord, int windowsRefresh);

// Last gate: the driver's EDID timing for 3840x2160 at the rate must be a CTA table row of that size at
// the code or its partner (for 59.94 Hz listed by Windows, the active timing may stand in for it), and
// the target must still be the same. Logs as it decides; true ends the proof as verified.
bool ConfirmHighRateCtaTiming(CDvDisplaySession& session, int code, int windowsRefresh);

// The active-EDID evidence for the rate (capability word, rate code) -> the evidence allows it. Reads and
// parses the active EDID, logs its own lines and checks everything but the target.
using DvHighRateEdidCheckFn = std::function<bool(uint32_t capabilityWord, int code)>;

// The whole proof: the block-word gate, the EDID evidence, the target, then the driver-CTA gate. Each
// stage runs only when the one before passed.
bool VerifyHighRateLink(CDvDisplaySession& session, uint32_t capabilityWord, int code, int windowsRefresh,
                        const DvHighRateEdidCheckFn& edidCheck);

} // namespace SIGWEAVE
