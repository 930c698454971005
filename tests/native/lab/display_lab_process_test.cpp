// The display lab's simulated computer: processes that die whole (display calls, files, log, kernel
// process, mutexes) at a kill, at the machine's n-th write or inside a journal save; writes that name
// the television they went to; re-binds counted per thread; rundll32 running library entries in
// processes of their own.
#include "lab/display/display_lab.h"
#include "platform/temp_folder.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/platform/posix/posix_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace SIGWEAVE::testing {
namespace {

constexpr std::wstring_view kTv = L"\\\\.\\DISPLAY1";

DvNvColorData Rgb8Full() {
    DvNvColorData data;
    data.cmd = kDvNvColorCmdSet;
    data.colorFormat = static_cast<uint8_t>(kDvNvColorFormatRgb);
    data.dynamicRange = static_cast<uint8_t>(kDvNvDynamicRangeVesa);
    data.bpc = kDvNvBpc8;
    return data;
}

class LabComputer : public ::testing::Test {
protected:
    LabComputer() {
        std::filesystem::create_directories(m_temp.Path() / "C" / "ProgramData");
        EXPECT_TRUE(DvBuildLabScenario("default", m_computer.Machine()));
    }
    std::string LogFile() {
        const auto path = m_temp.Path() / "C" / "ProgramData" / "LumaForge" / "mpv-dv.log";
        return std::filesystem::exists(path) ? ReadAll(path) : std::string();
    }
    // A colour write of process p through its own driver table.
    static int32_t WriteColour(CDvLabSystemProcess& p) {
        CDvNvApi api;
        if (!api.Acquire(p.Display())) {
            return -1000;
        }
        DvNvColorData colour = Rgb8Full();
        return api.ColorControl(kDvLabTvDisplayId, &colour);
    }

