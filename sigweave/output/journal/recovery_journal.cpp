#include "sigweave/output/journal/recovery_journal.h"

#include "sigweave/output/journal/owner_alive.h"

#include <algorithm>
#include <vector>

namespace SIGWEAVE {

namespace {

bool Absent(uint32_t error) {
    return error == kDvErrorFileNotFound || error == kDvErrorPathNotFound;
}

bool Flag01(uint8_t value) {
    return value <= 1;
}

bool SameSpan(std::span<const std::byte> a, std::span<const std::byte> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

bool DvSameOwnerAndTarget(const DvRecoveryRecord& a, const DvRecoveryRecord& b) {
    return a.Magic() == b.Magic() && a.OwnerPid() == b.OwnerPid() &&
           a.OwnerStartTime() == b.OwnerStartTime() && a.DisplayId() == b.DisplayId() &&
           SameSpan(a.GdiNameBytes(), b.GdiNameBytes()) &&
           SameSpan(a.PhysicalPathBytes(), b.PhysicalPathBytes()) &&
           a.EdidManufactureId() == b.EdidManufactureId() && a.EdidProductCodeId() == b.EdidProductCodeId() &&
           a.ConnectorInstance() == b.ConnectorInstance();
}

bool DvRecoveryBytesValid(std::span<const std::byte> bytes) {
    const DvRecoveryRecord record = DvRecoveryRecord::FromBytes(bytes);
    size_t expected = 0;
    switch (record.Magic()) {
    case kDvRecoveryMagicV1:
        expected = kDvRecoveryBytesV1;
        break;
    case kDvRecoveryMagicV2:
        expected = kDvRecoveryBytesV2;
        break;
    case kDvRecoveryMagicV3:
        expected = kDvRecoveryBytesV3;
        break;
    default:
        return false;
    }
    if (bytes.size() != expected) {
        return false;
    }
    if (!Flag01(record.ColourChanged()) || !Flag01(record.TimingChanged()) || !Flag01(record.ModeChanged()) ||
        !Flag01(record.WindowsHdrOff())) {
        return false;
    }
    // Bits above the three known ones never appear, and any bit needs the "captured" bit.
    const uint32_t wcg = record.WcgFlags();
    return wcg <= 7 && (wcg == 0 || (wcg & kDvWcgCaptured) != 0);
}

std::wstring CDvRecoveryJournal::FolderPath() {
    // The log's program-data folder.
    std::wstring folder = DvProgramDataFolder(*m_system.environment);
    folder += kDvJournalFolderName;
    (void)m_system.files->CreateFolder(folder); // exists already, or the writes below report it
    return folder;
}

std::wstring CDvRecoveryJournal::JournalPath() {
    return FolderPath() + std::wstring(kDvJournalFileName);
}

std::wstring CDvRecoveryJournal::MarkerPath() {
    return JournalPath() + std::wstring(kDvJournalMarkerSuffix);
}

DvRecoveryRecord CDvRecoveryJournal::NewRecord() {
    DvRecoveryRecord record;
    record.SetMagic(kDvRecoveryMagicV3);
    record.SetOwnerPid(m_system.processes->CurrentProcessId());
    record.SetOwnerStartTime(m_system.processes->CurrentProcessCreationTime());
    return record;
}

bool CDvRecoveryJournal::SaveTo(const std::wstring& target, const DvRecoveryRecord& record) {
    const std::wstring temp = target + std::wstring(kDvJournalTempSuffix);
    const std::span<const std::byte> bytes = record.Bytes().first(record.StoredLength());
    // A record that no reader would accept (unknown magic, a flag byte other than 0 or 1, impossible WCG
    // flags) is refused before anything is written: it would replace the last good record, the only copy
    // of the display's original state, with one that every later Load rejects.
    // Otherwise create (no sharing, always-create, write-through), write the full count, flush, close;
    // then the replacing, write-through rename. Until the rename the target holds the previous record.
    const bool saved = DvRecoveryBytesValid(bytes) &&
                       m_system.files->WriteThrough(temp, bytes) == kDvErrorSuccess &&
                       m_system.files->ReplaceRename(temp, target) == kDvErrorSuccess;
    if (!saved) {
        m_system.log->Format(
            "Dolby Vision output: restore state could not be saved; refusing further display changes.");
    }
    return saved;
}

bool CDvRecoveryJournal::Save(const DvRecoveryRecord& record) {
    return SaveTo(JournalPath(), record);
}

bool CDvRecoveryJournal::SaveAttempt(const DvRecoveryRecord& record) {
    return SaveTo(MarkerPath(), record);
}

DvJournalFileRead CDvRecoveryJournal::ReadFileDetail(std::wstring_view path, DvRecoveryRecord& record) {
    record = NewRecord();
    DvJournalFileRead result;
    std::vector<std::byte> bytes;
    result.error = m_system.files->ReadAtMost(path, kDvJournalReadLimit, bytes);
    if (result.error != kDvErrorSuccess) {
        return result;
    }
    result.bytes = bytes.size();
    result.valid = DvRecoveryBytesValid(bytes);
    if (result.valid) {
        // The preset beyond the file's version is all zero (its owner fields lie in every version), so
        // the image of the bytes read is the preset overlaid with them.
        record = DvRecoveryRecord::FromBytes(bytes);
    }
    return result;
}

bool CDvRecoveryJournal::ReadFile(std::wstring_view path, DvRecoveryRecord& record) {
    return ReadFileDetail(path, record).valid;
}

uint32_t CDvRecoveryJournal::Existence(const std::wstring& path) {
    DvFileAttributes attributes;
    return m_system.files->GetAttributes(path, attributes);
}

bool CDvRecoveryJournal::Load(DvRecoveryRecord& record) {
    const std::wstring journal = JournalPath();
    if (ReadFile(journal, record)) {
        return true;
    }
    if (!Absent(Existence(journal))) {
        return false; // an existing journal that does not read is state to keep, never the marker
    }
    return ReadFile(journal + std::wstring(kDvJournalMarkerSuffix), record);
}

bool CDvRecoveryJournal::IsAbsent() {
    const std::wstring journal = JournalPath();
    return Absent(Existence(journal)) && Absent(Existence(journal + std::wstring(kDvJournalMarkerSuffix)));
}

bool CDvRecoveryJournal::MatchesDisk(const DvRecoveryRecord& record) {
    DvRecoveryRecord onDisk;
    if (!Load(onDisk)) {
        return false;
    }
    const size_t length = record.StoredLength();
    if (!SameSpan(onDisk.Bytes().first(length), record.Bytes().first(length))) {
        return false;
    }
    const std::wstring marker = MarkerPath();
    if (const uint32_t error = Existence(marker); error != kDvErrorSuccess) {
        return Absent(error);
    }
    DvRecoveryRecord attempt;
    return ReadFile(marker, attempt) && DvSameOwnerAndTarget(attempt, record);
}

bool CDvRecoveryJournal::Clear(DvRecoveryRecord& record) {
    if (!MatchesDisk(record)) {
        return false; // another process changed the files: keep everything
    }
    const std::wstring journal = JournalPath();
    if (const uint32_t error = m_system.files->Delete(journal); error != kDvErrorSuccess && !Absent(error)) {
        return false;
    }
    if (const uint32_t error = m_system.files->Delete(journal + std::wstring(kDvJournalMarkerSuffix));
        error != kDvErrorSuccess && !Absent(error)) {
        return false;
    }
    record = NewRecord();
    return true;
}

bool CDvRecoveryJournal::OwnerAlive(const DvRecoveryRecord& record) {
    return DvOwnerAlive(*m_system.processes, record.OwnerPid(), record.OwnerStartTime());
}

bool CDvRecoveryJournal::Bind(const CDvNvApi& api, const DvRecoveryRecord& record,
                              DvDisplayIdentity& identity, bool& passive) {
    passive = false;
    if (record.DisplayId() == 0 || !record.GdiNameTerminated() || record.GdiName().empty()) {
        return false;
    }
    const int version = record.Version();
    const bool legacy = version == 1;
    if (version == 0) {
        return false;
    }
    const std::wstring physicalPath = record.PhysicalPath();
    if (!legacy && (!record.PhysicalPathTerminated() || physicalPath.empty())) {
        return false;
    }

    DvDisplayPathList paths;
    if (!EnumerateDisplayPaths(api, m_system, paths)) {
        return false;
    }
    const auto matches = [&](const DvDisplayIdentity& path) {
        if (legacy) {
            return path.displayId == record.DisplayId();
        }
        return DvSameDisplayText(path.physicalPath, physicalPath) &&
               path.edidManufactureId == record.EdidManufactureId() &&
               path.edidProductCodeId == record.EdidProductCodeId() &&
               path.connectorInstance == record.ConnectorInstance();
    };
    const DvDisplayIdentity* bound = nullptr;
    size_t matched = 0;
    for (const DvDisplayIdentity& path : paths) {
        if (!matches(path)) {
            continue;
        }
        // A clone, a shared screen or a shared display id: no change may go there, whichever path it is.
        if (!IsUniqueHdmiTarget(paths, path)) {
            return false;
        }
        bound = &path;
        ++matched;
    }
    if (matched != 1) {
        return false;
    }
    identity = *bound;
    passive = legacy && !DvSameDisplayText(bound->gdiName, record.GdiName());
    return true;
}

} // namespace SIGWEAVE
