/*
 * Ties a journal record to the display it names and tests that tie again on demand. BindRecord
 * only copies the saved identity into the target, while BindTarget replaces it with what the
 * journal finds. Rebind, TargetUnchanged and ConfirmTarget all go through Check, which adopts a
 * found identity only once the chosen rule passes. The Bound and OwnedChange rules compare with
 * the current target, so a record has to be bound before they are used.
 */
#include "sigweave/output/target/display_session.h"

namespace SIGWEAVE {

CDvDisplaySession::CDvDisplaySession(DvSystem& system, CDvOutputContext& context)
    : m_system(system), m_context(context), m_journal(system) {}

bool CDvDisplaySession::Modern() const {
    return HasDisplay() && m_context.Build().IsModern(*m_system.display);
}

bool CDvDisplaySession::AcquireDriver() {
    return m_system.nvapi != nullptr && m_api.Acquire(*m_system.nvapi);
}

void CDvDisplaySession::BindRecord(const DvRecoveryRecord& record) {
    m_record = record;
    // Starting from an empty identity keeps fields that are not copied below from surviving from
    // the previous target.
    m_target = DvDisplayIdentity{};
    m_target.gdiName = record.GdiName();
    m_target.displayId = record.DisplayId();
    m_target.physicalPath = record.PhysicalPath();
    m_target.edidManufactureId = record.EdidManufactureId();
    m_target.edidProductCodeId = record.EdidProductCodeId();
    m_target.connectorInstance = record.ConnectorInstance();
}

// A passive binding still returns true and becomes the target, whereas Check refuses it, so the
// caller has to look at the flag.
bool CDvDisplaySession::BindTarget(bool& passive) {
    passive = false;
    DvDisplayIdentity bound;
    if (!AcquireDriver() || !m_journal.Bind(m_api, m_record, bound, passive)) {
        return false;
    }
    m_target = bound;
    return true;
}

bool CDvDisplaySession::Rebind(DvRebindRule rule) {
    return Check(m_record, rule, m_target);
}

bool CDvDisplaySession::TargetUnchanged(const DvDisplayIdentity& identity) {
    DvRecoveryRecord record = m_journal.NewRecord();
    DvSetRecordTarget(record, identity);
    DvDisplayIdentity target = identity;
    return Check(record, DvRebindRule::Unchanged, target);
}

bool CDvDisplaySession::ConfirmTarget() {
    // Copied before Rebind because FollowRename replaces m_record; read afterwards, the old and
    // new names would be equal.
    const std::wstring before = m_record.GdiName();
    if (!Rebind(m_confirmation.rule)) {
        return false;
    }
    // A false answer does not undo the re-bind: the target, and under FollowRename the saved
    // journal, already carry the new name.
    if (m_confirmation.followRename && !m_confirmation.followRename(before, m_target.gdiName)) {
        return false;
    }
    return !m_confirmation.stillWanted || m_confirmation.stillWanted();
}

bool CDvDisplaySession::Check(DvRecoveryRecord& record, DvRebindRule rule, DvDisplayIdentity& target) {
    DvDisplayIdentity bound;
    bool passive = false;
    if (!AcquireDriver() || !m_journal.Bind(m_api, record, bound, passive) || passive) {
        return false;
    }
    const bool legacy = record.Version() == 1;
    switch (rule) {
    case DvRebindRule::Unchanged:
        if (bound.displayId != record.DisplayId() || !DvSameDisplayText(bound.gdiName, record.GdiName())) {
            return false;
        }
        break;
    case DvRebindRule::Bound:
    case DvRebindRule::OwnedChange:
        if (!DvSameDisplayText(bound.physicalPath, target.physicalPath)) {
            return false;
        }
        if (bound.displayId != target.displayId || !DvSameDisplayText(bound.gdiName, target.gdiName)) {
            // If DISPLAY1 with id 5 is now DISPLAY2 with id 7 on the same path, Bound fails here,
            // while OwnedChange goes on for a non-legacy record that matches the disk. Only the
            // target takes the new values, not the record.
            if (rule != DvRebindRule::OwnedChange || legacy || !m_journal.MatchesDisk(record)) {
                return false;
            }
            Log().Format("DV recovery: same physical target rebound after owned change %ls/%u -> %ls/%u.",
                         target.gdiName.c_str(), target.displayId, bound.gdiName.c_str(), bound.displayId);
        }
        break;
    case DvRebindRule::FollowRename:
        if (legacy || bound.displayId != record.DisplayId()) {
            return false;
        }
        if (!DvSameDisplayText(bound.gdiName, record.GdiName())) {
            if (!m_journal.MatchesDisk(record)) {
                return false;
            }
            // The rename is saved from a copy, so a failed save leaves the caller's record with
            // its old name.
            DvRecoveryRecord renamed = record;
            renamed.SetGdiName(bound.gdiName);
            if (!m_journal.Save(renamed)) {
                return false;
            }
            const std::wstring old = record.GdiName();
            record = renamed;
            Log().Format(
                "DV entry: same physical target renamed %ls -> %ls, NV=%u; journal rebound, no extra "
                "display switch.",
                old.c_str(), bound.gdiName.c_str(), bound.displayId);
        }
        break;
    }
    target = bound;
    return true;
}

// Covers the same six fields that BindRecord reads back, so a new identity field belongs in both.
void DvSetRecordTarget(DvRecoveryRecord& record, const DvDisplayIdentity& identity) {
    record.SetGdiName(identity.gdiName);
    record.SetDisplayId(identity.displayId);
    record.SetPhysicalPath(identity.physicalPath);
    record.SetEdidManufactureId(identity.edidManufactureId);
    record.SetEdidProductCodeId(identity.edidProductCodeId);
    record.SetConnectorInstance(identity.connectorInstance);
}

} // namespace SIGWEAVE