    CTempFolder m_temp;
    CDvPosixFiles m_drive{m_temp.Path()};
    CDvLabComputer m_computer{m_drive};
};

// A killed player is gone as a whole: the mutex it owned is abandoned, its handles are closed, the
// kernel reports its exit code, and nothing it does afterwards reaches the display, the drive or the
// log — whichever way the kill came.
TEST_F(LabComputer, AKilledProcessDiesWholeAndAtOnce) {
    enum class Kill { Process, Kernel, MachineWrite };
    for (const Kill how : {Kill::Process, Kill::Kernel, Kill::MachineWrite}) {
        SCOPED_TRACE(static_cast<int>(how));
        CDvLabSystemProcess player(m_computer, 4242);
        CDvLabSystemProcess other(m_computer, 5000);
        const DvCreatedObject mutex = player.KernelProcess().CreateNamedMutex(L"Global\\owner");
        ASSERT_EQ(player.KernelProcess().Wait(mutex.handle, 0), kDvWaitObject0);
        const DvCreatedObject seen = other.KernelProcess().OpenNamedMutex(L"Global\\owner");
        const DvCreatedObject watched = other.KernelProcess().OpenProcess(4242);
        ASSERT_NE(watched.handle, 0u);
        player.Log().Format("player: alive.");

        switch (how) {
        case Kill::Process:
            player.Kill(0xC0000005u);
            break;
        case Kill::Kernel:
            ASSERT_TRUE(m_computer.Kernel().Kill(4242, 0xC0000005u));
            break;
        case Kill::MachineWrite:
            m_computer.Machine().KillAtWrite(2, 0xC0000005u);
            ASSERT_EQ(WriteColour(other), kDvNvOk) << "write 1: another process's";
            ASSERT_EQ(WriteColour(player), kDvNvOk) << "write 2 lands, then its writer dies";
            break;
        }
        EXPECT_FALSE(player.Alive());
        EXPECT_EQ(other.KernelProcess().Wait(watched.handle, 0), kDvWaitObject0);
        uint32_t code = 0;
        ASSERT_EQ(other.KernelProcess().ExitCode(watched.handle, code), 0u);
        EXPECT_EQ(code, 0xC0000005u);
        EXPECT_EQ(other.KernelProcess().Wait(seen.handle, 0), kDvWaitAbandoned);
        EXPECT_EQ(player.KernelProcess().OpenHandles(), 0u);

        const std::size_t writes = m_computer.Machine().Writes().size();
        m_computer.Machine().targets[0].colour.bpc = kDvNvBpc12;
        EXPECT_NE(WriteColour(player), kDvNvOk);
        EXPECT_EQ(m_computer.Machine().targets[0].colour.bpc, kDvNvBpc12) << "the dead change nothing";
        EXPECT_EQ(m_computer.Machine().Writes().size(), writes);
        const std::wstring marker = m_computer.ProgramData() + L"\\late.bin";
        const std::byte byte{1};
        EXPECT_NE(player.System().files->WriteThrough(marker, std::span(&byte, 1)), 0u);
        EXPECT_FALSE(std::filesystem::exists(m_temp.Path() / "C" / "ProgramData" / "late.bin"));
        player.Log().Format("player: still here?");
        EXPECT_EQ(player.Lines(), std::vector<std::string>{"player: alive."});
        EXPECT_EQ(LogFile().find("still here"), std::string::npos);
        EXPECT_NE(LogFile().find("[4242] player: alive."), std::string::npos);

        other.KernelProcess().CloseHandle(seen.handle);
        other.KernelProcess().CloseHandle(watched.handle);
    }
}

// The kill at the machine's n-th write counts every process's writes from 1, and comes after the write
// landed or before (the write then never reached the machine).
TEST_F(LabComputer, AKillAtTheMachinesNthWriteTakesItsWriterAfterOrBeforeTheWrite) {
    struct Case {
        uint64_t n;
        DvLabKillPoint point;
        bool playerDies; // writes alternate guard, player, guard, player
        uint32_t landedWrites;
    };
    const Case cases[] = {
        {1, DvLabKillPoint::AfterWrite, false, 3},
        {2, DvLabKillPoint::AfterWrite, true, 3},
        {2, DvLabKillPoint::BeforeWrite, true, 2},
        {3, DvLabKillPoint::BeforeWrite, false, 3},
    };
    uint32_t pid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        m_computer.Machine().ClearWrites();
        CDvLabSystemProcess guard(m_computer, pid += 4);
        CDvLabSystemProcess player(m_computer, pid += 4);
        m_computer.Machine().KillAtWrite(c.n, 1, c.point);
        for (int i = 0; i < 2; ++i) {
            (void)WriteColour(guard);
            (void)WriteColour(player);
        }
        EXPECT_EQ(!player.Alive(), c.playerDies);
        EXPECT_EQ(!guard.Alive(), !c.playerDies);
        uint32_t landed = 0;
        for (const DvLabWrite& write : m_computer.Machine().Writes()) {
            landed += write.landed ? 1 : 0;
            EXPECT_EQ(write.devicePath, m_computer.Machine().targets[0].tv.devicePath);
        }
        EXPECT_EQ(landed, c.landedWrites);
        const std::vector<DvLabWrite> writes = m_computer.Machine().Writes();
        ASSERT_GE(writes.size(), c.n);
        EXPECT_EQ(writes[c.n - 1].landed, c.point == DvLabKillPoint::AfterWrite);
    }
}

// A player killed inside a journal save, after the temporary file and before the rename: the journal
// keeps the previous record, and nothing the dead player writes later (another save, its log) lands.
TEST_F(LabComputer, AKillInsideASaveLosesTheRenameAndEveryLaterWrite) {
    CDvLabSystemProcess player(m_computer, 4242);
    CDvRecoveryJournal journal(player.System());
    DvRecoveryRecord first = journal.NewRecord();
    first.SetDisplayId(kDvLabTvDisplayId);
    ASSERT_TRUE(journal.Save(first));
    const std::string saved =
        ReadAll(m_temp.Path() / "C" / "ProgramData" / "mpv-Velmor-DV" / "output-state.bin");

    DvRecoveryRecord second = first;
    second.SetTimingChanged(true);
    player.KillAtFileCall(DvFileOp::ReplaceRename, 1);
    EXPECT_FALSE(journal.Save(second));
    EXPECT_FALSE(player.Alive());
    EXPECT_FALSE(journal.Save(second)) << "a dead player saves nothing";
    EXPECT_EQ(ReadAll(m_temp.Path() / "C" / "ProgramData" / "mpv-Velmor-DV" / "output-state.bin"), saved);
    EXPECT_EQ(LogFile().find("restore state could not be saved"), std::string::npos)
        << "not even its refusal line";

    // Another process reads the journal as the dead player left it.
    CDvLabSystemProcess guard(m_computer, 5000);
    CDvRecoveryJournal guardJournal(guard.System());
    DvRecoveryRecord loaded;
    ASSERT_TRUE(guardJournal.Load(loaded));
    EXPECT_EQ(loaded.TimingChanged(), 0u);
}

