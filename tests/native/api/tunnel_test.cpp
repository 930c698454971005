/*
 * Drives a tunnel from creation to destruction, through the internal calls and through the swv_
 * exports, against the fixture's device host, services and output switch. A HostSide goes in as
 * the user pointer and records the log lines and state calls that come back. Tunnels share one
 * log, which holds a single callback pair, so lines go to the host of the latest creation. State
 * changes reach the host through a notifier that looks at the switch once per period, so the tests
 * poll for a condition, sleep, or step a virtual clock. A HostSide has to outlive the tunnel that
 * holds its address.
 */
#include "sigweave.h"

#include "render/relay_fixture.h"
#include "sigweave/render/render_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace SIGWEAVE {
namespace {

using TEST::LogCapture;
using namespace std::chrono_literals;

// What the host's callbacks saw.
struct HostSide {
    // Guards lines only. The state counter is atomic instead, because the notifier raises it while
    // the test thread polls it.
    std::mutex lock;
    std::vector<std::string> lines;
    std::atomic<int> stateCalls{0};

    // Copies the text into an owned string, so nothing here depends on how long the caller keeps
    // its buffer. The level argument is ignored.
    static void Log(void* user, int32_t, const char* text) {
        auto* self = static_cast<HostSide*>(user);
        std::lock_guard guard(self->lock);
        self->lines.emplace_back(text);
    }
    static void State(void* user) { ++static_cast<HostSide*>(user)->stateCalls; }
    // Counts lines that contain the needle, not occurrences: a line that holds it twice still adds
    // 1.
    size_t Count(std::string_view needle) {
        std::lock_guard guard(lock);
        size_t n = 0;
        for (const auto& line : lines) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    size_t Lines() {
        std::lock_guard guard(lock);
        return lines.size();
    }
};

// Polls every 5 ms and returns false on timeout instead of failing, so callers wrap it in an
// assertion. The steady clock keeps the limit independent of changes to the system time.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts.
    return condition();
}

class TunnelTest : public TEST::RelayFixture {
protected:
    // A null device stands for the fixture's host, so this helper cannot be used to test creation
    // without a device; that case calls swv_create directly.
    CDvRelay* CreateWithHost(HostSide& side, void* device = nullptr) {
        return DvCreateRelay(services, device != nullptr ? device : &host, &HostSide::Log, &HostSide::State,
                             &side);
    }
};

TEST_F(TunnelTest, CreationWithoutADeviceOrOwnershipGivesNullAndNoLogLine) {
    HostSide side;
    EXPECT_EQ(swv_create(nullptr, &HostSide::Log, &HostSide::State, &side), nullptr);

    // Another process holds the output ownership.
    CDvFakeProcess otherPlayer(kernel, 777, 5);
    // Built on a process of the same fake kernel as the fixture, so this ownership is the one that
    // the creation below runs into. It stays held until the end of the test.
    CDvOutputOwnership otherOwnership(otherPlayer);
    ASSERT_TRUE(otherOwnership.Acquire());
    EXPECT_EQ(CreateWithHost(side), nullptr);
    // Written after both refusals to see where the log now delivers: the fixture's own capture
    // must still get the line, and the refused host must not.
    log.Log().Format("Dolby Vision tunnel: a line after the refused creation.");
    EXPECT_EQ(side.Lines(), 0u) << "the callback was never installed";
    EXPECT_EQ(log.Count("a line after the refused creation"), 1u)
        << "the previous callback pair is untouched";
    EXPECT_EQ(outputSwitch.RefCount(), 0);
}

TEST_F(TunnelTest, FailedCreationsClearTheCallbackAndReleaseEverything) {
    HostSide side;
    // Makes creation fail once the device has already been taken, so the failure path has exactly
    // one device reference to give back.
    host.state->hasContext = false;
    EXPECT_EQ(CreateWithHost(side), nullptr);
    EXPECT_EQ(host.state->deviceReleases, 1);

    host.state->hasContext = true;
    // The code and the text given here must both turn up in the log line checked below, the code
    // as 0x80070057.
    host.state->init = {false, 0x80070057u, "no device"};
    EXPECT_EQ(CreateWithHost(side), nullptr);
    EXPECT_EQ(side.Count("Dolby Vision tunnel: D3D11 packing initialization failed (0x80070057): no device"),
              1u)
        << "lines logged during creation already reach the host";
    EXPECT_EQ(host.state->deviceReleases, 2);
    EXPECT_EQ(host.state->contextReleases, 2);
    // Taken as a baseline, so the check holds however many lines the failed creation logged.
    const size_t seen = side.Lines();
    log.Log().Format("Dolby Vision tunnel: a line after the failed creation.");
    EXPECT_EQ(side.Lines(), seen) << "the callback pair was cleared";
    EXPECT_EQ(outputSwitch.RefCount(), 0);
}

TEST_F(TunnelTest, TwoTunnelsShareTheSwitchAndDestructionReleasesInOrder) {
    HostSide first, second;
    CDvRelay* a = CreateWithHost(first);
    // The second creation replaces the first one's callback pair in the shared log, which decides
    // where the summary of tunnel a arrives further down.
    CDvRelay* b = CreateWithHost(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->outputSwitch, &outputSwitch);
    EXPECT_EQ(b->outputSwitch, &outputSwitch);
    EXPECT_EQ(outputSwitch.RefCount(), 2);

    // Give tunnel a something to release.
    auto* back = host.MakeTexture(64, 32, kDxgiFormatR8G8B8A8Unorm);
    auto* decoded = host.MakeTexture(64, 32, kDxgiFormatP010);
    const auto blob = Blob();
    const DvLayerDesc base = TextureLayer(decoded);
    // This one successful render is the "1 renders packed" in the summary that destruction logs.
    ASSERT_EQ(DvRender(a, reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), &base, nullptr, back, 0,
                       nullptr),
              1);
    void* gui = nullptr;
    ASSERT_EQ(DvGuiTexture(a, &gui), 1);
    // Proves that textures exist now; without it the zero after destruction would pass even if
    // nothing had been created.
    EXPECT_GT(host.state->liveTunnelTextures, 0);

