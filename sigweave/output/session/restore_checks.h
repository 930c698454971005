// The read-only checks of a restore: the final state of a display measured against the record, SDR
// verified, and "colour only pending" (verified SDR on the original desktop with only the original
// output colour missing). None of them changes the display or the files.
#pragma once

#include "sigweave/output/display/topology.h"
#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/output/session/restore_reads.h"

namespace SIGWEAVE {

// The display (identity) is in the state the record saved: no Dolby Vision and an untagged timing;
// Windows HDR back on with the driver in HDR10 when the record turned it off, else the driver's saved
// HDR mode (Dolby Vision read as off); the saved output colour (only readable when lenientColour);
// the saved desktop; the captured ACM/WCG state.
bool FinalStateVerified(CDvDisplaySession& session, const DvRecoveryRecord& record,
                        const DvDisplayIdentity& identity, bool lenientColour);

// Windows HDR off, the driver in SDR (mode 0 or 4) with SDR output (logged), and then the final state
// of the record as an SDR record (no Windows HDR to restore, the driver's saved mode the one it shows)
// with a lenient colour.
bool SdrVerified(CDvDisplaySession& session, const DvRecoveryRecord& record,
                 const DvDisplayIdentity& identity);

// Only the original output colour is missing: a non-legacy record whose colour was changed, with no
// Windows HDR to restore and an SDR saved mode; the marker names this record and the journal still
// equals it; the saved desktop settled and SDR verified; a second binding finds the same target and
// the journal still equals the record.
bool IsColourOnlyPending(CDvDisplaySession& session, const DvRecoveryRecord& record,
                         const DvDisplayIdentity& identity);

} // namespace SIGWEAVE
