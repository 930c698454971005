// DvLog over real temp files: the file writer, rotation, the program-data folder and the host routing.
#include "platform/temp_folder.h"
#include "sigweave/log/log.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

namespace SIGWEAVE {
namespace {

using testing::CTempFolder;
using testing::ReadAll;
using testing::WriteAll;

// Holds its own copy of the text, so a test can inspect it after the callback has returned.
struct HostLine {
    int level;
    std::string text;
};

// Wires a real log to a temp folder, a fixed clock and a fixed environment. The members depend on
// each other in declaration order: the faulty file layer wraps the real one, the system points at
// the clock, files and environment, and the log is built from the system. Reordering them would
// hand out references to objects not yet constructed.
class Log : public ::testing::Test {
protected:
    CTempFolder m_temp;
    CDvPosixFiles m_realFiles{m_temp.Path() / "drives"};
    CDvFaultyFiles m_files{m_realFiles};
    // Time stands still until a test advances it, so each expected stamp can be written out in
    // full as 2026-03-04 05:06:07.089.
    CDvVirtualClock m_clock{{2026, 3, 4, 5, 6, 7, 89}};
    // The number reappears in square brackets after the stamp on every line in the file.
    CDvFixedEnvironment m_environment{777};
    DvSystem m_system{&m_clock, &m_files, &m_environment};
    DvLog m_log{m_system};

    // Taken inside the callback while it appends to m_host. The tests read the list without it,
    // once the logging call has returned.
    std::mutex m_hostLock;
    std::vector<HostLine> m_host;

    std::filesystem::path ProgramData() { return m_temp.Path() / "programdata"; }
    std::filesystem::path LogFile() { return ProgramData() / "LumaForge" / "mpv-dv.log"; }
    std::filesystem::path OldLogFile() { return ProgramData() / "LumaForge" / "mpv-dv.old.log"; }
    std::string Logged() { return ReadAll(LogFile()); }

    // Creates the program-data folder but not the LumaForge folder below it, which is left for the
    // log to make on its first write.
    void SetUp() override {
        std::filesystem::create_directories(ProgramData());
        m_environment.Set(L"PROGRAMDATA", DvWideFromUtf8(ProgramData().string()));
    }