    // Destroying the older tunnel first shows that the switch stays referenced by the other one:
    // the count goes from 2 to 1, not to 0.
    DvDestroyRelay(services, a);
    EXPECT_EQ(outputSwitch.RefCount(), 1);
    EXPECT_EQ(second.Count("Dolby Vision tunnel summary: 1 renders packed, 0 not packed."), 1u)
        << "the later creation owns the callback pair";
    DvDestroyRelay(services, b);
    EXPECT_EQ(outputSwitch.RefCount(), 0);
    EXPECT_EQ(host.state->liveTunnelTextures, 0);
    EXPECT_EQ(host.state->liveViews, 0);
    EXPECT_EQ(host.state->contextReleases, 2);
    EXPECT_EQ(host.state->deviceReleases, 2);

    const size_t seen = second.Lines();
    log.Log().Format("Dolby Vision tunnel: a line after destruction.");
    EXPECT_EQ(second.Lines(), seen) << "no line reaches the old callback";
    // Destroying null must simply return; there is no result to check.
    swv_destroy(nullptr);
}

TEST_F(TunnelTest, TheDebugVariableMustBeShortAndBeginWithOne) {
    struct Case {
        const wchar_t* value; // null: unset
        bool on;
    };
    // The length limit lies between 7 and 8 characters: "1234567" turns the frames on and
    // "12345678" does not, although both begin with 1. An empty value counts as off, like an unset
    // one.
    const Case cases[] = {{L"1", true}, {L"1234567", true}, {L"12345678", false}, {L"0", false},
                          {L"", false}, {nullptr, false},   {L"yes", false},      {L"10", true}};
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            environment.Set(L"VELMOR_DV_DEBUG_FRAME", c.value);
        } else {
            // The value from the previous case stays in the environment until it is removed, so
            // the unset case has to clear it.
            environment.Unset(L"VELMOR_DV_DEBUG_FRAME");
        }
        // The variable is set before the creation, and each case builds a new tunnel, so the flag
        // read below belongs to this case's value.
        HostSide side;
        CDvRelay* tunnel = CreateWithHost(side);
        ASSERT_NE(tunnel, nullptr);
        EXPECT_EQ(tunnel->debugFrames, c.on) << (c.value != nullptr ? "set" : "unset");
        DvDestroyRelay(services, tunnel);
    }
}

