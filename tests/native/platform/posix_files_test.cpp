// The POSIX files port on real temp files: Win32 error numbers, atomic replace, appends, path mapping.
#include "platform/temp_folder.h"
#include "sigweave/platform/posix/posix_files.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>

namespace SIGWEAVE {
namespace {

using testing::CTempFolder;
using testing::ReadAll;
using testing::WriteAll;

// The view covers the characters in place, so the span is valid only while the text lives. The
// length comes from the view and not from a terminator: "x" gives one byte, and null bytes inside
// a text are kept.
std::span<const std::byte> Bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

class PosixFiles : public ::testing::Test {
protected:
    // Must be declared before m_files, whose initializer reads this path; destruction then runs
    // the other way round, and the folder goes last.
    CTempFolder m_temp;
    CDvPosixFiles m_files{m_temp.Path() / "drives"};

    // The drive path of a name under C:\data, which exists.
    std::wstring Path(std::wstring_view name) { return L"C:\\data\\" + std::wstring(name); }
    // The disk side of Path: C:\data\f.bin there is drives/C/data/f.bin here. Tests prepare and
    // check files through it, without going through the port under test.
    std::filesystem::path Real(std::wstring_view name) {
        return m_temp.Path() / "drives" / "C" / "data" / name;
    }

    // Makes drives, C and data in one step. The port's CreateFolder could not do this, as it
    // refuses a missing parent with 3.
    void SetUp() override { std::filesystem::create_directories(Real(L"")); }
};

TEST_F(PosixFiles, MapsDrivePathsUnderTheRootAndKeepsOtherPaths) {
    const std::filesystem::path root = m_temp.Path() / "drives";
    EXPECT_EQ(m_files.MapPath(L"C:\\ProgramData\\LumaForge\\mpv-dv.log"),
              root / "C/ProgramData/LumaForge/mpv-dv.log");
    // The drive letter is folded to upper case, so c: and C: name the same folder.
    EXPECT_EQ(m_files.MapPath(L"c:\\x"), root / "C/x");
    EXPECT_EQ(m_files.MapPath(L"D:"), root / "D");
    // Without a drive letter the path stays outside the root, and just the separators change.
    EXPECT_EQ(m_files.MapPath(L"/tmp/pd\\LumaForge\\mpv-dv.log"),
              std::filesystem::path("/tmp/pd/LumaForge/mpv-dv.log"));
    // Each U+00E9 becomes the two UTF-8 bytes C3 A9 on disk.
    EXPECT_EQ(m_files.MapPath(L"C:\\\u00e9t\u00e9"), root / "C" / "\xc3\xa9t\xc3\xa9");
}

// Every operation tells a missing file in an existing folder (2) from a missing folder (3).
TEST_F(PosixFiles, ReportsWin32ErrorNumbers) {
    // The one file the table relies on; no folder named "no" is ever made, which is what separates
    // the 3 cases from the 2 cases.
    WriteAll(Real(L"present.bin"), "x");
    std::vector<std::byte> bytes;
    DvFileAttributes attributes;
    // The call is stored as a function, so it runs in the loop below, in table order, and its
    // failure message can name the case.
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t expected;
    };
    const Case cases[] = {
        {"attributes, missing file", [&] { return m_files.GetAttributes(Path(L"none.bin"), attributes); }, 2},
        {"attributes, missing folder",
         [&] { return m_files.GetAttributes(Path(L"no\\none.bin"), attributes); }, 3},
        {"read, missing file", [&] { return m_files.Read(Path(L"none.bin"), bytes); }, 2},
        {"read, missing folder", [&] { return m_files.Read(Path(L"no\\none.bin"), bytes); }, 3},
        {"read, a folder", [&] { return m_files.Read(L"C:\\data", bytes); }, 5},
        {"bounded read, missing file", [&] { return m_files.ReadAtMost(Path(L"none.bin"), 10, bytes); }, 2},
        {"bounded read, missing folder", [&] { return m_files.ReadAtMost(Path(L"no\\none.bin"), 10, bytes); },
         3},
        {"bounded read, a folder", [&] { return m_files.ReadAtMost(L"C:\\data", 10, bytes); }, 5},
        {"delete, missing file", [&] { return m_files.Delete(Path(L"none.bin")); }, 2},
        {"delete, missing folder", [&] { return m_files.Delete(Path(L"no\\none.bin")); }, 3},
        {"delete, a folder", [&] { return m_files.Delete(L"C:\\data"); }, 5},
        {"write, missing folder", [&] { return m_files.WriteThrough(Path(L"no\\x.bin"), Bytes("x")); }, 3},
        {"append, missing folder", [&] { return m_files.AppendText(Path(L"no\\x.log"), "x"); }, 3},
        {"rename, missing source", [&] { return m_files.ReplaceRename(Path(L"none.bin"), Path(L"t.bin")); },
         2},
        {"rename, missing target folder",
         [&] { return m_files.ReplaceRename(Path(L"present.bin"), Path(L"no\\t.bin")); }, 3},
        {"rename onto a folder", [&] { return m_files.ReplaceRename(Path(L"present.bin"), L"C:\\data"); }, 5},
        {"create folder, exists", [&] { return m_files.CreateFolder(L"C:\\data"); }, 183},
        {"create folder, missing parent", [&] { return m_files.CreateFolder(Path(L"no\\sub")); }, 3},
        {"empty path", [&] { return m_files.GetAttributes(L"", attributes); }, 3},
        {"embedded null", [&] { return m_files.Delete(std::wstring(L"C:\\data\\present.bin\0x", 22)); }, 123},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
    // Also covers the embedded null: a port that cut that name at the null would have deleted
    // present.bin. The failed renames must leave their source in place too.
    EXPECT_TRUE(std::filesystem::exists(Real(L"present.bin"))) << "no failed call touched the file";
}

// A path whose folder part is an existing file names no folder: Win32 says 3 (path not found), never 2.
TEST_F(PosixFiles, APathThroughAFileIsAPathNotFound) {
    WriteAll(Real(L"present.bin"), "x");
    // Gives C:\data\present.bin\x.bin, with a file where a folder is needed. POSIX calls report
    // this as ENOTDIR, unlike the ENOENT of a missing name.
    const std::wstring through = Path(L"present.bin\\x.bin");
    std::vector<std::byte> bytes;
    DvFileAttributes attributes;
    // No expected value per entry, since each operation must give the same 3. The lambdas hold
    // references to the locals above.
    const std::pair<const char*, std::function<uint32_t()>> cases[] = {
        {"attributes", [&] { return m_files.GetAttributes(through, attributes); }},
        {"attributes, two folders down",
         [&] { return m_files.GetAttributes(Path(L"present.bin\\sub\\x.bin"), attributes); }},
        {"read", [&] { return m_files.Read(through, bytes); }},
        {"write", [&] { return m_files.WriteThrough(through, Bytes("x")); }},
        {"append", [&] { return m_files.AppendText(through, "x"); }},
        {"delete", [&] { return m_files.Delete(through); }},
        {"create folder", [&] { return m_files.CreateFolder(through); }},
        {"rename from", [&] { return m_files.ReplaceRename(through, Path(L"t.bin")); }},
        {"rename to", [&] { return m_files.ReplaceRename(Path(L"present.bin"), through); }},
    };
    for (const auto& [what, call] : cases) {
        EXPECT_EQ(call(), 3u) << what;
    }
    EXPECT_EQ(ReadAll(Real(L"present.bin")), "x") << "the file on the way is untouched";
}

TEST_F(PosixFiles, WritesReadsAndDescribesFiles) {
    // The explicit length keeps what follows the null: 3 + 1 + 3 + 2 = 9 bytes. The null and the
    // CRLF would expose C string handling or newline translation.
    const std::string content("abc\0def\r\n", 9);
    ASSERT_EQ(m_files.WriteThrough(Path(L"f.bin"), Bytes(content)), 0u);
    // Had the second write appended, the read below would return 18 bytes.
    ASSERT_EQ(m_files.WriteThrough(Path(L"f.bin"), Bytes(content)), 0u) << "a second write truncates";

    // Starts with a stale byte, so a Read that adds to the vector instead of replacing its content
    // fails the comparison.
    std::vector<std::byte> read{std::byte{1}};
    ASSERT_EQ(m_files.Read(Path(L"f.bin"), read), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data()), read.size()), content);
    // The bounded read: a prefix of a longer file, the whole of a shorter one.
    ASSERT_EQ(m_files.ReadAtMost(Path(L"f.bin"), 4, read), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data()), read.size()), content.substr(0, 4));
    // A limit above the file size is no error; the call returns the 9 bytes there are.
    ASSERT_EQ(m_files.ReadAtMost(Path(L"f.bin"), 100, read), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data()), read.size()), content);

    DvFileAttributes attributes;
    ASSERT_EQ(m_files.GetAttributes(Path(L"f.bin"), attributes), 0u);
    EXPECT_EQ(attributes.size, content.size());
    EXPECT_FALSE(attributes.IsDirectory());
    ASSERT_EQ(m_files.GetAttributes(L"C:\\data", attributes), 0u);
    EXPECT_TRUE(attributes.IsDirectory());

    ASSERT_EQ(m_files.Delete(Path(L"f.bin")), 0u);
    // The folder still exists, hence 2 and not 3. The vector held 9 bytes from the read before, so
    // being empty proves the call cleared it.
    EXPECT_EQ(m_files.Read(Path(L"f.bin"), read), 2u);
    EXPECT_TRUE(read.empty()) << "a failed read leaves nothing behind";
}