    // The callback is a captureless lambda, so it fits a plain function pointer, and the fixture
    // travels through the user argument instead. Tests that need no host leave this out.
    void InstallHost() {
        m_log.SetHostCallback(
            [](void* user, int level, const char* text) {
                auto* self = static_cast<Log*>(user);
                std::lock_guard guard(self->m_hostLock);
                self->m_host.push_back({level, text});
            },
            this);
    }
};

TEST_F(Log, WritesOneStampedCrLfLinePerPieceOfText) {
    InstallHost();
    // The formatted text is split at newlines. The empty piece in the middle produces no line, the
    // blanks and carriage return at the end are trimmed, and each remaining piece gets its own
    // stamp.
    m_log.Format("%s\n\n%s  \r", "first", "second");
    EXPECT_EQ(Logged(), "2026-03-04 05:06:07.089 [777] first\r\n"
                        "2026-03-04 05:06:07.089 [777] second\r\n");
    ASSERT_EQ(m_host.size(), 1u);
    EXPECT_EQ(m_host[0].text, "first\n\nsecond  \r") << "the host gets the text once, untouched";

    m_clock.AdvanceMs(1);
    // Only the end of a line is trimmed, so the leading tab survives, while the last piece holds
    // nothing but blanks and is dropped.
    m_log.WriteFile("\tindented\r\r\n  ");
    // 41 is the length of that last line: 23 for the time, 7 for the bracketed number with a blank
    // on either side, 9 for the text and 2 for CR LF.
    EXPECT_EQ(Logged().substr(Logged().size() - 41), "2026-03-04 05:06:07.090 [777] \tindented\r\n");
}

TEST_F(Log, BlankTextWritesNothingAndCallsNoOne) {
    InstallHost();
    for (const char* blank : {"", " ", " \t\r\n\n  \r"}) {
        m_log.Format("%s", blank);
        m_log.WriteFile(blank);
    }
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
    // The fault-injecting layer records the calls it receives, so an empty record proves that the
    // blank check comes before any file access.
    EXPECT_EQ(m_files.Calls().size(), 0u) << "a blank text does not even build the folder";
    EXPECT_TRUE(m_host.empty());
}

TEST_F(Log, RoutesToTheHostByPrefixThenByFailureWords) {
    InstallHost();
    struct Case {
        const char* text;
        int level;
        const char* forwarded;
    };
    // A lowercase prefix at the very start, with a blank after its colon, sets the level and is
    // removed from the host's text. Without one, failure words such as "cannot" or "failed" give
    // level 1 and the rest gives 2. Both matches are case-sensitive: "Failed" does not count, and
    // "Info: x cannot y." is level 1 because "Info" is no prefix and "cannot" then decides.
    const Case cases[] = {
        {"warning: DV entry: x.", 1, "DV entry: x."},
        {"info: Dolby Vision output: the mode failed once.", 2, "Dolby Vision output: the mode failed once."},
        {"debug: System: y.", 3, "System: y."},
        {"Dolby Vision output: cannot read the HDR state.", 1,
         "Dolby Vision output: cannot read the HDR state."},
        {"Dolby Vision tunnel: leaving Dolby Vision output.", 2,
         "Dolby Vision tunnel: leaving Dolby Vision output."},
        {"DV entry: step failed.", 1, "DV entry: step failed."},
        {"DV entry: could not bind.", 1, "DV entry: could not bind."},
        {"DV entry: picture rejected.", 1, "DV entry: picture rejected."},
        {"DV entry: timing not applied.", 1, "DV entry: timing not applied."},
        {"DV entry: the TV did not answer.", 1, "DV entry: the TV did not answer."},
        {"DV entry: Failed to start.", 2, "DV entry: Failed to start."},
        {"Warning: capitalised.", 2, "Warning: capitalised."},
        {"warning:no blank.", 2, "warning:no blank."},
        {" warning: after a blank.", 2, " warning: after a blank."},
        {"Info: x cannot y.", 1, "Info: x cannot y."},
    };
    for (const Case& c : cases) {
        m_host.clear();
        m_log.Format("%s", c.text);
        ASSERT_EQ(m_host.size(), 1u) << c.text;
        EXPECT_EQ(m_host[0].level, c.level) << c.text;
        EXPECT_EQ(m_host[0].text, c.forwarded) << c.text;
    }
    EXPECT_NE(Logged().find("[777] warning: DV entry: x.\r\n"), std::string::npos)
        << "the file keeps the prefix";
}

TEST_F(Log, TypedSinkPrefixesTheLevelWord) {
    InstallHost();
    const DvLogSink sink = m_log.Sink();
    sink(DvLogLevel::Warning, "Dolby Vision tunnel: frame not packed (no metadata).");
    // The text contains both a failure word and a doubled percent sign. It must stay at info
    // level, and the two percent signs must arrive as two, which shows that the sink does not
    // treat the text as a format.
    sink(DvLogLevel::Info, "Dolby Vision tunnel: 3 frames failed, 100%% fine.");
    sink(DvLogLevel::Debug, "DV stats: ok");
    // A value outside the enumeration is logged as debug, so it reaches the host as level 3.
    sink(static_cast<DvLogLevel>(9), "odd level");
    // Unlike an empty Format call, this one does reach the host: with the level word in front, the
    // entry is no longer blank.
    sink(DvLogLevel::Info, "");

    ASSERT_EQ(m_host.size(), 5u);
    EXPECT_EQ(m_host[0].level, 1);
    EXPECT_EQ(m_host[0].text, "Dolby Vision tunnel: frame not packed (no metadata).");
    EXPECT_EQ(m_host[1].level, 2) << "the prefix decides before the failure words";
    EXPECT_EQ(m_host[1].text, "Dolby Vision tunnel: 3 frames failed, 100%% fine.") << "no second formatting";
    EXPECT_EQ(m_host[2].level, 3);
    EXPECT_EQ(m_host[3].level, 3);
    EXPECT_EQ(m_host[3].text, "odd level");
    EXPECT_EQ(m_host[4].text, "");

    const std::string logged = Logged();
    EXPECT_NE(logged.find("] warning: Dolby Vision tunnel: frame not packed (no metadata).\r\n"),
              std::string::npos);
    EXPECT_NE(logged.find("] debug: odd level\r\n"), std::string::npos);
    EXPECT_NE(logged.find("] info:\r\n"), std::string::npos)
        << "\"info: \" loses its trailing blank in the file";
}

TEST_F(Log, CutsFormattedEntriesButWritesSwvLogTextsWhole) {
    InstallHost();
    std::string text;
    // Builds exactly 2000 digits in a repeating 0 to 9 pattern, well over the limit for formatted
    // entries.
    for (int i = 0; text.size() < 2000; ++i) {
        text += std::to_string(i % 10);
    }
    m_log.Format("%s", text.c_str());
    ASSERT_EQ(m_host.size(), 1u);
    EXPECT_EQ(m_host[0].text, text.substr(0, 1023));
    EXPECT_EQ(Logged(), "2026-03-04 05:06:07.089 [777] " + text.substr(0, 1023) + "\r\n");

    // Starts a new file, so the whole content can be compared with the uncut text.
    std::filesystem::remove(LogFile());
    m_log.WriteFile(text);
    EXPECT_EQ(Logged(), "2026-03-04 05:06:07.089 [777] " + text + "\r\n");
    EXPECT_EQ(m_host.size(), 1u) << "the file writer never forwards";

    m_log.Typed(DvLogLevel::Warning, text);
    ASSERT_EQ(m_host.size(), 2u);
    // The limit of 1023 includes the 9 characters of "warning: ". The host gets the text without
    // that prefix, which leaves 1014 characters.
    EXPECT_EQ(m_host[1].text, text.substr(0, 1023 - 9)) << "the typed entry is cut with its prefix";
}

// A wide argument the C locale cannot convert makes vsnprintf fail; the line is not lost for it.
TEST_F(Log, AnEntryThatCannotBeFormattedLeavesItsFormat) {
    InstallHost();
    // The fallback text is routed like any other, so the words "could not" in the format itself
    // give it level 1.
    m_log.Format("DV topology: display %ls could not be read.", L"\u00e9cran");
    ASSERT_EQ(m_host.size(), 1u);
    EXPECT_EQ(m_host[0].level, 1);
    EXPECT_EQ(m_host[0].text, "DV topology: display %ls could not be read.");
    EXPECT_NE(Logged().find("] DV topology: display %ls could not be read.\r\n"), std::string::npos);
}

// 2,097,152 bytes is the limit itself: only a larger file is rotated.
TEST_F(Log, RotatesOnlyAFileLargerThanTwoMebibytes) {
    // The size is examined before the new line is added. A file of exactly the limit is therefore
    // appended to and ends up above it, and rotation waits for the next write.
    for (const uint64_t size : {uint64_t{2'097'152}, uint64_t{2'097'153}}) {
        SCOPED_TRACE(size);
        const std::string big(size, 'x');
        WriteAll(LogFile(), big);
        WriteAll(OldLogFile(), "older rotated copy");
        m_log.WriteFile("next");
        const std::string line = "2026-03-04 05:06:07.089 [777] next\r\n";
        if (size == 2'097'152) {
            EXPECT_EQ(Logged(), big + line);
            EXPECT_EQ(ReadAll(OldLogFile()), "older rotated copy");
        } else {
            EXPECT_EQ(Logged(), line);
            EXPECT_EQ(ReadAll(OldLogFile()), big) << "the older rotated copy is replaced";
        }
    }
}

TEST_F(Log, FailuresOnTheFileAreSilentAndTheHostStillHears) {
    InstallHost();
    WriteAll(LogFile(), std::string(2'097'153, 'x'));
    // Makes the first rename fail, which is the step that would move the oversized file aside.
    m_files.FailCall(DvFileOp::ReplaceRename, 1, kDvErrorSharingViolation);
    m_log.Format("Dolby Vision tunnel: after a failed rotation.");
    const std::string line =
        "2026-03-04 05:06:07.089 [777] Dolby Vision tunnel: after a failed rotation.\r\n";
    // A failed rotation must not cost the entry or the existing log, so the file just grows past
    // the limit.
    EXPECT_EQ(std::filesystem::file_size(LogFile()), 2'097'153u + line.size())
        << "appended to the large file";
    EXPECT_FALSE(std::filesystem::exists(OldLogFile()));

    std::filesystem::remove(LogFile());
    // The numbers select the second append and the third folder creation, counted from the start
    // of the test. They fall on the second and third messages below, since the first message
    // already used one of each.
    m_files.FailCall(DvFileOp::AppendText, 2, kDvErrorAccessDenied);
    m_files.FailCall(DvFileOp::CreateFolder, 3, kDvErrorAccessDenied);
    m_log.Format("DV entry: not in the file.");
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
    // The folder is still there from the earlier messages, so a failure to create it must not
    // prevent the append.
    m_log.Format("DV entry: folder creation failed, but it exists.");
    EXPECT_NE(Logged().find("folder creation failed"), std::string::npos);
    ASSERT_EQ(m_host.size(), 3u);
    EXPECT_EQ(m_host[1].text, "DV entry: not in the file.");
}

TEST_F(Log, FallsBackToCProgramDataWhenProgramDataIsMissingOrTooLong) {
    // The posix file layer was given the "drives" folder as its root, and there the Windows path
    // C:\ProgramData is found under C/ProgramData.
    const std::filesystem::path fallback = m_temp.Path() / "drives" / "C" / "ProgramData";
    std::filesystem::create_directories(fallback);
    // A PROGRAMDATA of 259 characters is used; 260 or more is not.
    std::filesystem::path long259 = m_temp.Path() / "l";
    // Extends the one-letter name in place, since += adds no separator, until the whole path has
    // 259 characters. The temp folder's own path has to be shorter than that, or the unsigned
    // subtraction would wrap.
    long259 += std::string(259 - long259.string().size(), 'd');
    std::filesystem::path long260 = long259;
    long260 += "e";
    ASSERT_EQ(long259.string().size(), 259u);
    // Both long folders really exist, so the 260-character case can fall back only because of its
    // length.
    std::filesystem::create_directories(long259);
    std::filesystem::create_directories(long260);

    struct Case {
        const char* what;
        // An absent value means the variable is unset, which is a different case from one set to
        // an empty string.
        std::optional<std::string> value;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        {"unset", std::nullopt, fallback},
        {"empty", std::string(), fallback},
        {"259 characters", long259.string(), long259},
        {"260 characters", long260.string(), fallback},
    };
    for (const Case& c : cases) {
        if (c.value) {
            m_environment.Set(L"PROGRAMDATA", DvWideFromUtf8(*c.value));
        } else {
            m_environment.Unset(L"PROGRAMDATA");
        }
        // Each case logs its own label. Three of them end up in the same fallback file, so the
        // check searches for the label instead of comparing the whole file.
        m_log.WriteFile(c.what);
        const std::string logged = ReadAll(c.folder / "LumaForge" / "mpv-dv.log");
        EXPECT_NE(logged.find(std::string("] ") + c.what + "\r\n"), std::string::npos) << c.what;
    }
    m_environment.Unset(L"PROGRAMDATA");
    EXPECT_EQ(m_log.FilePath(), L"C:\\ProgramData\\LumaForge\\mpv-dv.log");
    EXPECT_EQ(m_log.RotatedPath(), L"C:\\ProgramData\\LumaForge\\mpv-dv.old.log");
}

// The lock is not held while the host callback runs: a callback that logs again does not deadlock, and
// threads logging at once neither lose nor tear lines.
TEST_F(Log, ThreadsAndReentrantCallbacksShareTheLog) {
    // Here the user pointer is the log itself, so the callback can log again. The check for
    // "outer" ends the recursion, because the nested text begins with "inner".
    m_log.SetHostCallback(
        [](void* user, int, const char* text) {
            if (std::string_view(text).starts_with("outer")) {
                static_cast<DvLog*>(user)->Format("inner after %s", text);
            }
        },
        &m_log);
    m_log.Format("outer");
    EXPECT_NE(Logged().find("] inner after outer\r\n"), std::string::npos);

    // From here on only the file is under test. The callback and the earlier lines are removed so
    // that the file holds nothing but what the threads write.
    m_log.ClearHostCallback();
    std::filesystem::remove(LogFile());
    constexpr int kThreads = 4;
    constexpr int kTexts = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kTexts; ++i) {
                // Both lines of a text carry the same number, which lets the reader below match
                // the second line to the first.
                m_log.Format("thread %d text %d\nsecond line %d", t, i, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::istringstream in(Logged());
    // getline removes only the line feed, so the carriage return is still at the end of each line
    // and is part of the pattern.
    const std::regex first(R"(2026-03-04 05:06:07\.089 \[777\] thread (\d) text (\d+)\r)");
    int lines = 0;
    // Each round consumes two lines, so the counter counts texts: 4 threads with 200 texts give
    // 800, from 1600 lines in the file.
    for (std::string line; std::getline(in, line); ++lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, first)) << line;
        std::string second;
        ASSERT_TRUE(std::getline(in, second));
        EXPECT_EQ(second, "2026-03-04 05:06:07.089 [777] second line " + match[2].str() + "\r")
            << "the two lines of one text stay together";
    }
    EXPECT_EQ(lines, kThreads * kTexts);
}

} // namespace
} // namespace SIGWEAVE
