// The output worker's look at an entered link, and what a previous session left of the output colour.
#include "sigweave/log/log.h"
#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/session/dv_output.h"
#include "sigweave/output/session/restore_checks.h"
#include "sigweave/output/session/restore_reads.h"
#include "sigweave/platform/nvapi/colour_records.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/nvapi/timing_records.h"

namespace SIGWEAVE {

// Nothing entered means nothing can be lost, so that case is true. Afterwards a failed read counts
// the same as a mismatch and gives false, because a link that cannot be read cannot be confirmed.
bool CDvOutput::LinkStillValid() {
    if (!m_entered) {
        return true;
    }
    // A session of the check's own: the output's record, looked up afresh.
    CDvDisplaySession session(m_system, m_context);
    const DvRecoveryRecord& record = m_session.Record();
    session.BindRecord(record);
    if (!session.AcquireDriver() || !session.TargetUnchanged()) {
        return false;
    }
    const CDvNvApi& api = session.Driver();
    const uint32_t displayId = record.DisplayId();
    DvNvTiming timing{};
    DvNvHdrColorData hdr{};
    if (DvReadCurrentTiming(api, displayId, timing) != kDvNvOk ||
        DvReadDriverHdr(api, displayId, hdr) != kDvNvOk) {
        return false;
    }
    // Checked just for a record that captured this Windows state. The read must succeed and show
    // mode 0 with the feature disabled; otherwise the link counts as lost, and the state is not
    // set again from here.
    if ((record.WcgFlags() & kDvWcgCaptured) != 0) {
        bool enabled = false;
        int mode = -1;
        const int read = ReadWcg(session, record.GdiName(), enabled, mode);
        if (read != 1 || mode != 0 || enabled) {
            m_system.log->Format(
                "DV ACM guard: active output lost pure SDR (WCG=%d mode=%d); no repeated setter.",
                enabled ? 1 : 0, mode);
            return false;
        }
    }
    // The live timing must map to the very table row that was entered. An unknown timing, or a
    // missing row on either side, is a mismatch.
    const std::optional<std::size_t> row = MatchCtaTiming(timing);
    if (!row || !m_row || *row != *m_row) {
        return false;
    }
    const DvCtaTiming& entered = kDvCtaTimings.at(*row);
    if (entered.hActive != m_width || entered.vActive != m_height ||
        entered.refreshMilliHz != m_refreshMilliHz) {
        return false;
    }
    // Matching timing alone is not enough: the driver must also still signal Dolby Vision as 8-bit
    // RGB with the VESA range.
    return timing.etc.status == kDvNvTimingStatusHdmiVic && hdr.hdrMode == kDvNvHdrModeDolbyVision &&
           hdr.hdrColorFormat == kDvNvColorFormatRgb && hdr.hdrBpc == kDvNvBpc8 &&
           hdr.hdrDynamicRange == kDvNvDynamicRangeVesa;
}

// An empty result covers both "nothing is pending" and "cannot tell", such as no driver, an
// unloadable record or a target bound only passively.
std::wstring ColourPendingDisplay(DvSystem& system, CDvOutputContext& context) {
    CDvDisplaySession session(system, context);
    CDvRecoveryJournal& journal = session.Journal();
    if (journal.IsAbsent() || !session.AcquireDriver()) {
        return {};
    }
    DvRecoveryRecord record;
    if (!journal.Load(record)) {
        return {};
    }
    session.BindRecord(record);
    bool passive = false;
    if (!session.BindTarget(passive) || passive) {
        return {};
    }
    const DvDisplayIdentity identity = session.Target();
    if (!IsColourOnlyPending(session, record, identity)) {
        return {};
    }
    return identity.gdiName;
}

// The emptiness test comes first so that an empty display name cannot match an empty result.
bool ColourPendingFor(DvSystem& system, CDvOutputContext& context, std::wstring_view display) {
    const std::wstring pending = ColourPendingDisplay(system, context);
    return !pending.empty() && DvSameDisplayText(pending, display);
}

} // namespace SIGWEAVE
