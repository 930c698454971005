/*
 * Both ways out of Dolby Vision output end in RestoreDisplay: Leave passes the output's own
 * session, while CheckPreviousSession builds a temporary one around the record loaded from the
 * journal.
 */
#include "sigweave/output/session/dv_output.h"

#include "sigweave/log/log.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/session/restore_display.h"
#include "sigweave/platform/nvapi/nvapi_table.h"

namespace SIGWEAVE {

bool CDvOutput::Leave() {
    // Tested before m_entered because a failed restore leaves both flags set, so a repeated call
    // returns false without touching the display again.
    if (m_blocked) {
        return false;
    }
    if (!m_entered) {
        return true;
    }
    bool colourOnlyPending = false;
    if (m_session.AcquireDriver() &&
        RestoreDisplay(m_session, DvRestoreMode::Automatic, &colourOnlyPending)) {
        m_entered = false;
        if (colourOnlyPending) {
            m_system.log->Format(
                "Dolby Vision output: left on verified SDR; original colour retained for next session.");
        } else {
            m_system.log->Format("Dolby Vision output: left (recovery verified).");
        }
        return true;
    }
    m_blocked = true;
    m_system.log->Format(
        "Dolby Vision output: leave incomplete; keeping output ownership and recovery state.");
    return false;
}

bool CheckPreviousSession(DvSystem& system, CDvOutputContext& context) {
    CDvRecoveryJournal journal(system);
    DvRecoveryRecord record;
    // Load also fails on an unreadable journal; IsAbsent separates that from having none.
    if (!journal.Load(record)) {
        return journal.IsAbsent();
    }
    // Comes before AcquireDriver, so a running owner's display is left alone.
    if (journal.OwnerAlive(record)) {
        return false;
    }
    CDvDisplaySession session(system, context);
    if (!session.AcquireDriver()) {
        return false;
    }
    // The new session has no record of the earlier entry, so this must precede RestoreDisplay.
    session.BindRecord(record);
    system.log->Format("Dolby Vision output: checking what a previous session left.");
    return RestoreDisplay(session, DvRestoreMode::Automatic);
}

} // namespace SIGWEAVE