TEST_F(PosixFiles, ReplaceRenameSwapsTheWholeFile) {
    // Longer than the new content on purpose: writing over it in place would leave "new old old".
    WriteAll(Real(L"state.bin"), "old old old");
    ASSERT_EQ(m_files.WriteThrough(Path(L"state.tmp"), Bytes("new")), 0u);
    ASSERT_EQ(m_files.ReplaceRename(Path(L"state.tmp"), Path(L"state.bin")), 0u);
    EXPECT_EQ(ReadAll(Real(L"state.bin")), "new");
    EXPECT_FALSE(std::filesystem::exists(Real(L"state.tmp")));
}

TEST_F(PosixFiles, AppendCreatesThenAppendsBytesAsGiven) {
    ASSERT_EQ(m_files.AppendText(Path(L"a.log"), "one\r\n"), 0u);
    ASSERT_EQ(m_files.AppendText(Path(L"a.log"), "two\n"), 0u);
    EXPECT_EQ(ReadAll(Real(L"a.log")), "one\r\ntwo\n");
}

// Appends of two processes never overwrite each other (the log of the player and of its helpers).
TEST_F(PosixFiles, AppendsOfTwoProcessesAreAllKept) {
    constexpr int kTexts = 300;
    const std::string line(100, 'c');
    // From here two processes run the same loop, each with its own copy of m_files but on the same
    // file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const std::string mine = child == 0 ? "C" + line + "\r\n" : "P" + line + "\r\n";
    for (int i = 0; i < kTexts; ++i) {
        // The child can't report through the test's assertions, so it signals a failed append by
        // its exit code. A failed append of the parent shows up as a missing line in the count
        // below.
        if (m_files.AppendText(Path(L"shared.log"), mine) != 0 && child == 0) {
            ::_exit(1);
        }
    }
    // _exit skips destructors; a normal return would remove the temp folder the parent still uses
    // and carry on with the test run in the child.
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    // The file may be read only after the child has ended, or its last lines could be missing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::istringstream in(ReadAll(Real(L"shared.log")));
    int parent = 0;
    int other = 0;
    for (std::string text; std::getline(in, text);) {
        // getline drops the \n but keeps the \r: 1 letter + 100 + 1 = 102.
        ASSERT_EQ(text.size(), line.size() + 2) << "a line was torn";
        (text[0] == 'P' ? parent : other) += 1;
    }
    EXPECT_EQ(parent, kTexts);
    EXPECT_EQ(other, kTexts);
}

} // namespace
} // namespace SIGWEAVE
