// CDvDisplaySession: what one display action (a state snapshot, a mode selection, the entry, the leave,
// a restore, the worker's link check, a helper process) holds while it reads and changes one display:
// the system context with its log, the process's output context (Windows build class, SDR
// authorisation), the driver table acquired for the action, and the bound target: the recovery
// record whose physical identity every display write must still find, with the identity it was last
// found under.
//
// Every display write is preceded by one re-bind through Rebind (or ConfirmTarget, which adds what the
// action asks besides): the record's target is looked up afresh among the active display paths and
// must still be the same, unique HDMI television.
//
// One session belongs to one thread of one action; it is not shared.
#pragma once

#include "sigweave/log/log.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/ports.h"

#include <functional>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// What a re-bind accepts of the target it finds for the record (the record must bind, see
// CDvRecoveryJournal::Bind, and never passively).
enum class DvRebindRule : int {
    // The record's display id and GDI name are those of its target now ("target unchanged").
    Unchanged,
    // The target bound before (Target()): the same physical path, display id and GDI name.
    Bound,
    // As Bound, except that right after a write of the session's own a new display id or GDI name of
    // the same physical target is adopted as Target(), while the journal on disk still equals the
    // record and the record is not a legacy one.
    OwnedChange,
    // The entry's: the record's display id, not a legacy record; a new GDI name of the same target is
    // saved into the journal first (the journal must still equal the record) and then taken into the
    // record.
    FollowRename,
};

// What ConfirmTarget asks besides the re-bind. Absent callables answer true.
struct DvTargetConfirmation {
    DvRebindRule rule = DvRebindRule::Unchanged;
    // The GDI name the record held before the confirmation and the one bound now (equal when nothing
    // was renamed); false ends the action.
    std::function<bool(std::wstring_view oldName, std::wstring_view newName)> followRename;
    // Whether the action is still wanted; false ends it.
    std::function<bool()> stillWanted;
};

class CDvDisplaySession {
public:
    // system.log must be set; the display port, the driver module, files and processes are used where
    // an operation needs them (without a display port every display read is unread). Both outlive the
    // session.
    CDvDisplaySession(DvSystem& system, CDvOutputContext& context);
    CDvDisplaySession(const CDvDisplaySession&) = delete;
    CDvDisplaySession& operator=(const CDvDisplaySession&) = delete;

    DvSystem& System() const { return m_system; }
    DvLog& Log() const { return *m_system.log; }
    CDvOutputContext& Context() const { return m_context; }
    bool HasDisplay() const { return m_system.display != nullptr; }
    IDvDisplayApi& Display() const { return *m_system.display; }
    // The Windows build reads and sets advanced colour through the newer interface (false without a
    // display port).
    bool Modern() const;

    // Acquires the driver table for the session: true once it is initialized (at once on later calls),
    // false while there is no driver (a later call tries again).
    bool AcquireDriver();
    const CDvNvApi& Driver() const { return m_api; }

    // The journal over the session's system context.
    CDvRecoveryJournal& Journal() { return m_journal; }

    // The bound target. BindRecord takes a record (a fresh one, or one loaded from disk) and makes its
    // saved identity the target; nothing is looked up.
    void BindRecord(const DvRecoveryRecord& record);
    DvRecoveryRecord& Record() { return m_record; }
    const DvRecoveryRecord& Record() const { return m_record; }
    // The identity the target was last found under (before any re-bind: the record's own fields).
    const DvDisplayIdentity& Target() const { return m_target; }

    // Binds the record and takes what it finds as the target, whatever its name or id. False when it
    // does not bind; passive as CDvRecoveryJournal::Bind tells it (a passive target may only be read).
    bool BindTarget(bool& passive);

    // The one re-bind before a display write: looks the record's target up afresh and checks it by the
    // rule. False (nothing adopted) when the driver, the binding or the rule fails.
    bool Rebind(DvRebindRule rule);
    bool TargetUnchanged() { return Rebind(DvRebindRule::Unchanged); }
    // The same check for a target found some other way (gdiName, displayId and the physical identity
    // set): a fresh record naming it must be unchanged. The session's record and target stay as they are.
    bool TargetUnchanged(const DvDisplayIdentity& identity);

    // The confirmation every shared step asks before it reads or writes the target: the re-bind by the
    // action's rule, then followRename and stillWanted. Without SetConfirmation: TargetUnchanged.
    void SetConfirmation(DvTargetConfirmation confirmation) { m_confirmation = std::move(confirmation); }
    bool ConfirmTarget();

private:
    bool Check(DvRecoveryRecord& record, DvRebindRule rule, DvDisplayIdentity& target);

    DvSystem& m_system;
    CDvOutputContext& m_context;
    CDvNvApi m_api;
    CDvRecoveryJournal m_journal;
    DvRecoveryRecord m_record;
    DvDisplayIdentity m_target;
    DvTargetConfirmation m_confirmation;
};

// Writes identity's target into record: GDI name, display id, physical path, EDID ids and connector
// instance; every other field stays.
void DvSetRecordTarget(DvRecoveryRecord& record, const DvDisplayIdentity& identity);

} // namespace SIGWEAVE
