// The output worker and the output exports on the display lab: a player asks with swv_output frame
// after frame, the real worker switches the lab's television in the background (enter, carrier, leave,
// switch-again, link check), and the exports' refusals, queries and options.
#include "output/worker/output_rig.h"

#include "lab/display/lab_life.h"
#include "lab/display/lab_scenarios.h"
#include "sigweave/output/target/output_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>
#include <string>

namespace SIGWEAVE::testing {
namespace {

// The out value of a 3840x2160 output: the width in the low 32 bits, the height in the high ones.
constexpr uint64_t k2160pOut = 3840 | uint64_t{2160} << 32;

// A display port and an environment port whose every call throws (as an allocation that fails inside
// them would).
class CThrowingDisplay final : public IDvDisplayApi {
public:
    // Being noreturn, this lets the overrides below with a return value end in Throw() without a
    // return statement. It is static because it needs nothing from the object.
    [[noreturn]] static void Throw() { throw std::runtime_error("display port failed"); }
    uint32_t GetDisplayConfigBufferSizes(uint32_t, uint32_t&, uint32_t&) override { Throw(); }
    uint32_t QueryDisplayConfig(uint32_t, uint32_t&, DvDisplayConfigPathInfo*, uint32_t&,
                                DvDisplayConfigModeInfo*) override {
        Throw();
    }
    uint32_t GetSourceName(DvDisplayConfigSourceDeviceName&) override { Throw(); }
    uint32_t GetTargetName(DvDisplayConfigTargetDeviceName&) override { Throw(); }
    uint32_t GetAdvancedColorInfo(DvDisplayConfigGetAdvancedColorInfo&) override { Throw(); }
    uint32_t GetAdvancedColorInfo2(DvDisplayConfigGetAdvancedColorInfo2&) override { Throw(); }
    uint32_t SetAdvancedColorState(const DvDisplayConfigSetAdvancedColorState&) override { Throw(); }
    uint32_t SetHdrState(const DvDisplayConfigSetHdrState&) override { Throw(); }
    uint32_t SetWcgState(const DvDisplayConfigSetWcgState&) override { Throw(); }
    bool EnumDisplaySettingsW(std::wstring_view, uint32_t, DvDevModeW&) override { Throw(); }
    int32_t ChangeDisplaySettingsExW(std::wstring_view, const DvDevModeW*, uint32_t) override { Throw(); }
    bool EnumDisplayDevicesW(std::wstring_view, uint32_t, DvDisplayDevice&, uint32_t) override { Throw(); }
    bool GetMonitorDeviceName(void*, std::array<char16_t, 32>&) override { Throw(); }
    int32_t DxgiOutputs(std::vector<DvDxgiOutputDesc>&, bool&) override { Throw(); }
    int32_t RtlGetVersion(DvOsVersion&) override { Throw(); }
    uint32_t ReadUbr(uint32_t&, std::vector<std::byte>&) override { Throw(); }
    uint32_t Sha256(std::span<const std::byte>, std::array<std::byte, 32>&) override { Throw(); }
};

// Used together with the display port above: an export that asks for its environment before it
// touches the display throws as well, so the wall test does not depend on which port a body
// reaches first.
class CThrowingEnvironment final : public IDvEnvironment {
public:
    std::optional<std::wstring> GetVariable(std::wstring_view) override {
        throw std::runtime_error("environment port failed");
    }
    uint32_t CurrentProcessId() override { throw std::runtime_error("environment port failed"); }
};

// The event name is made from the player's process id and that process's creation time, so it has
// to be worked out from the rig whose player is being examined; another rig's name may differ.
std::wstring RestoredEvent(OutputRig& rig) {
    return DvRestoredEventName(OutputRig::kPlayerId, rig.player.KernelProcess().CurrentProcessCreationTime());
}

// One tunnel goes through a whole cycle in order: the wait for the carrier, wrong confirmations,
// the entry, steady frames and the leave. The machine state taken before the first request is
// compared with the one after the leave, so it must be read before any frame is played.
TEST(OutputWorker, APlayerEntersThroughTheCarrierAndLeavesTheDisplayAsItWas) {
    OutputRig rig("acm-on"); // WCG is switched off first: the television then needs an SDR carrier
    const DvLabMachineState before = rig.Now();
    EXPECT_EQ(DvOutputIdleWalled(rig.Context()), 1);
    std::vector<int32_t> seen;
    uint64_t out = 0;
    // The carrier's size, as the player sees it while the worker waits for the SDR picture.
    bool carrierSeen = false;
    // Stops on the first status 7 without letting another frame pass, so that out still holds the
    // value that came with that status. PlayUntilSettled cannot be used here, because it would
    // answer 7 with action 2 by itself and go on into the entry.
    for (int i = 0; i < 400 && !carrierSeen; ++i) {
        carrierSeen = rig.Output(kDvOutputActionEnter, 23.976, 0, OutputRig::Monitor(), &out) ==
                      kDvOutputWaitingForCarrier;
        if (!carrierSeen) {
            rig.Frame();
        }
    }
    ASSERT_TRUE(carrierSeen);
    // With width 3840 and height 2160 the packed value is 2160 * 4294967296 + 3840 =
    // 9277129363200.
    EXPECT_EQ(out, k2160pOut);
    // A confirmation for another display, rate or size is not the carrier asked for.
    rig.outputSwitch->ConfirmCarrier(L"\\\\.\\DISPLAY9", 23.976, 0);
    // Only the rate is wrong here, and only the size in the next call, as only the display was in
    // the one before. Each call therefore catches a switch that compares the other two values and
    // skips this one.
    rig.outputSwitch->ConfirmCarrier(L"\\\\.\\DISPLAY1", 24.0, 0);
    rig.outputSwitch->ConfirmCarrier(L"\\\\.\\DISPLAY1", 23.976, 1920);
    // A frame of virtual time gives the worker its chance to act on a confirmation it wrongly
    // took; without it the unchanged status below would prove little.
    rig.Frame();
    EXPECT_EQ(rig.Output(kDvOutputActionEnter, 23.976, 0, OutputRig::Monitor(), &out),
              kDvOutputWaitingForCarrier);
    EXPECT_FALSE(rig.computer.Kernel().EventSet(RestoredEvent(rig))) << "reset while a request is pending";
    EXPECT_EQ(DvOutputIdleWalled(rig.Context()), 0);

    // The wait is still open at this point, so the helper first sees 7 again and sends the right
    // confirmation itself, with the display, rate and size that were asked for.
    ASSERT_EQ(rig.PlayUntilSettled(23.976, 0, OutputRig::Monitor(), &seen, &out), kDvOutputOn);
    EXPECT_EQ(out, k2160pOut);
    EXPECT_EQ(rig.Now().timingStatus, kDvNvTimingStatusHdmiVic);
    EXPECT_EQ(
        rig.Count("Dolby Vision tunnel: entering Dolby Vision output on \\\\.\\DISPLAY1 for 23.976 fps."),
        1u);
    // Still one line after the three wrong confirmations: they neither ended the wait nor began
    // another.
    EXPECT_EQ(rig.Count("Dolby Vision output: waiting for pre-signal SDR carrier 3840x2160."), 1u);
    EXPECT_EQ(rig.Count("Dolby Vision output: entered in the background ("), 1u);
    EXPECT_TRUE(rig.JournalPresent());

    // A few seconds in Dolby Vision: the link checks pass and nothing changes.
    for (int i = 0; i < 100; ++i) {
        // A frame at 23.976 fps is 1000 / 23.976 = 41.7, cut to 41 ms, so 100 frames make 4100 ms
        // of virtual time, enough for eight of the worker's 500 ms link checks.
        ASSERT_EQ(rig.Output(kDvOutputActionEnter, 23.976, 0, OutputRig::Monitor(), &out), kDvOutputOn);
        rig.Frame();
    }
    EXPECT_EQ(rig.Count("the active link changed"), 0u);

    // LeaveUntilIdle returns the answer to its first action 0 and only then plays frames until the
    // switch is idle. The same action further down, sent to an idle switch, is answered with off
    // instead of leaving.
    EXPECT_EQ(rig.LeaveUntilIdle(), kDvOutputLeaving);
    EXPECT_EQ(rig.Count("Dolby Vision tunnel: leaving Dolby Vision output."), 1u);
    EXPECT_EQ(DvOutputIdleWalled(rig.Context()), 1);
    EXPECT_EQ(rig.Output(kDvOutputActionLeave), kDvOutputOff);
    EXPECT_EQ(rig.Now(), before) << DvLabDescribe(rig.Now());
    // The journal exists exactly while there is something to restore: it was present once entered
    // and must be gone when the display is back, or a later session would take it for a leftover.
    EXPECT_FALSE(rig.JournalPresent());
    EXPECT_TRUE(rig.computer.Kernel().EventSet(RestoredEvent(rig)));
}

TEST(OutputWorker, TheExitGuardStartsOnceWithExactlyTheTwoHandlesAndItsCommandLine) {
    OutputRig rig;
    ASSERT_EQ(rig.PlayUntilSettled(), kDvOutputOn);
    // Reads the kernel's list of started processes anew at each call and keeps those whose command
    // line names the guard's entry point, so a second guard started later in the test would be
    // counted.
    const auto guards = [&] {
        std::vector<CDvFakeKernel::StartedProcess> found;
        for (const auto& started : rig.computer.Kernel().Started()) {
            if (started.commandLine.find(L",DvGuard") != std::wstring::npos) {
                found.push_back(started);
            }
        }
        return found;
    };
    // An assertion that stops the test, because the next line indexes the first element.
    ASSERT_EQ(guards().size(), 1u);
    const auto guard = guards()[0];
    EXPECT_EQ(guard.application, rig.computer.Rundll32Path());
    ASSERT_EQ(guard.inherited.size(), 2u);
    // The two handle values stand in the command line as decimal numbers, in the order of the
    // inherited list. With inherited handles 16 and 20, for example, the line would end in DvGuard
    // 4242 16 20; swapping them would give the guard each handle in the other's place.
    EXPECT_EQ(guard.commandLine, L"\"" + rig.computer.Rundll32Path() + L"\" \"" + rig.computer.LibraryPath() +
                                     L"\",DvGuard 4242 " + std::to_wstring(guard.inherited[0]) + L" " +
                                     std::to_wstring(guard.inherited[1]));
    EXPECT_TRUE(rig.guard->Start()) << "later calls answer at once";
    // Leaving and entering once more gives the worker a second occasion to start a guard; the
    // count after it shows that the first one is used again.
    rig.LeaveUntilIdle();
    ASSERT_EQ(rig.PlayUntilSettled(), kDvOutputOn);
    EXPECT_EQ(guards().size(), 1u) << "one guard for the process";
}

// The second tunnel asks for its own rate while the first one's output is on. The switch has one
// output for both tunnels, so it must leave at 23.976 fps before it enters at 24 fps, which the
// log lines and the refresh rate show.
TEST(OutputWorker, AnotherRateFromASecondTunnelSwitchesAgain) {
    OutputRig rig;
    ASSERT_EQ(rig.PlayUntilSettled(23.976), kDvOutputOn);
    EXPECT_EQ(rig.Now().refreshMilliHz, 23976u);

    CDvRelay second;
    second.outputSwitch = rig.outputSwitch.get();
    // Registers the second tunnel as a user of the switch. The Release at the end of the test
    // pairs with it; without that pair the rig's own release would not be the last one and would
    // not end the output.
    rig.outputSwitch->AddRef();
    uint64_t out = 0;
    int32_t status =
        DvOutputWalled(rig.Context(), &second, kDvOutputActionEnter, OutputRig::Monitor(), 24.0, 0, &out);
    // Both answers are correct: the request is already taken, and the status tells only whether
    // the worker is seen leaving the old rate or is still about to.
    EXPECT_TRUE(status == kDvOutputSwitching || status == kDvOutputLeaving) << status;
    EXPECT_EQ(rig.Count("Dolby Vision output: asked for 24.000 fps while at 23.976 fps; switching again."),
              1u);
    // A loop of its own, because PlayUntilSettled asks for the rig's tunnel and stops at 3
    // (leaving), a status this change of rate passes through. The action is 2 right after a status
    // of 7 and 1 otherwise.
    for (int i = 0; i < 2000 && status != kDvOutputOn; ++i) {
        rig.Frame(24.0);
        status = DvOutputWalled(rig.Context(), &second, status == kDvOutputWaitingForCarrier ? 2 : 1,
                                OutputRig::Monitor(), 24.0, 0, &out);
    }
    ASSERT_EQ(status, kDvOutputOn);
    EXPECT_EQ(rig.Now().refreshMilliHz, 24000u);
    EXPECT_EQ(rig.Count("Dolby Vision output: left (recovery verified)."), 1u)
        << "left before entering again";

    // The same rate code again (24.000 and 23.976 differ; 23.976 and 23.98 do not) asks for nothing.
    (void)DvOutputWalled(rig.Context(), &second, kDvOutputActionEnter, OutputRig::Monitor(), 24.0, 0, &out);
    // Searches for the end of the line only, so another switch would be counted whatever rates it
    // named.
    EXPECT_EQ(rig.Count("switching again"), 1u);
    EXPECT_EQ(
        DvOutputWalled(rig.Context(), &second, kDvOutputActionLeave, OutputRig::Monitor(), 24.0, 0, &out),
        kDvOutputLeaving);
    rig.outputSwitch->Release();
}

TEST(OutputWorker, AnUnverifiableRateReportsSwitchingThenMappedUntilTheTunnelLeaves) {
    OutputRig rig("no-2160p60"); // 1080p60 off: a fresh context has no options
    const DvLabMachineState before = rig.Now();
    std::vector<int32_t> seen;
    EXPECT_EQ(rig.PlayUntilSettled(59.94, 0, OutputRig::Monitor(), &seen), kDvOutputMappedWithoutSwitch);
    // PlayUntilSettled records a status only when it differs from the one before, so any number of
    // switching frames appears here as one entry. The exact list also shows that the tunnel was
    // told nothing else in between, such as a wait for a carrier.
    EXPECT_EQ(seen, (std::vector<int32_t>{kDvOutputSwitching, kDvOutputMappedWithoutSwitch}));
    EXPECT_EQ(rig.Count("Dolby Vision output: could not enter in the background ("), 1u);
    for (int i = 0; i < 20; ++i) {
        rig.Frame(59.94);
        ASSERT_EQ(rig.Output(kDvOutputActionEnter, 59.94), kDvOutputMappedWithoutSwitch) << "sticky";
    }
    EXPECT_EQ(rig.Count("entering Dolby Vision output"), 1u) << "no new request while sticky";
    // Off at once, not leaving: the failed request has already ended, so there is no output for
    // the worker to take down.
    EXPECT_EQ(rig.Output(kDvOutputActionLeave), kDvOutputOff);
    EXPECT_EQ(rig.Count("leaving Dolby Vision output"), 0u) << "nothing was requested any more";
    EXPECT_EQ(rig.Now(), before);
    EXPECT_TRUE(rig.computer.Kernel().EventSet(RestoredEvent(rig)));
    // After action 0 the tunnel may ask again, and is told the same.
    EXPECT_EQ(rig.PlayUntilSettled(59.94), kDvOutputMappedWithoutSwitch);
}

TEST(OutputWorker, ARenameOfTheSameTelevisionDuringEntryIsFollowed) {
    OutputRig rig;
    // The rename hangs on the after hook of the first mode change, so it happens in the middle of
    // the entry, when the worker has already worked with the old name. The monitor handle the
    // player passes stays the same throughout.
    rig.machine.AddFault({.call = DvLabCall::ChangeDisplaySettingsEx,
                          .occurrence = 1,
                          .status = std::nullopt,
                          .before = {},
                          .after = [](CDvLabMachine& m, void*) { m.RenameSource(0, L"\\\\.\\DISPLAY7"); }});
    std::vector<int32_t> seen;
    ASSERT_EQ(rig.PlayUntilSettled(23.976, 0, OutputRig::Monitor(), &seen), kDvOutputOn);
    EXPECT_EQ(rig.Count("moved"), 0u) << "the same television under a new name is no move";
    EXPECT_EQ(rig.outputSwitch->CurrentDisplay(), L"\\\\.\\DISPLAY7");
    // The player's next frame must match the new name with the output that is on; a comparison
    // with the name first asked for would take it for a move and start leaving.
    EXPECT_EQ(rig.Output(kDvOutputActionEnter), kDvOutputOn);
    rig.LeaveUntilIdle();
    EXPECT_FALSE(rig.JournalPresent());
}

TEST(OutputWorker, TheVideoMovingToAnotherMonitorEndsTheOutputThere) {
    OutputRig rig("default", [](CDvLabMachine& m) {
        // Copies the first source and changes only its name, so that the second monitor handle
        // finds a display with a plausible mode. No target is added for it, and that is why a
        // request there must end in a refusal.
        DvLabSource other = m.sources.at(0);
        other.gdiName = L"\\\\.\\DISPLAY2";
        m.sources.push_back(other); // a monitor with no television path
    });
    const DvLabMachineState before = rig.Now();
    ASSERT_EQ(rig.PlayUntilSettled(), kDvOutputOn);
    // The same tunnel asks with the other monitor's handle and is told at once that the old output
    // is being left; it need not send action 0 first.
    EXPECT_EQ(rig.Output(kDvOutputActionEnter, 23.976, 0, OutputRig::Monitor(1)), kDvOutputLeaving);
    EXPECT_EQ(
        rig.Count("Dolby Vision tunnel: the video moved from \\\\.\\DISPLAY1 to \\\\.\\DISPLAY2; moving "
                  "Dolby Vision there."),
        1u);
    // While the old display is left the tunnel is told 3; then it asks on the new monitor, which has no
    // television to switch.
    int32_t status = kDvOutputLeaving;
    // Goes on through both 3 (leaving the old display) and 1 (the new request being tried); any
    // other status is the final answer of the new monitor.
    for (int i = 0; i < 2000 && (status == kDvOutputLeaving || status == kDvOutputSwitching); ++i) {
        rig.Frame();
        status = rig.Output(kDvOutputActionEnter, 23.976, 0, OutputRig::Monitor(1));
    }
    EXPECT_EQ(status, kDvOutputStateRejected);
    // The refusal concerns the second monitor, but the first must still have been restored
    // completely before it.
    EXPECT_EQ(rig.Now(), before);
    EXPECT_FALSE(rig.JournalPresent());
}

// Counts the switch's users by hand. The rig holds one, so the AddRef makes two, the first Release
// leaves one and the output stays on, and the second Release leaves none and has to end it before
// returning.
TEST(OutputWorker, TheLastReleaseEndsTheOutputAndWaitsForTheRestore) {
    OutputRig rig;
    const DvLabMachineState before = rig.Now();
    ASSERT_EQ(rig.PlayUntilSettled(), kDvOutputOn);
    rig.outputSwitch->AddRef(); // a second tunnel
    rig.outputSwitch->Release();
    EXPECT_EQ(rig.Output(kDvOutputActionEnter), kDvOutputOn) << "another tunnel still uses the switch";
    rig.outputSwitch->Release();
    // Checked without playing a frame in between: only a Release that waited for the worker can
    // leave the switch idle at this point.
    EXPECT_EQ(rig.outputSwitch->State(), DvOutputState::Idle) << "Release returned once restored";
    EXPECT_EQ(rig.Now(), before);
    EXPECT_EQ(rig.Count("restoration is still pending"), 0u);
    rig.outputSwitch->AddRef(); // balanced for the rig's own release
}

TEST(OutputWorker, AReleaseThatOutwaitsItsFiveSecondsSaysSo) {
    OutputRig rig;
    ASSERT_EQ(rig.PlayUntilSettled(), kDvOutputOn);
    // The leave's first write takes 6 s of the driver's time.
    CDvVirtualClock& clock = rig.computer.Clock();
    // The delay runs on the virtual clock inside the driver call, so the worker is stuck for 6000
    // ms while the releasing thread's 5000 ms run out, and the test itself does not take that
    // long.
    rig.machine.AddFault({.call = DvLabCall::HdrColorControl,
                          .occurrence = 1,
                          .status = std::nullopt,
                          .before = [&clock](CDvLabMachine&) { clock.SleepMs(6000); },
                          .after = {}});
    // Taken before Release, so that the difference covers its whole wait. The check is for at
    // least 5000 ms, since virtual time may go a little further before the call returns.
    const uint64_t start = clock.TickMs();
    rig.outputSwitch->Release();
    EXPECT_GE(clock.TickMs() - start, 5000u);
    EXPECT_EQ(rig.Count("Dolby Vision output: restoration is still pending; the pinned worker and exit guard "
                        "retain ownership."),
              1u);
    // The rig's End() releases the switch once more, so the count has to be back at one when the
    // test ends.
    rig.outputSwitch->AddRef();
}

TEST(OutputWorker, ALinkThatChangesUnderTheOutputEndsIt) {
    OutputRig rig;
    ASSERT_EQ(rig.PlayUntilSettled(), kDvOutputOn);
    {
        // The worker reads the machine from its own thread, so the test changes it only under the
        // machine's lock. The block ends before the next frame; holding the lock longer would stop
        // the worker's check from reading the display.
        std::lock_guard lock(rig.machine.Lock());
        rig.machine.targets.at(0).hdrMode = kDvNvHdrModeOff; // the driver dropped Dolby Vision by itself
    }
    int32_t status = kDvOutputOn;
    // 100 frames of 41 ms are 4.1 s, several times the 500 ms between link checks, so the loop
    // ends by a changed status unless the check missed the change.
    for (int i = 0; i < 100 && status == kDvOutputOn; ++i) {
        rig.Frame();
        status = rig.Output(kDvOutputActionEnter);
    }
    EXPECT_EQ(rig.Count("Dolby Vision output: the active link changed; stopping the raw tunnel signal."), 1u);
    // Follows the leave to its end. The final status must be invalid and not on again: after a
    // lost link the switch does not enter anew by itself, and the tunnel has to send action 0
    // before it can ask again.
    for (int i = 0; i < 400 && (status == kDvOutputLeaving || status == kDvOutputSwitching); ++i) {
        rig.Frame();
        status = rig.Output(kDvOutputActionEnter);
    }
    EXPECT_EQ(status, kDvOutputInvalid) << "the request ended without output";
    EXPECT_EQ(rig.Output(kDvOutputActionEnter), kDvOutputInvalid) << "sticky until action 0";
    EXPECT_FALSE(rig.JournalPresent());
}

// While the worker is inside a driver call (of the entry, or of the link check once entered), the
// player's calls answer: none waits for the display step, nor for a lock the worker holds across it.
TEST(OutputWorker, ThePlayersCallsAnswerWhileTheWorkerIsInsideADriverCall) {
    for (const bool entered : {false, true}) {
        SCOPED_TRACE(entered ? "link check" : "entry");
        OutputRig rig;
        if (entered) {
            ASSERT_EQ(rig.PlayUntilSettled(), kDvOutputOn);
        }
        // Declared after the rig and so destroyed before it: the switch it points to belongs to
        // the rig.
        CDvRelay other; // a second tunnel asking for the same output
        other.outputSwitch = rig.outputSwitch.get();
        // The fields start at -1, so an expected 0 such as the idle answer cannot come from a call
        // that was not made.
        struct Answers {
            int32_t output = -1;
            int32_t poll = -1;
            int32_t idle = -1;
        };
        // The hook writes these on the thread that makes the driver call while the test's thread
        // reads them, hence the atomics.
        std::atomic<int> held{0};
        std::atomic<bool> allAnswered{true};
        Answers seen;
        std::future<Answers> calls; // outlives the hook: a call still waiting ends once the worker goes on
        DvLabFault inside;
        inside.call = DvLabCall::HdrColorControl; // the entry's and the link check's HDR reads
        inside.before = [&](CDvLabMachine&) {
            held.fetch_add(1);
            // The calls need a thread of their own, as a player has one. Made directly from the
            // hook they would run on the worker's thread, and a lock the worker holds would not
            // show up as a wait of another thread.
            calls = std::async(std::launch::async, [&] {
                Answers a;
                DvDisplayState state{};
                a.output = DvOutputWalled(rig.Context(), &other, kDvOutputActionEnter, OutputRig::Monitor(),
                                          23.976, 0, nullptr);
                a.poll = DvPollOutputWalled(rig.Context(), OutputRig::Monitor(), 0, &state);
                a.idle = DvOutputIdleWalled(rig.Context());
                return a;
            });
            // Bounded only so that a call that waits for the worker fails here instead of hanging.
            if (calls.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
                // The limit of 20 seconds is real time, not virtual. Taking the result here also
                // empties the future, which the test uses further down to tell whether the calls
                // were late.
                seen = calls.get();
            } else {
                allAnswered.store(false);
            }
        };
        rig.machine.AddFault(inside);
        if (entered) {
            // Once entered, the next HDR read is the link check's, so frames are played until the
            // hook has run; each one must still answer on. In the other case the entry itself runs
            // into the hook.
            for (int i = 0; i < 100 && held.load() == 0; ++i) {
                rig.Frame();
                ASSERT_EQ(rig.Output(kDvOutputActionEnter), kDvOutputOn);
            }
        } else {
            ASSERT_EQ(rig.PlayUntilSettled(), kDvOutputOn);
        }
        ASSERT_EQ(held.load(), 1);
        EXPECT_TRUE(allAnswered.load());
        // The second tunnel asks for the same display, rate and size, so it gets the status of the
        // output as it stands and starts nothing new: on during a link check, switching during the
        // entry.
        EXPECT_EQ(seen.output, entered ? kDvOutputOn : kDvOutputSwitching);
        // Nothing has asked the poll cache before in this rig, so it has no answer to give and
        // starts its query instead of waiting for it.
        EXPECT_EQ(seen.poll, kDvPollChecking);
        EXPECT_EQ(seen.idle, 0);
        EXPECT_EQ(rig.machine.MonitorLookupsThatWaited(), 0u);
        // Still valid only if the calls ran over the limit, because get() empties the future. The
        // worker has gone on by now, so the late calls can finish and are collected before the
        // objects they use are destroyed.
        if (calls.valid()) {
            (void)calls.get();
        }
        // The poll above started a query on another thread. It is waited for here, while the
        // locals the hook refers to still exist: they were declared after the rig and so go before
        // its own End() would wait.
        rig.poll.Wait();
    }
}

TEST(OutputWorker, AnUnresolvedPreviousSessionFailsOutputControlForTheProcess) {
    OutputRig rig;
    // A journal whose owner still runs: another player holds the display.
    CDvLabSystemProcess other(rig.computer, 5000);
    DvRecoveryRecord left;
    left.SetMagic(kDvRecoveryMagicV3);
    left.SetOwnerPid(5000);
    // The record names its owner by process id and creation time together, because Windows gives a
    // process id out again. Both match the living process 5000, so the session counts as still
    // running and its display may not be restored by this player.
    left.SetOwnerStartTime(other.KernelProcess().CurrentProcessCreationTime());
    left.SetDisplayId(rig.machine.targets[0].displayId);
    left.SetGdiName(L"\\\\.\\DISPLAY1");
    ASSERT_TRUE(CDvRecoveryJournal(other.System()).Save(left));
    const int32_t status = rig.PlayUntilSettled();
    EXPECT_EQ(status, kDvOutputControlFailed);
    EXPECT_EQ(rig.outputSwitch->State(), DvOutputState::Failed);
    EXPECT_TRUE(rig.machine.Writes().empty());
    // Leaving is refused like entering and confirming: after the failure no action brings the
    // switch back, and the idle query answers -1 instead of 0 or 1.
    for (int32_t action : {0, 1, 2}) {
        EXPECT_EQ(rig.Output(action), kDvOutputControlFailed) << "final for the process";
    }
    EXPECT_EQ(DvOutputIdleWalled(rig.Context()), -1);
}

// rundll32 starts but never runs the guard: it ends at once without a word (a missing entry point does
// that) or stays, silent, for a minute (a message box). The worker must not enter without its exit guard,
// and the display is never touched.
TEST(OutputWorker, AGuardThatNeverSaysItRunsFailsOutputControlBeforeAnyWrite) {
    for (const bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "rundll32 hangs" : "rundll32 ends");
        // Declared before the rig so that it outlives it: the rig waits for its programs when it
        // ends, and the hanging rundll32 still reads this flag then.
        std::atomic<bool> release{false};
        OutputRig rig;
        rig.computer.SetRundll32Entry(L"DvGuard",
                                      [&release, hangs](CDvLabSystemProcess& process, std::wstring_view) {
                                          // When hangs is set this lasts at most 600 * 100 ms = 60
                                          // s of virtual time; otherwise the loop body does not
                                          // run and the process ends at once with code 0.
                                          for (int i = 0; hangs && i < 600 && !release; ++i) {
                                              process.System().clock->SleepMs(100);
                                          }
                                          return 0u;
                                      });
        const DvLabMachineState before = rig.Now();
        // 20000 frames of 41 ms are 820 s of virtual time, against 82 s for the default 2000. The
        // larger limit leaves the worker ample time to give up on a silent guard.
        EXPECT_EQ(rig.PlayUntilSettled(23.976, 0, OutputRig::Monitor(), nullptr, nullptr, 20000),
                  kDvOutputControlFailed);
        EXPECT_EQ(rig.Count("Dolby Vision output: exit guard could not start; output will not be changed."),
                  1u);
        EXPECT_EQ(rig.outputSwitch->State(), DvOutputState::Failed);
        EXPECT_TRUE(rig.machine.Writes().empty());
        EXPECT_EQ(rig.Now(), before);
        EXPECT_FALSE(rig.JournalPresent());
        EXPECT_EQ(rig.Output(kDvOutputActionEnter), kDvOutputControlFailed);
        EXPECT_EQ(DvOutputIdleWalled(rig.Context()), -1);
        // The hanging entry sees this at its next 100 ms step and returns, so the rig does not
        // have to sit out the rest of the minute when it ends.
        release = true;
    }
}

// A previous session left the colour of DISPLAY1 pending: a request on another display ends without
// output (status 4, one line, and not the kind of an earlier entry's refusal), output control stays
// usable, the journal is kept, and swv_check_output tells of the pending colour on DISPLAY1.
TEST(OutputWorker, AColourPendingOnAnotherDisplayRefusesOnlyThatRequest) {
    OutputRig rig("default", [](CDvLabMachine& m) {
        DvLabSource other = m.sources.at(0);
        other.gdiName = L"\\\\.\\DISPLAY2";
        m.sources.push_back(other); // a monitor with no television path
    });
    // An earlier request on DISPLAY2 was refused for its state (8).
    ASSERT_EQ(rig.PlayUntilSettled(23.976, 0, OutputRig::Monitor(1)), kDvOutputStateRejected);
    // Action 0 clears the sticky refusal; without it the request further down would be given the
    // old 8 and not be tried at all.
    ASSERT_EQ(rig.Output(kDvOutputActionLeave, 23.976, 0, OutputRig::Monitor(1)), kDvOutputOff);

    // A player died in Dolby Vision on DISPLAY1 after the driver stopped taking colour sets.
    rig.LeaveAPlayerDeadInDolbyVision([](CDvLabMachine& m) { m.targets.at(0).colourSettable = false; });
    ASSERT_TRUE(rig.JournalPresent());

    std::vector<int32_t> seen;
    EXPECT_EQ(rig.PlayUntilSettled(23.976, 0, OutputRig::Monitor(1), &seen), kDvOutputInvalid);
    EXPECT_EQ(seen.back(), kDvOutputInvalid) << "not the earlier refusal's 8";
    EXPECT_EQ(
        rig.Count("Dolby Vision output: the original output colour of \\\\.\\DISPLAY1 is still pending; "
                  "not entering on \\\\.\\DISPLAY2."),
        1u);
    EXPECT_EQ(rig.outputSwitch->State(), DvOutputState::Idle) << "not failed for the process";
    EXPECT_EQ(DvOutputIdleWalled(rig.Context()), 1);
    EXPECT_TRUE(rig.JournalPresent()) << "the pending colour is kept for its display";

    DvDisplayState state{};
    // The answer and the reason have to be read together: the television itself is eligible, and
    // only the reason text tells that an earlier session's colour is still to be restored.
    const int32_t eligibility = DvCheckOutputWalled(rig.Context(), OutputRig::Monitor(0), &state);
    EXPECT_EQ(eligibility, kDvEligibleSdr) << state.reason;
    EXPECT_STREQ(state.reason, "colour-only-pending");
    (void)DvCheckOutputWalled(rig.Context(), OutputRig::Monitor(1), &state);
    // The same record is passed again, still holding the first display's reason, so this also
    // fails if the call leaves the old text in place.
    EXPECT_STRNE(state.reason, "colour-only-pending");
}

TEST(OutputWorker, AWorkerThatCannotStartUndoesTheRequest) {
    OutputRig rig;
    // Declared before the switch that uses it, so that it is still there when the switch is
    // destroyed.
    CThreadCountingClock clock(rig.computer.Clock());
    clock.refuse = true; // the player's clock refuses new threads
    // A copy in which only the clock is replaced. The rig's own switch keeps its working clock, so
    // the test needs a second switch built on this copy.
    DvSystem system = rig.player.System();
    system.clock = &clock;
    CDvOutputSwitch outputSwitch(
        DvOutputSwitchServices{system, rig.outputContext, *rig.ownership, *rig.guard});
    CDvRelay tunnel;
    tunnel.outputSwitch = &outputSwitch;
    // The tunnel points to the switch with the refusing clock, so starting the worker throws in
    // the middle of the request. The wall turns that into the invalid status, and by then the
    // switch must have taken back what it had already noted; otherwise it would wait for a worker
    // that does not exist.
    EXPECT_EQ(DvOutputWalled(rig.Context(), &tunnel, kDvOutputActionEnter, OutputRig::Monitor(), 23.976, 0,
                             nullptr),
              kDvOutputInvalid);
    EXPECT_EQ(
        rig.Count("Dolby Vision tunnel: an exception escaped swv_output; swallowed at the C API boundary."),
        1u);
    EXPECT_FALSE(tunnel.dvRequested.load());
    EXPECT_TRUE(outputSwitch.IsIdle());
    EXPECT_FALSE(outputSwitch.ChangePending()) << "nothing pending that no worker would ever carry out";
    EXPECT_TRUE(rig.computer.Kernel().EventSet(RestoredEvent(rig)));
}

TEST(OutputExports, SwvOutputRefusesWhatItCannotAskFor) {
    OutputRig rig;
    struct Case {
        const char* what;
        void* monitor;
        double fps;
        int32_t size;
    };
    const Case cases[] = {
        {"null monitor", nullptr, 23.976, 0},
        {"unknown monitor", reinterpret_cast<void*>(uintptr_t{0x5151}), 23.976, 0},
        {"fps 1", OutputRig::Monitor(), 1.0, 0},
        {"fps above 240", OutputRig::Monitor(), 240.5, 0},
        {"fps NaN", OutputRig::Monitor(), std::nan(""), 0},
        {"size 1280", OutputRig::Monitor(), 23.976, 1280},
        {"size -1920", OutputRig::Monitor(), 23.976, -1920},
    };
    for (const Case& c : cases) {
        // Starts at 99 so that the 0 expected afterwards can only have been written by the refused
        // call itself.
        uint64_t out = 99;
        EXPECT_EQ(rig.Output(kDvOutputActionEnter, c.fps, c.size, c.monitor, &out), kDvOutputInvalid)
            << c.what;
        EXPECT_EQ(out, 0u) << c.what;
    }
    EXPECT_EQ(rig.Output(kDvOutputActionCarrierShown), kDvOutputInvalid) << "a carrier nobody asked for";
    // With no tunnel there is nobody to ask for, so the answer is off and not an error, although
    // the other arguments are valid.
    EXPECT_EQ(DvOutputWalled(rig.Context(), nullptr, 1, OutputRig::Monitor(), 23.976, 0, nullptr),
              kDvOutputOff);
    EXPECT_EQ(rig.Count("entering"), 0u);
    EXPECT_TRUE(rig.outputSwitch->IsIdle());
    // 240.0 and -3840 are accepted where 240.5 and -1920 were refused above. This is the test's
    // only real request; it is left running and ended by the rig's release.
    EXPECT_EQ(rig.Output(kDvOutputActionEnter, 240.0, -3840), kDvOutputSwitching)
        << "the bounds themselves pass";
}

// An exception out of an export's body ends at the wall: each export answers its failure value, and the
// three whose failure value says nothing of why write the wall line.
TEST(OutputExports, EachExportAnswersAnExceptionThroughItsWall) {
    OutputRig rig;
    CThrowingDisplay display;
    CThrowingEnvironment environment;
    // Only the display and the environment are replaced in this copy. The log remains the
    // player's, which is what lets the test count the wall lines.
    DvSystem broken = rig.player.System();
    broken.display = &display;
    broken.environment = &environment;
    // The broken system goes into the context only. The rig's switch was built with the working
    // one, so the exceptions arise in the exports' own code and not on the worker's thread.
    const DvOutputExportContext context{broken, rig.outputContext, rig.outputSwitch.get(), rig.poll};
    struct Case {
        const char* name;
        std::function<int32_t(DvDisplayState&)> call;
        int32_t result;
        bool wallLine;
        const char* reason; // the record's text, where the export fills one
    };
    std::string token(64, 'a'); // well formed: without the throw it would be taken (1)
    const Case cases[] = {
        {"swv_output",
         [&](DvDisplayState&) {
             uint64_t out = 5;
             const int32_t status = DvOutputWalled(context, &rig.tunnel, kDvOutputActionEnter,
                                                   OutputRig::Monitor(), 23.976, 0, &out);
             EXPECT_EQ(out, 0u);
             return status;
         },
         kDvOutputInvalid, true, nullptr},
        {"swv_check_output",
         [&](DvDisplayState& state) { return DvCheckOutputWalled(context, OutputRig::Monitor(), &state); },
         -1, false, "query-exception"},
        {"swv_poll_output",
         [&](DvDisplayState& state) { return DvPollOutputWalled(context, OutputRig::Monitor(), 1, &state); },
         -1, false, "query-exception"},
        {"swv_unknown_sdr",
         [&](DvDisplayState&) {
             // The size of 65 counts the 64 characters and the terminating zero, which std::string
             // keeps behind its data.
             return DvUnknownSdrWalled(context, OutputRig::Monitor(), 1, token.data(), 65);
         },
         0, false, nullptr},
        {"swv_remove_leftover", [&](DvDisplayState&) { return DvRemoveLeftoverWalled(context); }, 0, true,
         nullptr},
    };
    for (const Case& c : cases) {
        DvDisplayState state{};
        // Old text is put in first, so that an export that fails without filling its record is
        // noticed by the comparison below.
        DvSetStateText(state.reason, "stale");
        EXPECT_EQ(c.call(state), c.result) << c.name;
        if (c.reason != nullptr) {
            EXPECT_STREQ(state.reason, c.reason) << c.name;
            EXPECT_EQ(state.eligibility, -1) << c.name;
        }
        const std::string line = std::string("Dolby Vision tunnel: an exception escaped ") + c.name +
                                 "; swallowed at the C API boundary.";
        // Checked for the exports that must stay silent too: their count has to be 0, not merely
        // unasserted.
        EXPECT_EQ(rig.Count(line), c.wallLine ? 1u : 0u) << c.name;
    }
    EXPECT_FALSE(rig.tunnel.dvRequested.load()) << "a request that threw is not left asked for";
    EXPECT_TRUE(rig.outputSwitch->IsIdle());
    EXPECT_TRUE(rig.machine.Writes().empty());
}

TEST(OutputExports, AHostThatCallsTheExportsFromItsLogCallbackDoesNotDeadlock) {
    OutputRig rig;
    struct Host {
        OutputRig* rig;
        std::vector<std::string> lines;
    } host{&rig, {}};
    // The callback receives its Host through the user pointer, since a lambda passed as a plain
    // function cannot capture. It calls back into the switch for each line written, so a line
    // logged while holding a lock that these calls take would hang the test.
    rig.player.Log().SetHostCallback(
        [](void* user, int, const char* text) {
            auto* h = static_cast<Host*>(user);
            h->lines.emplace_back(text);
            (void)DvOutputIdleWalled(h->rig->Context());
            (void)h->rig->outputSwitch->View(L"");
        },
        &host);
    ASSERT_EQ(rig.PlayUntilSettled(23.976), kDvOutputOn);
    CDvRelay second;
    second.outputSwitch = rig.outputSwitch.get();
    // The second tunnel's reference. The count goes to two here, to one and then zero with the two
    // releases below, and back to one for the rig's own End().
    rig.outputSwitch->AddRef();
    (void)DvOutputWalled(rig.Context(), &second, 1, OutputRig::Monitor(), 50.0, 0,
                         nullptr); // switching again
    rig.outputSwitch->Release();
    rig.outputSwitch->Release(); // the last one: its wait and lines
    rig.outputSwitch->AddRef();
    const auto logged = [&](std::string_view needle) {
        return std::any_of(host.lines.begin(), host.lines.end(),
                           [&](const std::string& line) { return line.find(needle) != std::string::npos; });
    };
    EXPECT_TRUE(logged("switching again"));
    EXPECT_TRUE(logged("Dolby Vision output: entered in the background"));
    // Removed before host goes out of scope: it was declared after the rig, so it is destroyed
    // first, and lines logged while the rig ends would reach a dead object.
    rig.player.Log().ClearHostCallback();
}

TEST(OutputExports, ThePollCacheAnswersFromItsLastQueryForTwoSeconds) {
    OutputRig rig;
    DvDisplayState state{};
    EXPECT_EQ(DvPollOutputWalled(rig.Context(), OutputRig::Monitor(), 0, nullptr), -1);
    // A null monitor is answered at once and starts no query; otherwise the next call would not be
    // the first to do so.
    EXPECT_EQ(DvPollOutputWalled(rig.Context(), nullptr, 0, &state), kDvIneligibleTarget);
    EXPECT_STREQ(state.reason, "target-unavailable");

    EXPECT_EQ(DvPollOutputWalled(rig.Context(), OutputRig::Monitor(), 0, &state), kDvPollChecking);
    EXPECT_STREQ(state.reason, "checking");
    rig.poll.Wait();
    EXPECT_EQ(DvPollOutputWalled(rig.Context(), OutputRig::Monitor(), 0, &state), kDvEligibleSdr);
    // Copied into a string because the later polls write into the same record.
    const std::string reason = state.reason;

    // Windows HDR goes on: the cache still answers what it saw, until force or 2 s.
    {
        std::lock_guard lock(rig.machine.Lock());
        rig.machine.targets.at(0).hdrOn = true;
    }
    // 1500 ms is still within the 2 s, so the answer must be the old one although the display has
    // changed in the meantime.
    rig.computer.Clock().SleepMs(1500);
    EXPECT_EQ(DvPollOutputWalled(rig.Context(), OutputRig::Monitor(), 0, &state), kDvEligibleSdr);
    EXPECT_EQ(state.reason, reason);
    {
        CQueryHold hold(rig.machine);
        EXPECT_EQ(DvPollOutputWalled(rig.Context(), OutputRig::Monitor(), 1, &state), kDvPollChecking);
        // Without this the next poll could come before the query thread has reached its read. The
        // hold keeps the query there, so the poll after it is certain to meet one that is running.
        hold.WaitUntilInside();
        EXPECT_EQ(DvPollOutputWalled(rig.Context(), OutputRig::Monitor(), 0, &state), kDvPollChecking)
            << "busy while the forced query runs";
    }
    // Comes after the block on purpose: the hold is released at its closing brace, and a wait
    // inside it would not return, since the query could not finish.
    rig.poll.Wait();
    EXPECT_EQ(DvPollOutputWalled(rig.Context(), OutputRig::Monitor(), 0, &state), kDvIneligibleWindowsHdr);

    {
        std::lock_guard lock(rig.machine.Lock());
        rig.machine.targets.at(0).hdrOn = false;
    }
    // One millisecond past the 2 s. The old answer is dropped, not given once more, so the player
    // sees checking until the new query is done.
    rig.computer.Clock().SleepMs(2001);
    EXPECT_EQ(DvPollOutputWalled(rig.Context(), OutputRig::Monitor(), 0, &state), kDvPollChecking)
        << "too old";
    rig.poll.Wait();
    EXPECT_EQ(DvPollOutputWalled(rig.Context(), OutputRig::Monitor(), 0, &state), kDvEligibleSdr);
}

TEST(OutputExports, CheckOutputTakesTheSnapshotNow) {
    OutputRig rig;
    DvDisplayState state{};
    EXPECT_EQ(DvCheckOutputWalled(rig.Context(), OutputRig::Monitor(), nullptr), -1);
    EXPECT_EQ(DvCheckOutputWalled(rig.Context(), nullptr, &state), kDvIneligibleTarget);
    EXPECT_STREQ(state.reason, "target-unavailable");
    EXPECT_EQ(DvCheckOutputWalled(rig.Context(), OutputRig::Monitor(), &state), kDvEligibleSdr);
    {
        std::lock_guard lock(rig.machine.Lock());
        rig.machine.targets.at(0).hdrOn = true;
    }
    // No time passes and nothing is waited for between the change and this call, so an answer
    // taken from an earlier snapshot would still say SDR.
    EXPECT_EQ(DvCheckOutputWalled(rig.Context(), OutputRig::Monitor(), &state), kDvIneligibleWindowsHdr);
}

TEST(OutputExports, TheManualSdrAuthorisationTakesOnlyAWellFormedFingerprint) {
    OutputRig rig("colour-unknown");
    DvDisplayState state{};
    // This check is also the snapshot the fingerprint is fetched from with operation 2 below, so
    // it has to come first.
    ASSERT_EQ(DvCheckOutputWalled(rig.Context(), OutputRig::Monitor(), &state), kDvEligibleOnceAuthorized);
    char token[65] = {};
    EXPECT_EQ(DvUnknownSdrWalled(rig.Context(), OutputRig::Monitor(), 2, token, 64), 0) << "too small";
    EXPECT_EQ(DvUnknownSdrWalled(rig.Context(), OutputRig::Monitor(), 2, nullptr, 65), 0);
    ASSERT_EQ(DvUnknownSdrWalled(rig.Context(), OutputRig::Monitor(), 2, token, 65), 1);
    ASSERT_TRUE(DvIsFingerprintText(std::string_view(token, 64)));
    EXPECT_EQ(token[64], '\0');

    std::string upper(token, 64);
    for (char& c : upper) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // A fingerprint that happens to have no letters is the same in upper case and is then rightly
    // accepted, so the expected result in the table depends on this.
    const bool hasLetters = upper != std::string(token, 64);
    struct Case {
        const char* what;
        int32_t operation;
        void* monitor;
        char* buffer;
        int32_t size;
        int32_t result;
    };
    char wrongEnd[65];
    std::copy(token, token + 65, wrongEnd);
    // Overwrites the 65th byte, the terminating zero, and leaves the 64 characters before it as
    // they were.
    wrongEnd[64] = 'x';
    const Case cases[] = {
        {"upper case", 1, OutputRig::Monitor(), upper.data(), 65, hasLetters ? 0 : 1},
        {"null buffer", 1, OutputRig::Monitor(), nullptr, 65, 0},
        {"size 64", 1, OutputRig::Monitor(), token, 64, 0},
        {"no terminating zero", 1, OutputRig::Monitor(), wrongEnd, 65, 0},
        {"unknown monitor", 1, nullptr, token, 65, 0},
        {"unknown operation", 4, OutputRig::Monitor(), token, 65, 0},
        {"operation 3", 3, nullptr, nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DvUnknownSdrWalled(rig.Context(), c.monitor, c.operation, c.buffer, c.size), c.result)
            << c.what;
    }
    EXPECT_EQ(DvCheckOutputWalled(rig.Context(), OutputRig::Monitor(), &state), kDvEligibleOnceAuthorized)
        << "nothing authorised yet";

    ASSERT_EQ(DvUnknownSdrWalled(rig.Context(), OutputRig::Monitor(), 1, token, 65), 1);
    EXPECT_EQ(DvCheckOutputWalled(rig.Context(), OutputRig::Monitor(), &state), kDvEligibleSdr);
    // Operation 0 succeeds without monitor or buffer; the check after it shows that the
    // authorisation is really gone.
    EXPECT_EQ(DvUnknownSdrWalled(rig.Context(), nullptr, 0, nullptr, 0), 1) << "clears, monitor ignored";
    EXPECT_EQ(DvCheckOutputWalled(rig.Context(), OutputRig::Monitor(), &state), kDvEligibleOnceAuthorized);

    // The fingerprint is fetched only while the last snapshot is at most 30 s old.
    rig.computer.Clock().SleepMs(30001);
    EXPECT_EQ(DvUnknownSdrWalled(rig.Context(), OutputRig::Monitor(), 2, token, 65), 0);
}

TEST(OutputExports, SetOptionsLogsOnlyAChangeOfThe1080p60Bit) {
    OutputRig rig;
    struct Step {
        int32_t options;
        const char* line; // null: no line
        bool on;
    };
    // The bit has the value 2. Going from 2 to 3 adds only the bit of value 1 and logs nothing, 1
    // clears the bit and logs off, and -1 has all bits set and so logs on again. The first 0
    // equals the state of a fresh context and is silent.
    const Step steps[] = {
        {0, nullptr, false}, {2, "on", true},   {2, nullptr, true},
        {3, nullptr, true},  {1, "off", false}, {-1, "on", true},
    };
    std::size_t lines = 0;
    for (const Step& s : steps) {
        DvSetOptionsWalled(rig.Context(), s.options, 7, 8);
        if (s.line != nullptr) {
            ++lines;
            // The on line is written twice over the run, at the first and the third logged change,
            // and the off line once. Hence on is expected 1 time while lines is 1 and 2 times when
            // lines is 3.
            EXPECT_EQ(
                rig.Count(std::string("Dolby Vision output: 1080p60 for TVs without 2160p60 Dolby Vision ") +
                          s.line + "."),
                s.on ? std::size_t{lines == 1 ? 1u : 2u} : 1u)
                << s.options;
        }
        EXPECT_EQ(rig.Count("1080p60 for TVs"), lines) << s.options;
        EXPECT_EQ(rig.outputContext.Options().Option1080p60(), s.on) << s.options;
    }
}

TEST(OutputExports, RemoveLeftoverRestoresWhatADeadPlayerLeft) {
    OutputRig rig;
    // The answer is 1 both when there is nothing to do and after a successful restore, so the test
    // tells the two apart by the log line, the journal and the machine's state.
    EXPECT_EQ(DvRemoveLeftoverWalled(rig.Context()), 1) << "nothing left";

    // A player that died in Dolby Vision.
    const DvLabMachineState before = rig.Now();
    rig.LeaveAPlayerDeadInDolbyVision();
    ASSERT_TRUE(rig.JournalPresent());
    // The journal and the display are examined right after the call with no frames between, so the
    // restore must be complete when it returns.
    EXPECT_EQ(DvRemoveLeftoverWalled(rig.Context()), 1);
    EXPECT_EQ(rig.Count("Dolby Vision output: checking what a previous session left."), 1u);
    EXPECT_FALSE(rig.JournalPresent());
    EXPECT_EQ(rig.Now(), before);
}

} // namespace
} // namespace SIGWEAVE::testing
