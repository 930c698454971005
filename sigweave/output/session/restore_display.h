// RestoreDisplay: puts a display back into the state a recovery record saved — the driver's Dolby Vision
// ended, the tagged timing gone, the driver HDR mode, the desktop mode, the output colour, Windows HDR and
// the ACM/WCG preference restored — verifying each step by reading the display back, and deletes the
// journal only when everything checks out. A restore that cannot prove a step keeps the journal and the
// marker (which then blocks every later automatic restore of the same record) and logs the step:
//   "Dolby Vision output: recovery FAILED at <step>; state retained, later display changes cancelled."
// A restore that did not start (the journal changed, the marker names this very record, the marker
// could not be written) logs "Dolby Vision output: recovery blocked; ...".
#pragma once

#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/output/target/display_session.h"

namespace SIGWEAVE {

// Automatic restores (leave, rollback, a previous session, the guard) honour the marker's block; an
// explicit one (a person asked) does not.
enum class DvRestoreMode { Automatic, Explicit };

// True: restored (journal and marker deleted, record reset to a fresh one), or — only when
// colourOnlyPending is given — everything verified but the original output colour (journal and marker
// kept, *colourOnlyPending set). False: failed or blocked, journal and marker kept.
// The session's record is the record restored (the session binds it afresh, and its target follows the
// restore's re-binds); its driver table is acquired; its system has clock, files, environment,
// processes, display and log.
bool RestoreDisplay(CDvDisplaySession& session, DvRestoreMode mode, bool* colourOnlyPending = nullptr);

} // namespace SIGWEAVE
