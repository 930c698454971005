// Dump files: names, retention of the two newest of a kind, and the listing of the files port behind it.
#include "diagnostics/diagnostics_rig.h"
#include "sigweave/diagnostics/dump_writer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace SIGWEAVE::TEST {
namespace {

// A file whose last write lies `age` seconds in the past.
void Plant(const std::filesystem::path& path, int age) {
    // The content goes in first and the time is set after it, because a later write would replace
    // the backdated time with the present one.
    testing::WriteAll(path, "MDMP");
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::seconds(age));
}

// Retention counts per kind and leaves the new dump out of the count. Of the five old hang dumps,
// those aged 100 and 200 s stay and those aged 300, 400 and 500 s go, so three hang dumps remain
// with the new one. The three crash dumps are older than these and all stay.
TEST(DumpWriter, AHangDumpKeepsTheTwoNewestHangDumpsAndLeavesCrashDumpsAlone) {
    DiagnosticsRig rig;
    rig.diagnostics.AddProcess(900, L"C:\\mpv\\mpv.exe");
    // Five hang dumps, newest last by time (not by name), two crash dumps, and files that only look alike.
    Plant(rig.Folder() / "hang-20260101-000005-1.dmp", 500);
    // The numbers in these names run against the ages: the name ending in 000004-1 is older on
    // disk than the one ending in 000002-1. Choosing by name would therefore keep the wrong files.
    Plant(rig.Folder() / "hang-20260101-000004-1.dmp", 400);
    Plant(rig.Folder() / "hang-20260101-000003-1.dmp", 300);
    Plant(rig.Folder() / "hang-20260101-000002-1.dmp", 200);
    // The newest of the old hang dumps has an upper-case name. It survives only if it is found
    // regardless of case and judged by its time.
    Plant(rig.Folder() / "HANG-20260101-000001-1.DMP", 100);
    Plant(rig.Folder() / "crash-20250101-000000-1.dmp", 900);
    Plant(rig.Folder() / "crash-20250101-000001-1.dmp", 800);
    Plant(rig.Folder() / "crash-20250101-000002-1.dmp", 700);
    // This is the oldest entry, so a pattern that took the start of the extension for a match
    // would remove it first.
    Plant(rig.Folder() / "hang-notes.dmpx", 1000);
    // The folder's name fits the hang pattern exactly; it must neither use up one of the two kept
    // places nor be removed.
    std::filesystem::create_directories(rig.Folder() / "hang-folder.dmp");

    const DvCreatedObject process = rig.diagnostics.OpenProcessForDump(900);
    ASSERT_NE(process.handle, 0u);
    ASSERT_TRUE(DvWriteDump(rig.system, DvDumpKind::Hang, {process.handle, 900, nullptr, 0}, 100));

    // The upper-case name comes first because 'H' sorts before 'c' and 'h'. The new name is made
    // of the kind, the rig's date and time, and the id of the dumped process.
    EXPECT_EQ(rig.Dumps(),
              (std::vector<std::string>{"HANG-20260101-000001-1.DMP", "crash-20250101-000000-1.dmp",
                                        "crash-20250101-000001-1.dmp", "crash-20250101-000002-1.dmp",
                                        "hang-20260101-000002-1.dmp", "hang-20260506-070809-900.dmp"}));
    EXPECT_TRUE(std::filesystem::exists(rig.Folder() / "hang-notes.dmpx"));
    EXPECT_TRUE(std::filesystem::is_directory(rig.Folder() / "hang-folder.dmp"));
    EXPECT_EQ(testing::ReadAll(rig.Folder() / "hang-20260506-070809-900.dmp"), "MDMP pid 900");
    const std::wstring path = rig.WideFolder() + L"\\hang-20260506-070809-900.dmp";
    // The log holds one line, with the full path of the new dump; removing the three older ones
    // writes nothing.
    EXPECT_EQ(rig.FileLines(), std::vector<std::string>{"Diagnostics: dump file " + DvUtf8FromWide(path)});
    const auto dumps = rig.diagnostics.Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].dumpType, kDvDumpType);
    EXPECT_FALSE(dumps[0].withException);
}

