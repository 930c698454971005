// The mode selection rules on the real driver and Windows: DvModePorts over a driver table and a system
// context, the active-EDID evidence step of the high-rate link proof, and that proof and the entry's mode
// selection run with them.
#pragma once

#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/output/mode/high_rate_link.h"
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/ports.h"

#include <cstdint>
#include <string_view>

namespace SIGWEAVE {

// The ports of one display: NvAPI_DISP_GetTiming of displayId through the table (status -3 while the
// table has no entry point), EnumDisplaySettingsW of the system's display port, the system's clock and
// log. The table and the system must outlive the ports.
DvModePorts DvMakeModePorts(const CDvNvApi& api, DvSystem& system, uint32_t displayId);

// The EDID evidence of the high-rate link proof for the rate code: reads the active EDID with the
// table's EDID entry point, logs the two evidence lines, and answers whether the evidence allows
// 3840x2160 at the code as 8-bit RGB on the interface the capability word names. Logs the unavailable
// line (status -3, kind 0 without the entry point) when the EDID cannot be read. Changes nothing.
bool CheckHighRateEdid(const CDvNvApi& api, const DvModePorts& ports, uint32_t displayId,
                       uint32_t capabilityWord, int code);

// VerifyHighRateLink with CheckHighRateEdid as its EDID step.
bool VerifyHighRateLinkOnDriver(const CDvNvApi& api, const DvModePorts& ports, uint32_t displayId,
                                uint32_t capabilityWord, int code, int windowsRefresh,
                                const DvTargetUnchangedFn& targetUnchanged);

// The entry's mode selection for the journal's current record (its display id and target): the ports of
// the record's display, and where SelectEntryMode asks for it, the high-rate link proof with the
// record's TargetUnchanged as its target check. When the proof was asked, the target must still be
// unchanged right after it, before its answer is used; otherwise the selection is refused without a
// message (outcome Refused, no refusal line, not the mapping without a switch).
// request.verifyHighRateLink and request.targetUnchanged are replaced.
DvEntryMode SelectEntryModeOnDriver(const CDvNvApi& api, DvSystem& system, CDvRecoveryJournal& journal,
                                    const DvRecoveryRecord& record, DvEntryModeRequest request);

} // namespace SIGWEAVE