// The safety rule counts re-binds per thread: a re-bind on one thread covers no write of another, and
// the expected-television check catches a write to the wrong TV that a re-bind of every path let by.
TEST_F(LabComputer, ReBindsArePerThreadAndWritesMustGoToTheExpectedTelevision) {
    CDvLabMachine& machine = m_computer.Machine();
    DvLabTarget second = DvLabDolbyVisionTv(0x1101, kDvLabSecondTvDisplayId, 0x02020202);
    second.tv.connectorInstance = 2;
    second.tv.devicePath = L"\\\\?\\DISPLAY#GSM83D1#5&2&UID4353#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
    DvLabSource source = machine.sources[0];
    source.sourceId = 1;
    source.gdiName = L"\\\\.\\DISPLAY2";
    machine.AddPath(machine.AddSource(source), machine.AddTarget(second));

    CDvLabSystemProcess player(m_computer, 4242);
    player.Display().RequireRebind(true);
    std::vector<std::string> breaches;
    machine.SetViolationHandler([&](const std::string& text) { breaches.push_back(text); });
    CDvNvApi api;
    ASSERT_TRUE(api.Acquire(player.Display()));
    std::vector<DvDisplayIdentity> paths;
    const auto rebind = [&] { ASSERT_TRUE(EnumerateDisplayPaths(api, player.System(), paths)); };

    rebind();
    std::thread other([&] {
        DvNvColorData colour = Rgb8Full();
        EXPECT_EQ(api.ColorControl(kDvLabTvDisplayId, &colour), kDvNvOk);
    });
    {
        CDvVirtualClock::Blocked joining(m_computer.Clock());
        other.join();
    }
    ASSERT_EQ(breaches.size(), 1u) << "the other thread had not re-bound";
    DvNvColorData colour = Rgb8Full();
    EXPECT_EQ(api.ColorControl(kDvLabTvDisplayId, &colour), kDvNvOk);
    EXPECT_EQ(breaches.size(), 1u) << "this thread's re-bind still stands";

    machine.ExpectWritesTo(machine.targets[0].tv.devicePath);
    rebind();
    EXPECT_EQ(api.ColorControl(kDvLabSecondTvDisplayId, &colour), kDvNvOk);
    ASSERT_EQ(breaches.size(), 2u) << "re-bound, but not the expected television";
    EXPECT_NE(breaches[1].find("not the expected television"), std::string::npos) << breaches[1];
    EXPECT_EQ(machine.Writes().back().devicePath, second.tv.devicePath);
}