// With equal times the greater path counts as the newer file: of a, b and c the two kept are b and
// c.
TEST(DumpWriter, EqualTimesAreOrderedByPath) {
    DiagnosticsRig rig;
    for (const char* name : {"crash-c.dmp", "crash-a.dmp", "crash-b.dmp"}) {
        Plant(rig.Folder() / name, 50);
    }
    // Plant reads the clock on each call, so three files planted with the same age still differ
    // slightly. Copying the time of crash-c makes them truly equal, and only then does the path
    // decide.
    std::filesystem::last_write_time(rig.Folder() / "crash-a.dmp",
                                     std::filesystem::last_write_time(rig.Folder() / "crash-c.dmp"));
    std::filesystem::last_write_time(rig.Folder() / "crash-b.dmp",
                                     std::filesystem::last_write_time(rig.Folder() / "crash-c.dmp"));
    DvPruneDumps(rig.files, rig.WideFolder(), DvDumpKind::Crash);
    EXPECT_EQ(rig.Dumps(), (std::vector<std::string>{"crash-b.dmp", "crash-c.dmp"}));
}

// Two failures at different stages: first the dump itself fails, then the file cannot be opened.
// Both return false.
TEST(DumpWriter, AFileThatCannotBeCreatedOrWrittenLeavesNothing) {
    DiagnosticsRig rig;
    rig.diagnostics.AddProcess(900, L"C:\\mpv\\mpv.exe");
    const DvCreatedObject process = rig.diagnostics.OpenProcessForDump(900);
    rig.diagnostics.SetDumpError(299); // ERROR_PARTIAL_COPY
    EXPECT_FALSE(DvWriteDump(rig.system, DvDumpKind::Hang, {process.handle, 900, nullptr, 0}, 100));
    // A failed dump must leave neither a partial file nor a log line that names one.
    EXPECT_TRUE(rig.Dumps().empty());
    EXPECT_TRUE(rig.FileLines().empty());

    rig.diagnostics.SetDumpError(0);
    CDvFaultyFiles faulty(rig.files);
    faulty.FailFrom(DvFileOp::WriteThrough, 1, kDvErrorAccessDenied);
    rig.system.files = &faulty;
    // The writer and this second fake both get the failing files port, so neither can reach the
    // disk by way of the rig's own.
    CDvFakeDiagnostics refusing(faulty, 4242);
    rig.system.diagnostics = &refusing;
    EXPECT_FALSE(
        DvWriteDump(rig.system, DvDumpKind::Crash, {refusing.CurrentProcess(), 4242, nullptr, 0}, 100));
    EXPECT_TRUE(refusing.Dumps().empty()) << "no dump is written without a file";
}

TEST(FilesListing, MatchesNamesOfAnyCaseAndListsFilesOnly) {
    DiagnosticsRig rig;
    Plant(rig.Folder() / "hang-1.dmp", 10);
    Plant(rig.Folder() / "Hang-2.DMP", 20);
    Plant(rig.Folder() / "crash-1.dmp", 30);
    std::filesystem::create_directories(rig.Folder() / "hang-3.dmp");
    std::vector<DvListedFile> listed;
    ASSERT_EQ(rig.files.ListFiles(rig.WideFolder(), L"hang-*.dmp", listed), kDvErrorSuccess);
    // The order of the listing is not relied on, so it is sorted here. By code unit 'H' comes
    // before 'h', which puts Hang-2.DMP at index 0 and hang-1.dmp at index 1.
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, rig.WideFolder() + L"\\Hang-2.DMP");
    EXPECT_EQ(listed[1].path, rig.WideFolder() + L"\\hang-1.dmp");
    EXPECT_GT(listed[1].lastWriteTime, listed[0].lastWriteTime) << "hang-1 was written 10 s after Hang-2";
    // Ten seconds are 10 x 10,000,000 units, which is 10e7. The tolerance of 1e6 units is 0.1 s,
    // for the time that passes between the two Plant calls.
    EXPECT_NEAR(static_cast<double>(listed[1].lastWriteTime - listed[0].lastWriteTime), 10e7, 1e6)
        << "FILETIME units: 100 ns";

    // The vector still holds two entries from the first call; a size of 1 shows that a listing
    // replaces the old content and does not append to it.
    EXPECT_EQ(rig.files.ListFiles(rig.WideFolder(), L"h?ng-1.dmp", listed), kDvErrorSuccess);
    EXPECT_EQ(listed.size(), 1u);
    // An existing folder without a match and a folder that does not exist give different errors,
    // and a failed listing leaves no old entries behind.
    EXPECT_EQ(rig.files.ListFiles(rig.WideFolder(), L"none-*.dmp", listed), kDvErrorFileNotFound);
    EXPECT_EQ(rig.files.ListFiles(rig.WideFolder() + L"\\missing", L"*", listed), kDvErrorPathNotFound);
    EXPECT_TRUE(listed.empty());
}

} // namespace
} // namespace SIGWEAVE::TEST
