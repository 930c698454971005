// The recovery journal over the real Win32 files port on Wine's file system.
//
//   swv_journal_check            all checks
//   swv_journal_check writer     (started by the checks) saves numbered records in a loop until killed
//
// The checks point PROGRAMDATA at a folder of their own (the writer inherits it), kill writers at
// arbitrary moments of their save loop and read the journal meanwhile and afterwards: every record read
// must be one complete record a writer saved. Prints "ok: ..." / "FAIL: ..." lines; the exit code is the
// number of failures.
#include "sigweave/context/platform_context.h"
#include "sigweave/output/journal/recovery_journal.h"

#include "../common/wine_check.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace SIGWEAVE;

using WINECHECK::Check;
using WINECHECK::g_failures;
using WINECHECK::OwnPath;

namespace {

constexpr char kRefusal[] =
    "Dolby Vision output: restore state could not be saved; refusing further display changes.";

// The ports of this process and a journal over them.
struct CJournalHost {
    CDvPlatformContext platform{{.processes = true}};
    IDvFiles& files = *platform.System().files;
    DvLog& log = platform.Log();
    CDvRecoveryJournal journal{platform.System()};
};

// Record number n: every field it has is derived from n, so a record mixed from two saves is told apart.
DvRecoveryRecord Numbered(CDvRecoveryJournal& journal, uint32_t n) {
    DvRecoveryRecord r = journal.NewRecord();
    r.SetDisplayId(0x80000000u | n);
    r.SetGdiName(L"\\\\.\\DISPLAY" + std::to_wstring(n % 7 + 1));
    std::vector<std::byte> fill(52, static_cast<std::byte>(n % 251));
    r.SetSavedHdr(fill);
    r.SetSavedColour(std::span(fill).first(24));
    r.SetColourChanged((n & 1) != 0);
    r.SetTimingChanged((n & 2) != 0);
    DvDevModeW mode;
    mode.SetDmSize(220);
    mode.SetWidth(n + 1);
    mode.SetHeight(n + 2);
    mode.SetFrequency(n + 3);
    r.SetSavedDesktop(mode);
    r.SetPhysicalPath(L"\\\\?\\DISPLAY#TST" + std::to_wstring(n) + L"#" + std::wstring(90, L'p'));
    r.SetConnectorInstance(n);
    r.SetWcgFlags(5);
    r.SetWcgSnapshotMode(n);
    return r;
}

// The record as some writer saved it (the owner may be any writer process).
bool IsSavedRecord(CDvRecoveryJournal& journal, const DvRecoveryRecord& read) {
    DvRecoveryRecord expected = Numbered(journal, read.WcgSnapshotMode());
    expected.SetOwnerPid(read.OwnerPid());
    expected.SetOwnerStartTime(read.OwnerStartTime());
    return read == expected;
}

std::string ReadText(const std::wstring& path) {
    std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Writer() {
    CJournalHost host;
    // Numbers go on from the journal's, so every save changes the file.
    DvRecoveryRecord last;
    uint32_t n = host.journal.Load(last) ? last.WcgSnapshotMode() + 1 : 1;
    for (;; ++n) {
        (void)host.journal.Save(Numbered(host.journal, n)); // a rename refused by a reader is a failed save
    }
}

void SaveAndLoad(CJournalHost& host) {
    const DvRecoveryRecord record = Numbered(host.journal, 1);
    Check(host.journal.Save(record), "a record saves");
    DvRecoveryRecord loaded;
    Check(host.journal.Load(loaded) && loaded == record, "and loads back byte for byte");
    Check(!host.journal.IsAbsent(), "the journal is present");
    DvFileAttributes attributes;
    Check(host.files.GetAttributes(host.journal.JournalPath() + L".tmp", attributes) == kDvErrorFileNotFound,
          "no temporary file remains after a save");

    // A file longer than any record is read only as far as it tells.
    const std::wstring big = host.journal.FolderPath() + L"\\big.bin";
    std::vector<std::byte> bytes(3'000'000, std::byte{1});
    Check(host.files.WriteThrough(big, bytes) == kDvErrorSuccess, "a 3 MB file is written");
    std::vector<std::byte> read;
    const uint32_t error = host.files.ReadAtMost(big, kDvJournalReadLimit, read);
    Check(error == kDvErrorSuccess && read.size() == 657,
          "the bounded read stops at 657 bytes (" + std::to_string(read.size()) + ")");
    DvRecoveryRecord ignored;
    Check(!host.journal.ReadFile(big, ignored), "and the file is invalid");
    (void)host.files.Delete(big);
}

void SaveOntoAnOpenJournal(CJournalHost& host) {
    const DvRecoveryRecord old = Numbered(host.journal, 2);
    Check(host.journal.Save(old), "the old record saves");
    const std::wstring path = host.journal.JournalPath();
    HANDLE reader =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Check(reader != INVALID_HANDLE_VALUE, "a reader holds the journal open");
    const DvRecoveryRecord next = Numbered(host.journal, 3);
    const bool saved = host.journal.Save(next);
    ::CloseHandle(reader);
    DvRecoveryRecord loaded;
    (void)host.journal.Load(loaded);
    // Wine refuses the rename (error 5); Windows may allow it. Either way the result is reported truly.
    if (saved) {
        Check(loaded == next, "a save that reports success replaced the journal");
    } else {
        Check(loaded == old, "a refused save leaves the old journal");
        const std::string log = ReadText(host.log.FilePath());
        Check(log.find(kRefusal) != std::string::npos, "and the refusal line is logged");
    }
    Check(host.journal.Save(next), "the save goes through once the reader closed the file");
}

PROCESS_INFORMATION StartWriter() {
    std::wstring command = L"\"" + OwnPath() + L"\" writer";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        process.hProcess = nullptr;
    }
    return process;
}

void KilledWriters(CJournalHost& host) {
    constexpr int kRounds = 25;
    int tornWhileRunning = 0;
    int readsWhileRunning = 0;
    int tornAfterKill = 0;
    uint32_t lastNumber = 0;
    int advanced = 0;
    for (int round = 0; round < kRounds; ++round) {
        PROCESS_INFORMATION writer = StartWriter();
        if (writer.hProcess == nullptr) {
            Check(false, "the writer process starts");
            return;
        }
        // Read while it saves: any record that reads must be whole. Reads may fail meanwhile (the file
        // is being replaced); they must never return a mix.
        const ULONGLONG until = ::GetTickCount64() + 40 + static_cast<ULONGLONG>(round * 7 % 60);
        while (::GetTickCount64() < until) {
            DvRecoveryRecord read;
            if (host.journal.ReadFile(host.journal.JournalPath(), read)) {
                ++readsWhileRunning;
                tornWhileRunning += IsSavedRecord(host.journal, read) ? 0 : 1;
            }
        }
        ::TerminateProcess(writer.hProcess, 9);
        ::WaitForSingleObject(writer.hProcess, 10000);
        ::CloseHandle(writer.hThread);
        ::CloseHandle(writer.hProcess);

        DvRecoveryRecord loaded;
        if (!host.journal.Load(loaded) || !IsSavedRecord(host.journal, loaded)) {
            ++tornAfterKill;
            continue;
        }
        advanced += loaded.WcgSnapshotMode() > lastNumber ? 1 : 0;
        lastNumber = loaded.WcgSnapshotMode();
    }
    Check(tornAfterKill == 0, "after every kill the journal loads as one complete saved record (" +
                                  std::to_string(tornAfterKill) + " of " + std::to_string(kRounds) + " not)");
    Check(tornWhileRunning == 0, "readers during the saves saw only complete records (" +
                                     std::to_string(readsWhileRunning) + " reads, " +
                                     std::to_string(tornWhileRunning) + " not)");
    Check(readsWhileRunning > 0, "some reads succeeded while the writers ran");
    Check(advanced > 0,
          "the writers' saves reached the disk (last record " + std::to_string(lastNumber) + ")");
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // A journal folder of this run's own, inherited by the writers.
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring programData = std::wstring(temp) + L"swv-journal-check";
    if (argc == 2 && std::wstring(argv[1]) == L"writer") {
        return Writer();
    }
    ::CreateDirectoryW(programData.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"PROGRAMDATA", programData.c_str());
    CJournalHost host;
    (void)host.files.Delete(host.journal.JournalPath());
    (void)host.files.Delete(host.journal.MarkerPath());
    SaveAndLoad(host);
    SaveOntoAnOpenJournal(host);
    KilledWriters(host);
    DvRecoveryRecord current;
    if (host.journal.Load(current)) {
        Check(host.journal.Clear(current) && host.journal.IsAbsent(), "the journal clears at the end");
    }
    return g_failures;
}
