// swv_diag's events and the watchdog on a virtual clock: the event lines and their budget, the first
// attach, the picture and responsiveness checks, the stuck dumps through rundll32, and a hung host.
#include "diagnostics/diagnostics_rig.h"
#include "sigweave/diagnostics/diagnostic_events.h"
#include "sigweave/diagnostics/watchdog.h"
#include "sigweave/platform/player_window_fake.h"
#include "sigweave/platform/processes_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace SIGWEAVE::TEST {
namespace {

// Two windows are needed to tell an attach to the same window from an attach to another one.
constexpr DvWindowHandle kWindow = 0x5150;
constexpr DvWindowHandle kOtherWindow = 0x6160;

// Events and watchdog share one state: the events write the window, the playback state and the
// picture times there, and the watchdog's passes judge them. The tests therefore feed events and
// then run passes, without a real thread or real waiting.
class Watchdog : public ::testing::Test {
protected:
    Watchdog() {
        rig.system.processes = &player;
        rig.system.playerWindow = &windows;
        // The window answers each message with 0 at once, so it counts as responsive until a test
        // calls SetHung.
        windows.AddWindow(kWindow, [](uint32_t, uintptr_t, intptr_t) { return uintptr_t{0}; });
        windows.AddWindow(kOtherWindow, [](uint32_t, uintptr_t, intptr_t) { return uintptr_t{0}; });
        // The callback is a plain function with a user pointer and cannot capture, so the fixture
        // passes itself in. The lock is there because lines may also be logged from a thread other
        // than the test's.
        rig.log.SetHostCallback(
            [](void* user, int, const char* text) {
                auto* self = static_cast<Watchdog*>(user);
                std::lock_guard guard(self->hostLock);
                self->host.emplace_back(text);
            },
            this);
    }