// rundll32 reads "<rundll32>" "<module>",Entry arguments and runs a registered entry of the library in a
// process of its own: its own id and log, the environment it inherited, the computer's drive. Anything
// else (another module, an unknown entry) runs nothing.
TEST_F(LabComputer, Rundll32RunsALibraryEntryInANewProcessThatCanBeWaitedFor) {
    std::vector<std::wstring> inherited;
    m_computer.SetRundll32Entry(
        L"DvTestEntry", [&](CDvLabSystemProcess& process, std::wstring_view arguments) {
            process.Log().Format("entry: %ls in %u.", std::wstring(arguments).c_str(), process.ProcessId());
            inherited.push_back(process.Environment().GetVariable(L"VELMOR_DV_MODE7_FIRST").value_or(L"-") +
                                L" " + process.Environment().GetVariable(L"PROGRAMDATA").value_or(L"-"));
            CDvNvApi api;
            DvNvHdrColorData hdr;
            const bool read =
                api.Acquire(process.Display()) && api.HdrColorControl(kDvLabTvDisplayId, &hdr) == kDvNvOk;
            return read ? 3u : 4u;
        });
    CDvLabSystemProcess player(m_computer, 4242);
    player.Environment().Set(L"VELMOR_DV_MODE7_FIRST", L"off");
    const std::wstring rundll32 = m_computer.Rundll32Path();
    const std::wstring module = L"\"" + m_computer.LibraryPath() + L"\"";
    struct Case {
        std::wstring tail;
        bool dispatched;
        uint32_t exitCode;
        const wchar_t* arguments;
    };
    const Case cases[] = {
        {module + L",DvTestEntry 2147879046 partner", true, 3, L"2147879046 partner"},
        {module + L",DvTestEntry", true, 3, L""},
        {module + L",DvNoSuchEntry 1", false, 0, L"1"},
        {L"\"C:\\other.dll\",DvTestEntry 1", false, 0, L"1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(DvUtf8FromWide(c.tail));
        DvKernelHandle helper = 0;
        uint32_t helperId = 0;
        ASSERT_EQ(player.KernelProcess().StartWaitableHelper(rundll32, L"\"" + rundll32 + L"\" " + c.tail,
                                                             helper, &helperId),
                  0u);
        ASSERT_EQ(player.KernelProcess().Wait(helper, 5000), kDvWaitObject0);
        uint32_t code = 99;
        ASSERT_EQ(player.KernelProcess().ExitCode(helper, code), 0u);
        EXPECT_EQ(code, c.exitCode);
        player.KernelProcess().CloseHandle(helper);
        m_computer.JoinPrograms();
        const DvLabRun run = m_computer.Runs().back();
        EXPECT_EQ(run.processId, helperId);
        EXPECT_NE(helperId, 4242u);
        EXPECT_EQ(run.dispatched, c.dispatched);
        EXPECT_EQ(run.arguments, c.arguments);
        if (c.dispatched) {
            ASSERT_EQ(run.lines.size(), 1u);
            EXPECT_EQ(run.lines[0],
                      "entry: " + DvUtf8FromWide(c.arguments) + " in " + std::to_string(helperId) + ".");
            EXPECT_NE(LogFile().find("[" + std::to_string(helperId) + "] entry: "), std::string::npos);
        }
    }
    EXPECT_EQ(inherited, std::vector<std::wstring>(2, L"off C:\\ProgramData"))
        << "the starter's environment, without an environment block of its own";
}

// A reboot ends every process (the guard too) and the driver's transient state; the journal stays on
// the drive for the next player.
TEST_F(LabComputer, ARebootEndsEveryProcessAndKeepsTheDrive) {
    CDvLabSystemProcess player(m_computer, 4242);
    CDvLabSystemProcess guard(m_computer, 4246);
    CDvRecoveryJournal journal(player.System());
    DvRecoveryRecord record = journal.NewRecord();
    record.SetDisplayId(kDvLabTvDisplayId);
    ASSERT_TRUE(journal.Save(record));
    const DvCreatedObject mutex = player.KernelProcess().CreateNamedMutex(L"Global\\owner");
    ASSERT_NE(mutex.handle, 0u);
    m_computer.Machine().targets[0].hdrMode = kDvNvHdrModeDolbyVision;

    m_computer.Reboot();
    EXPECT_FALSE(player.Alive());
    EXPECT_FALSE(guard.Alive());
    EXPECT_FALSE(m_computer.Kernel().ObjectExists(L"Global\\owner"));
    EXPECT_EQ(DvLabReadState(m_computer.Machine(), 0).driverHdrMode, kDvNvHdrModeOff);
    CDvLabSystemProcess next(m_computer, 5000);
    CDvRecoveryJournal nextJournal(next.System());
    DvRecoveryRecord loaded;
    ASSERT_TRUE(nextJournal.Load(loaded));
    EXPECT_EQ(loaded.DisplayId(), kDvLabTvDisplayId);
}

// A session's processes at once: a player, its guard, helpers and partners, tools — more than a handful.
TEST_F(LabComputer, ManySimulatedProcessesLiveAtOnce) {
    std::vector<std::unique_ptr<CDvLabSystemProcess>> processes;
    for (uint32_t i = 0; i < 20; ++i) {
        processes.push_back(std::make_unique<CDvLabSystemProcess>(m_computer, 1000 + 4 * i));
    }
    for (auto& process : processes) {
        CDvNvApi api;
        ASSERT_TRUE(api.Acquire(process->Display()));
        uint32_t displayId = 0;
        EXPECT_EQ(api.GetDisplayIdByDisplayName("\\\\.\\DISPLAY1", &displayId), kDvNvOk);
        EXPECT_EQ(displayId, kDvLabTvDisplayId);
    }
}

} // namespace
} // namespace SIGWEAVE::testing