TEST_F(TunnelTest, TheStateCallbackFiresAfterCreationOnChangesAndNeverAfterDestruction) {
    HostSide side;
    // Taken before the creation, so the measured span contains the whole first wait. A slow
    // machine can only make it longer, which keeps the lower bound of 90 ms stable.
    const auto start = std::chrono::steady_clock::now();
    CDvRelay* tunnel = CreateWithHost(side);
    ASSERT_NE(tunnel, nullptr);
    ASSERT_TRUE(WaitFor([&] { return side.stateCalls.load() == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms) << "the first look comes after one period";
    // The absence of a call cannot be polled for, so the test sleeps for a fixed time and then
    // compares the count.
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(side.stateCalls.load(), 1) << "nothing changed";

    // A request the worker cannot carry out here (no display): its state word moves and settles.
    outputSwitch.RequestOutput(L"\\\\.\\DISPLAY1", 23.976, 0);
    // At least 2, not exactly 2: the state word can change more than once before it settles, and
    // how many of those steps the notifier sees depends on timing.
    ASSERT_TRUE(WaitFor([&] { return side.stateCalls.load() >= 2; }));
    ASSERT_TRUE(WaitFor([&] { return outputSwitch.Generation() == 1u && !outputSwitch.ChangePending(); }));
    const uint32_t settled = DvOutputStateWord(outputSwitch);
    // The shift drops the low five bits and leaves the count above them: any word from 32 to 63
    // gives 1.
    EXPECT_EQ(settled >> 5, 1u) << "one request ended without output";
    std::this_thread::sleep_for(250ms);
    // The sleep before this gives the call for the settled word time to arrive, so the baseline
    // already includes it.
    const int afterSettling = side.stateCalls.load();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(side.stateCalls.load(), afterSettling) << "nothing changed since";

    DvDestroyRelay(services, tunnel);
    const int calls = side.stateCalls.load();
    // Changes the switch once the tunnel is gone; a notifier that was still running would have
    // something to report.
    outputSwitch.RequestLeave();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(side.stateCalls.load(), calls);
}

// ProcessSwitch takes no arguments and cannot reach the fixture, so this pointer carries the
// switch to it. It has to be set before the function is called.
CDvOutputSwitch* g_processSwitch = nullptr;
CDvOutputSwitch& ProcessSwitch() {
    return *g_processSwitch;
}

TEST_F(TunnelTest, ATunnelRegistersOnlyWithTheSwitchItsServicesName) {
    HostSide side;
    // Takes away the switch the fixture named, with no process switch set yet, so the creation has
    // none to register with.
    services.outputSwitch = nullptr;
    EXPECT_EQ(CreateWithHost(side), nullptr) << "no switch named: refused, never another one";
    EXPECT_EQ(host.state->deviceReleases, 0) << "refused before the device was adopted";
    EXPECT_EQ(side.Lines(), 0u);

    // The exports' form: the switch is asked for when the tunnel registers.
    g_processSwitch = &outputSwitch;
    services.processSwitch = &ProcessSwitch;
    CDvRelay* tunnel = CreateWithHost(side);
    ASSERT_NE(tunnel, nullptr);
    EXPECT_EQ(tunnel->outputSwitch, &outputSwitch);
    EXPECT_EQ(outputSwitch.RefCount(), 1);
    DvDestroyRelay(services, tunnel);
    EXPECT_EQ(outputSwitch.RefCount(), 0);
    // The switch belongs to the fixture and ends with this test, so the pointer must not outlive
    // it.
    g_processSwitch = nullptr;
}

// Until the notifier is back in its wait with `periods` periods of its clock behind it.
bool NotifierWaitsAfter(CDvVirtualClock& notifierClock, uint64_t periods) {
    // Both conditions are needed. The waited time shows that the periods have passed, and the
    // waiting thread shows that the notifier has finished its look and come back, so the state
    // count can be read without a race.
    return WaitFor([&] {
        return notifierClock.WaitedMs() == periods * kDvNotifierPeriod.count() &&
               notifierClock.WaitingThreads() == 1;
    });
}

TEST_F(TunnelTest, TheNotifierWaitsOnItsOwnClockAndLeavesTheContextsClockAlone) {
    // Baseline for the fixture's clock, which must neither advance nor be waited on while the
    // tunnel uses a clock of its own.
    const uint64_t contextTick = clock.TickMs();
    {
        // The default: a real clock of the tunnel's own.
        HostSide side;
        CDvRelay* tunnel = CreateWithHost(side);
        ASSERT_NE(tunnel, nullptr);
        ASSERT_TRUE(WaitFor([&] { return side.stateCalls.load() == 1; }));
        DvDestroyRelay(services, tunnel);
        EXPECT_EQ(clock.TickMs(), contextTick);
        EXPECT_EQ(clock.WaitedMs(), 0u);
    }

    // A virtual clock in manual waits: each period is one step of the test.
    CDvVirtualClock notifierClock;
    // Manual waits have to be on before the creation, because the notifier starts waiting as soon
    // as the tunnel exists.
    notifierClock.SetManualWaits(true);
    services.notifierClock = &notifierClock;
    HostSide side;
    CDvRelay* tunnel = CreateWithHost(side);
    ASSERT_NE(tunnel, nullptr);
    ASSERT_TRUE(NotifierWaitsAfter(notifierClock, 0));
    EXPECT_EQ(side.stateCalls.load(), 0) << "the first look comes after one period of the notifier's clock";
    // Two steps that add up to exactly one period, so the wait has to end on the sum of the
    // advances.
    notifierClock.AdvanceMs(kDvNotifierPeriod.count() - 1);
    notifierClock.AdvanceMs(1);
    ASSERT_TRUE(NotifierWaitsAfter(notifierClock, 1));
    EXPECT_EQ(side.stateCalls.load(), 1);
    notifierClock.AdvanceMs(kDvNotifierPeriod.count());
    ASSERT_TRUE(NotifierWaitsAfter(notifierClock, 2));
    EXPECT_EQ(side.stateCalls.load(), 1) << "nothing changed";

    outputSwitch.RequestOutput(L"\\\\.\\DISPLAY1", 23.976, 0);
    // Polled in real time: the switch finishes the request while the notifier's clock stands
    // still, and so the host has not been told yet.
    ASSERT_TRUE(WaitFor([&] { return outputSwitch.Generation() == 1u && !outputSwitch.ChangePending(); }));
    EXPECT_EQ(side.stateCalls.load(), 1) << "no look before the period ends";
    notifierClock.AdvanceMs(kDvNotifierPeriod.count());
    ASSERT_TRUE(NotifierWaitsAfter(notifierClock, 3));
    // Exactly 2 here, unlike the real-clock test: the request has fully settled before the single
    // look, so its steps collapse into one call.
    EXPECT_EQ(side.stateCalls.load(), 2);

    // Destruction ends the notifier inside its wait, without the clock moving.
    const uint64_t notifierTick = notifierClock.TickMs();
    DvDestroyRelay(services, tunnel);
    EXPECT_EQ(notifierClock.TickMs(), notifierTick);
    EXPECT_EQ(notifierClock.WaitingThreads(), 0);
    EXPECT_EQ(side.stateCalls.load(), 2);
    outputSwitch.RequestLeave();
}

TEST_F(TunnelTest, AThrowingStepInRenderGivesZeroAndOneWallLine) {
    HostSide side;
    // Goes through the export, since the exception is swallowed at that boundary. The state
    // callback is null, which creation accepts.
    swv_tunnel* tunnel = swv_create(&host, &HostSide::Log, nullptr, &side);
    ASSERT_NE(tunnel, nullptr);
    // Stays installed through the render and the finish below, and is removed before the null
    // checks.
    host.state->onDescribe = [] { throw std::runtime_error("device lost"); };
    auto* back = host.MakeTexture(64, 32, kDxgiFormatR8G8B8A8Unorm);
    auto* decoded = host.MakeTexture(64, 32, kDxgiFormatP010);
    const auto blob = Blob();
    const DvLayerDesc base = TextureLayer(decoded);
    EXPECT_EQ(swv_render(tunnel, reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), &base, nullptr,
                         back, 0, nullptr),
              0);
    // The prefix alone must match once, which rules out a second line naming another export; the
    // next check then pins the name.
    EXPECT_EQ(side.Count("Dolby Vision tunnel: an exception escaped "), 1u);
    EXPECT_EQ(
        side.Count("Dolby Vision tunnel: an exception escaped swv_render; swallowed at the C API boundary."),
        1u);
    EXPECT_EQ(swv_finish(tunnel, 0, back), 0) << "the failed render left no frame";
    host.state->onDescribe = nullptr;

    // Null tunnels are refused silently by every export.
    const size_t seen = side.Lines();
    void* gui = nullptr;
    DvFrameOptions options{};
    DvFrameStatus status{};
    EXPECT_EQ(swv_render(nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(swv_gui_texture(nullptr, &gui), 0);
    EXPECT_EQ(swv_finish(nullptr, 0, nullptr), 0);
    EXPECT_EQ(swv_set_frame_options(nullptr, &options), 0);
    EXPECT_EQ(swv_get_frame_status(nullptr, &status), 0);
    // With a live tunnel, null options are still refused, and the status call below also gives 0.
    // Neither may add a line.
    EXPECT_EQ(swv_set_frame_options(tunnel, nullptr), 0);
    EXPECT_EQ(swv_get_frame_status(tunnel, &status), 0);
    EXPECT_EQ(side.Lines(), seen);
    swv_destroy(tunnel);
}

} // namespace
} // namespace SIGWEAVE
