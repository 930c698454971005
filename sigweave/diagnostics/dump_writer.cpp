/*
 * Writes crash and hang minidumps into the log's folder and limits how many old ones stay.
 * DvWriteDump prunes first, then creates the file, has the diagnostics port fill it, closes it,
 * and either logs the path or deletes the file. Each kind is pruned by itself, so a run of hangs
 * cannot push out a crash dump. DvPruneDumps finds files by the names DvDumpFileName builds, so
 * the two must change together.
 */
#include "sigweave/diagnostics/dump_writer.h"

#include "sigweave/log/log.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

namespace SIGWEAVE {

namespace {

// FindFirstFileW also matches longer extensions through short names ("*.dmp" finds "x.dmpx"): only names
// that really are "<kind>-....dmp" count.
bool IsDumpOf(std::wstring_view path, std::wstring_view kind) {
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
    for (wchar_t& c : name) {
        // Folded to lower case so that "CRASH-1.DMP" counts too; kind must therefore be lower
        // case.
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    const std::wstring prefix = std::wstring(kind) + L"-";
    // The 4 is the length of ".dmp". The size must be greater, not equal, so "crash-.dmp" (10
    // characters, 6 + 4) does not count.
    return name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(L".dmp");
}

} // namespace

const wchar_t* DvDumpKindName(DvDumpKind kind) {
    return kind == DvDumpKind::Crash ? L"crash" : L"hang";
}

std::wstring DvDumpFileName(std::wstring_view folder, DvDumpKind kind, const DvLocalTime& time,
                            uint32_t processId) {
    char name[96];
    std::snprintf(name, sizeof name, "\\%s-%04u%02u%02u-%02u%02u%02u-%lu.dmp",
                  kind == DvDumpKind::Crash ? "crash" : "hang", unsigned{time.year}, unsigned{time.month},
                  unsigned{time.day}, unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second},
                  static_cast<unsigned long>(processId));
    return std::wstring(folder) + DvWideFromUtf8(name);
}

void DvPruneDumps(IDvFiles& files, std::wstring_view folder, DvDumpKind kind) {
    const std::wstring kindName = DvDumpKindName(kind);
    std::vector<DvListedFile> listed;
    if (files.ListFiles(folder, kindName + L"-*.dmp", listed) != kDvErrorSuccess) {
        return;
    }
    std::erase_if(listed, [&](const DvListedFile& file) { return !IsDumpOf(file.path, kindName); });
    // Oldest first; equal write times fall back to the path, which keeps the order definite.
    std::sort(listed.begin(), listed.end(), [](const DvListedFile& a, const DvListedFile& b) {
        return a.lastWriteTime != b.lastWriteTime ? a.lastWriteTime < b.lastWriteTime : a.path < b.path;
    });
    if (listed.size() <= kDvDumpsKept) {
        return;
    }
    // Adding on the left avoids an unsigned subtraction. With two files too many, i takes 0 and 1,
    // the two oldest. The new dump comes afterwards, so kDvDumpsKept + 1 can remain.
    for (size_t i = 0; i + kDvDumpsKept < listed.size(); ++i) {
        (void)files.Delete(listed[i].path); // a file that cannot go stays; the new dump is written anyway
    }
}

bool DvWriteDump(DvSystem& system, DvDumpKind kind, const DvDumpTarget& target, uint32_t lockWaitMs) {
    IDvDiagnostics& diagnostics = *system.diagnostics;
    DvLog& log = *system.log;
    const std::wstring folder = log.FolderPath();
    (void)system.files->CreateFolder(folder); // normally the log made it already
    DvPruneDumps(*system.files, folder, kind);

    const std::wstring path = DvDumpFileName(folder, kind, system.clock->LocalTime(), target.processId);
    const DvCreatedObject file = diagnostics.CreateOwnerOnlyFile(path);
    // No file was opened, so there is nothing to close or delete.
    if (file.handle == 0) {
        return false;
    }
    const uint32_t error = diagnostics.WriteMiniDump(target.process, target.processId, file.handle,
                                                     kDvDumpType, target.exception, target.threadId);
    // Closed on success and failure alike, and before the Delete below, since Windows may refuse
    // to delete a file that is still open.
    diagnostics.CloseHandle(file.handle);
    if (error != kDvErrorSuccess) {
        (void)system.files->Delete(path); // a torn dump helps nobody and may hold half a secret
        return false;
    }
    log.FormatFileBounded(lockWaitMs, "Diagnostics: dump file %s", DvUtf8FromWide(path).c_str());
    return true;
}

} // namespace SIGWEAVE