    void Event(uint32_t kind, uint64_t value = 0) { events.OnEvent(kind, value); }
    // Watchdog passes covering ms milliseconds of the virtual clock.
    void Watch(uint64_t ms) {
        // A time that is not a multiple of the period is rounded up to a whole pass. Nothing here
        // moves the clock, so each pass has to advance it by itself.
        for (uint64_t passed = 0; passed < ms; passed += kDvWatchdogPeriodMs) {
            watchdog.Pass();
        }
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // logging.
    std::vector<std::string> Host() {
        std::lock_guard guard(hostLock);
        return host;
    }
    size_t Lines(std::string_view needle) { return rig.FileLinesWith(needle).size(); }
    // Counts each process started through the fake kernel. The guard hook below starts none, so
    // what appears here are stack dump helpers.
    std::vector<CDvFakeKernel::StartedProcess> Dumps() { return kernel->Started(); }

    // The order of these members matters: the player is built from the kernel, and events and
    // watchdog from the rig's system and the state, so those have to come first.
    DiagnosticsRig rig;
    std::shared_ptr<CDvFakeKernel> kernel = std::make_shared<CDvFakeKernel>();
    CDvFakeProcess player{kernel, 4242, 1};
    CDvFakePlayerWindow windows;
    DvDiagnosticState state;
    std::vector<std::string> started;
    // The hooks only note their names, so the first attach can be checked for what it starts and
    // in which order, without pinning a library or starting a process.
    CDvDiagnosticEvents events{rig.system, state,
                               DvFirstAttachHooks{
                                   .systemReport = [this] { started.push_back("report"); },
                                   .pinLibrary = [this] { started.push_back("pin"); },
                                   .startWatchdog = [this] { started.push_back("watchdog"); },
                                   .startExitGuard = [this] { started.push_back("guard"); },
                                   .installCrashFilter = [this] { started.push_back("filter"); },
                               }};
    CDvWatchdog watchdog{rig.system, state};
    std::mutex hostLock;
    std::vector<std::string> host;
};

// The first attach's guard start may wait seconds for its rundll32; the player's other events meanwhile
// go through (another thread's detach and attach), and the filter still comes after the guard.
TEST_F(Watchdog, EventsGoThroughWhileTheFirstAttachStartsTheGuard) {
    // Entered tells the test that the guard hook is running, and release lets the hook end. The
    // test thus holds the first attach in the middle of its work without relying on timing.
    std::promise<void> entered;
    std::promise<void> release;
    // Only the thread of the first attach writes to this, and the test reads it after first.get(),
    // so it needs no lock.
    std::vector<std::string> order;
    // The hooks left empty must be skipped, not called. The second attach must not run the guard
    // hook again either, since setting the same promise twice throws.
    CDvDiagnosticEvents slow{rig.system, state,
                             DvFirstAttachHooks{
                                 .systemReport = {},
                                 .pinLibrary = {},
                                 .startWatchdog = {},
                                 .startExitGuard =
                                     [&] {
                                         entered.set_value();
                                         release.get_future().wait();
                                         order.push_back("guard");
                                     },
                                 .installCrashFilter = [&] { order.push_back("filter"); },
                             }};
    // The async policy is required: a deferred call would not start before get(), and the wait for
    // entered would never end.
    auto first = std::async(std::launch::async, [&] { slow.OnEvent(kDvDiagAttach, kWindow); });
    entered.get_future().wait();
    auto other = std::async(std::launch::async, [&] {
        slow.OnEvent(kDvDiagDetach, 0);
        slow.OnEvent(kDvDiagAttach, kOtherWindow);
    });
    // The limit turns a blocked event into a failed check instead of a test that hangs.
    const bool through = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(through) << "a detach and an attach waited for the guard's start";
    // The first attach has stored its window before the guard runs, so kWindow is what remains if
    // the other thread did not get through.
    EXPECT_EQ(state.playerWindow.load(), through ? kOtherWindow : kWindow);
    // The release has to come before both get() calls, since the first attach cannot finish
    // without it. This is also why the check above is an EXPECT: an early return would leave the
    // futures waiting in their destructors.
    release.set_value();
    first.get();
    other.get();
    EXPECT_EQ(order, (std::vector<std::string>{"guard", "filter"}));
}

TEST_F(Watchdog, TheFirstAttachStartsEverythingOnceAndTheSameWindowKeepsItsPictureTimes) {
    Event(kDvDiagAttach, kWindow);
    // The order is part of the check: the report comes first, and the crash filter comes after the
    // guard.
    EXPECT_EQ(started, (std::vector<std::string>{"report", "pin", "watchdog", "guard", "filter"}));
    Event(kDvDiagPicture, 10'000'000);
    const uint64_t shown = state.lastShown.load();
    ASSERT_NE(shown, 0u);
    // With the clock moved on, an attach that set the time anew would give another value, not the
    // same one by chance.
    rig.clock.AdvanceMs(100);
    Event(kDvDiagAttach, kWindow);
    EXPECT_EQ(state.lastShown.load(), shown) << "the same window again keeps its picture times";
    Event(kDvDiagDetach);
    Event(kDvDiagAttach, kOtherWindow);
    // The time is back at 0, so the new window is not judged by pictures that the old one showed.
    EXPECT_EQ(state.lastShown.load(), 0u) << "another window starts afresh";
    EXPECT_EQ(state.playerWindow.load(), kOtherWindow);
    EXPECT_EQ(started.size(), 5u) << "later attaches start nothing";

    // Kinds past the picture do nothing.
    const uint32_t before = state.eventLineCount.load();
    // Both the next values after the picture and the largest one are tried, with a real window as
    // the value, so a kind wrongly taken for an attach would not be hidden by a null window.
    for (uint32_t kind : {6u, 7u, 0xFFFFFFFFu}) {
        Event(kind, kWindow);
    }
    EXPECT_EQ(state.eventLineCount.load(), before);
    EXPECT_EQ(state.playerWindow.load(), kOtherWindow);
}

TEST_F(Watchdog, EventLinesStopAfterTheBudgetWhileWatchdogLinesGoOn) {
    // Without a window events change the state, write nothing and use none of the budget.
    Event(kDvDiagPlaying);
    // The state has to follow even without a window, so that an attach during playback starts from
    // the right state.
    Event(kDvDiagSeek);
    EXPECT_EQ(state.playbackState.load(), kDvPlaybackPlaying);
    EXPECT_EQ(state.eventLineCount.load(), 0u);
    EXPECT_TRUE(rig.FileLines().empty());

    Event(kDvDiagAttach, kWindow);
    Event(kDvDiagPlaying); // already playing: no line
    EXPECT_EQ(Lines("Diagnostics: playing."), 0u);
    // Each round gives two real changes, 400 in all. The first 399 are written and the closing
    // line takes the place of the 400th, so the budget of 400 includes it.
    for (int i = 0; i < 200; ++i) {
        Event(kDvDiagPaused);
        Event(kDvDiagPlaying);
    }
    EXPECT_EQ(Lines("Diagnostics: paused.") + Lines("Diagnostics: playing."), 399u);
    EXPECT_EQ(rig.FileLinesWith(
                  "Diagnostics: many seeks and state changes; no more of these lines in this session."),
              std::vector<std::string>{
                  "Diagnostics: many seeks and state changes; no more of these lines in this session."});
    Event(kDvDiagSeek);
    EXPECT_EQ(Lines("Diagnostics: seek"), 0u);
    // 399 changes and the closing line make 400, which also shows that the attach itself sends no
    // line to the host.
    EXPECT_EQ(Host().size(), 400u) << "event lines reach the host";

    windows.SetHung(kWindow, true);
    // Two seconds of passes are enough to find the hang. The line says "playing", so the state was
    // still followed after the event lines had stopped.
    Watch(2000);
    EXPECT_EQ(Lines("the player window is not responding (playing"), 1u) << "watchdog lines are not budgeted";
}

TEST_F(Watchdog, TheFirstPictureAfterASeekGivesItsTimesAndPosition) {
    Event(kDvDiagAttach, kWindow);
    Event(kDvDiagPaused);
    // This wait lies before the seek and must not be counted: the times below are 120 ms and not
    // 170.
    rig.clock.AdvanceMs(50);
    Event(kDvDiagSeek);
    rig.clock.AdvanceMs(120);
    // Positions are in units of 100 ns: 1:02:03 is 3723 s, and 3723 x 10,000,000 is
    // 37'230'000'000.
    Event(kDvDiagPicture, 37'230'000'000); // 1:02:03
    Event(kDvDiagPicture, 37'240'000'000);
    // Two pictures came, but there is one received line and one shown line for the seek, with the
    // position of the first picture.
    EXPECT_EQ(rig.FileLinesWith("Diagnostics: "),
              (std::vector<std::string>{
                  "Diagnostics: paused.", "Diagnostics: seek (while paused).",
                  "Diagnostics: first picture after the seek received in 120 ms (at 1:02:03).",
                  "Diagnostics: first picture after the seek shown in 120 ms."}));
    // A picture whose time is not positive counts as position 0.
    Event(kDvDiagSeek);
    // The cast wraps -5 to a huge unsigned number; it must be read back as signed, or the position
    // would be an absurd time and not 0:00:00.
    Event(kDvDiagPicture, static_cast<uint64_t>(-5));
    EXPECT_EQ(Lines("(at 0:00:00)"), 1u);
}

TEST_F(Watchdog, PicturesThatStopWhilePlayingGiveOneLineAndTheirReturnAnother) {
    Event(kDvDiagAttach, kWindow);
    Event(kDvDiagPlaying);
    Event(kDvDiagPicture, 1);
    Watch(4000);
    EXPECT_EQ(Lines("no new picture"), 0u) << "4 s is within the limit";
    // The limit itself does not count as a stall: nothing is written at 4000 ms, and the line
    // comes at 4500 ms.
    Watch(500);
    EXPECT_EQ(rig.FileLinesWith("no new picture"),
              std::vector<std::string>{
                  "Diagnostics: no new picture for 4500 ms while playing (last shown 4500 ms ago, "
                  "last received 4500 ms ago)."});
    Watch(2000);
    EXPECT_EQ(Lines("no new picture"), 1u) << "one line per stall";
    // This picture comes 6500 ms after the last one, but the return is noticed by the next pass at
    // 7000 ms, and the line gives that time.
    Event(kDvDiagPicture, 2);
    Watch(500);
    EXPECT_EQ(rig.FileLinesWith("pictures again"),
              std::vector<std::string>{"Diagnostics: pictures again after 7000 ms."})
        << "since the last picture";
    EXPECT_EQ(Host(), std::vector<std::string>{"Diagnostics: playing."})
        << "the watchdog's lines go to the file only";
    EXPECT_TRUE(Dumps().empty()) << "6.5 s is not stuck";
}

// Each 20 s wait is far beyond both the picture limit and the 8 s for a dump, so silence here
// means that the checks are off and not merely still waiting.
TEST_F(Watchdog, NothingIsWatchedWhilePausedStoppedOrDetached) {
    Event(kDvDiagAttach, kWindow);
    Event(kDvDiagPaused);
    Watch(20000);
    Event(kDvDiagPlaying);
    Event(kDvDiagDetach); // detach stops playing too
    windows.SetHung(kWindow, true);
    Watch(20000);
    EXPECT_EQ(Lines("no new picture"), 0u);
    EXPECT_EQ(Lines("not responding"), 0u);
    EXPECT_TRUE(Dumps().empty());
}

// An episode runs from the pass that finds the hang to the pass that finds the window answering
// again. Each episode can start one dump, and the process two in all.
TEST_F(Watchdog, AHungWindowIsReportedThenDumpedOncePerEpisodeAndTwicePerProcess) {
    Event(kDvDiagAttach, kWindow);
    Event(kDvDiagPaused);
    Watch(1000);
    windows.SetHung(kWindow, true);
    Watch(1000);
    // No picture was ever shown here, and the line then says 0 ms and not the time since some
    // arbitrary start.
    ASSERT_EQ(rig.FileLinesWith("not responding"),
              std::vector<std::string>{
                  "Diagnostics: the player window is not responding (paused, last picture shown 0 ms ago)."});
    // The window has now been hung for 8000 ms, but the episode counts from the pass that noticed
    // it. The line therefore comes within the next second and says 8000 ms.
    Watch(7000);
    EXPECT_TRUE(Dumps().empty()) << "not yet 8 s";
    Watch(1000);
    ASSERT_EQ(rig.FileLinesWith("stuck for"),
              std::vector<std::string>{
                  "Diagnostics: stuck for 8000 ms; recording the call stacks of all threads."});
    auto dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].application, L"C:\\Windows\\system32\\rundll32.exe");
    // Both paths are quoted because the library's path contains a space. The export's name follows
    // the comma directly, and the last part is the id of the player itself, which the helper reads
    // from its command line.
    EXPECT_EQ(
        dumps[0].commandLine,
        L"\"C:\\Windows\\system32\\rundll32.exe\" \"C:\\Program Files\\mpv\\sigweave.dll\",DvDiagDump 4242");
    EXPECT_TRUE(dumps[0].inherited.empty()) << "the dumper inherits no handle";
    Watch(10000);
    EXPECT_EQ(Dumps().size(), 1u) << "one dump per episode";

    // It answers again: the episode ends; the second episode dumps once more, the third not at all.
    windows.SetHung(kWindow, false);
    Watch(1000);
    EXPECT_EQ(Lines("the player window responds again after"), 1u);
    // Twelve seconds are well past the 8 s limit, so the third episode would start a dump if the
    // limit of two did not stop it.
    for (int episode = 2; episode <= 3; ++episode) {
        windows.SetHung(kWindow, true);
        Watch(12000);
        windows.SetHung(kWindow, false);
        Watch(1000);
    }
    EXPECT_EQ(Dumps().size(), 2u);
    EXPECT_EQ(Lines("stuck for"), 2u) << "no stuck line without a dump to start";
    // The limit holds for dumps and their "stuck for" lines only; each of the three hangs is still
    // reported.
    EXPECT_EQ(Lines("not responding"), 3u);
}

// The error number from the failed start goes into the line. Within the 11 s the start fails once
// and is not tried again, as the single line shows, and a later episode can still start a dump.
TEST_F(Watchdog, AFailedDumpStartIsLoggedAndCounts) {
    kernel->SetStartError(2);
    Event(kDvDiagAttach, kWindow);
    windows.SetHung(kWindow, true);
    Watch(11000);
    EXPECT_EQ(rig.FileLinesWith("could not start"),
              std::vector<std::string>{"Diagnostics: could not start the stack dump (2)."});
    kernel->SetStartError(0);
    windows.SetHung(kWindow, false);
    Watch(1000);
    windows.SetHung(kWindow, true);
    Watch(11000);
    EXPECT_EQ(Dumps().size(), 1u) << "the failed start was the first of two";
}

// While the host blocks, the watchdog must neither wait for the callback nor lose lines: the hang,
// the missing pictures and the dump are each reported once in the file.
TEST_F(Watchdog, AHostThatBlocksWhileItsWindowHangsDoesNotStopTheStuckLine) {
    Event(kDvDiagAttach, kWindow);
    Event(kDvDiagPlaying);
    Event(kDvDiagPicture, 1);
    // From now on the host's log callback blocks, as a hung player's would on its own lock.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The events above were sent before this callback was set, because an event line goes to the
    // host and would block the test's own thread here. A shared future lets several calls wait for
    // the same release.
    rig.log.SetHostCallback(
        [](void* user, int, const char*) { static_cast<std::shared_future<void>*>(user)->wait(); },
        &released);
    windows.SetHung(kWindow, true);
    auto watching = std::async(std::launch::async, [this] { Watch(12000); });
    // The 12 s watched are virtual and pass at once; the 20 s are real time and run out only if a
    // pass is blocked.
    const bool finished = watching.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Released before the wait, whatever the result, so a blocked watchdog can finish and the test
    // ends with a failure and not a hang.
    release.set_value();
    watching.wait();
    EXPECT_TRUE(finished) << "the watchdog waited on the host";
    EXPECT_EQ(Lines("stuck for"), 1u);
    EXPECT_EQ(Dumps().size(), 1u);
    EXPECT_EQ(Lines("not responding (playing"), 1u);
    EXPECT_EQ(Lines("no new picture"), 1u);
}

} // namespace
} // namespace SIGWEAVE::TEST
