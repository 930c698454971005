// swv_output and swv_poll_output as a render thread calls them every frame, while the output worker
// enters and leaves Dolby Vision on the display lab in the background (a second tunnel asks for output
// and ends it, over and over). Reports each call's median, 99.9th percentile and longest time, and how
// often the render thread waited for the lab machine while another thread was inside a display call: no
// call may wait for a display step.
#include "lab/display/display_lab.h"
#include "lab/display/lab_computer.h"
#include "lab/restore/restore_entries.h"
#include "sigweave/api/output_exports.h"
#include "sigweave/platform/posix/posix_files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace SIGWEAVE {
namespace {

class CBenchRig {
public:
    explicit CBenchRig(bool lookupWaitsForDisplayChange = false)
        : m_root(std::filesystem::temp_directory_path() /
                 ("sigweave-output-bench-" + std::to_string(::getpid()))),
          m_files((std::filesystem::create_directories(m_root / "C" / "ProgramData"), m_root)),
          m_computer(m_files) {
        // No entry here waits for an SDR carrier: the render thread counts as blocked for the clock (see
        // MeasureCalls), so a carrier wait would end at its deadline at once.
        (void)DvBuildLabScenario("default", m_computer.Machine());
        m_computer.Machine().knobs.monitorLookupWaitsForDisplayChange = lookupWaitsForDisplayChange;
        DvRegisterLibraryEntries(m_computer);
        m_player = std::make_unique<CDvLabSystemProcess>(m_computer, 4242);
        m_ownership = std::make_unique<CDvOutputOwnership>(m_player->KernelProcess());
        (void)m_ownership->Acquire();
        m_guard = std::make_unique<CDvExitGuardStart>(m_player->System(), *m_ownership);
        m_switch = std::make_unique<CDvOutputSwitch>(
            DvOutputSwitchServices{m_player->System(), m_context, *m_ownership, *m_guard});
        m_switch->AddRef();
        m_switch->AddRef();
        render.outputSwitch = m_switch.get();
        control.outputSwitch = m_switch.get();
    }
    ~CBenchRig() {
        StopDirector();
        m_switch->Release();
        m_switch->Release();
        m_switch.reset();
        m_ownership.reset();
        m_player->Kill(0);
        m_computer.JoinPrograms();
        m_player.reset();
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
    }
    CBenchRig(const CBenchRig&) = delete;
    CBenchRig& operator=(const CBenchRig&) = delete;

    DvOutputExportContext Exports() {
        return DvOutputExportContext{m_player->System(), m_context, m_switch.get(), m_poll};
    }
    static void* Monitor() { return CDvLabMachine::MonitorHandle(0); }

    // The control tunnel enters (answering the carrier) and leaves, over and over, until stopped.
    void StartDirector() {
        m_director = std::thread([this] {
            const DvOutputExportContext exports = Exports();
            while (!m_stop.load()) {
                int32_t action = kDvOutputActionEnter;
                for (int i = 0; i < 100000 && !m_stop.load(); ++i) {
                    const int32_t status =
                        DvOutputWalled(exports, &control, action, Monitor(), 23.976, 0, nullptr);
                    if (status == kDvOutputOn) {
                        entries.fetch_add(1);
                        break;
                    }
                    action = status == kDvOutputWaitingForCarrier ? kDvOutputActionCarrierShown
                                                                  : kDvOutputActionEnter;
                    m_computer.Clock().SleepMs(42);
                }
                (void)DvOutputWalled(exports, &control, kDvOutputActionLeave, Monitor(), 23.976, 0, nullptr);
                for (int i = 0; i < 100000 && !m_stop.load() && DvOutputIdleWalled(exports) == 0; ++i) {
                    m_computer.Clock().SleepMs(42);
                }
                leaves.fetch_add(1);
            }
        });
    }
    void StopDirector() {
        m_stop.store(true);
        if (m_director.joinable()) {
            m_director.join();
        }
    }

    CDvVirtualClock& Clock() { return m_computer.Clock(); }
    CDvLabMachine& Machine() { return m_computer.Machine(); }
    CDvRelay render;
    CDvRelay control;
    std::atomic<uint64_t> entries{0};
    std::atomic<uint64_t> leaves{0};

private:
    std::filesystem::path m_root;
    CDvPosixFiles m_files;
    CDvLabComputer m_computer;
    std::unique_ptr<CDvLabSystemProcess> m_player;
    CDvOutputContext m_context;
    std::unique_ptr<CDvOutputOwnership> m_ownership;
    std::unique_ptr<CDvExitGuardStart> m_guard;
    CDvPollCache m_poll;
    std::unique_ptr<CDvOutputSwitch> m_switch;
    std::thread m_director;
    std::atomic<bool> m_stop{false};
};

// The render thread: one call per step, timed, then a short pause outside the timing (the rest of a
// frame's work, shortened so that the worker enters and leaves many times per run). The player wants Dolby
// Vision for kPhaseCalls calls (answering a carrier request), then ends it for as many.
constexpr int kPhaseCalls = 20000;

// Besides the times: lab_waits counts the render thread's waits for the lab machine, which another
// thread holds while it is inside a driver or Windows display call (a call blocked behind a display
// step; 0 is the goal), lookups_waited the monitor lookups of any thread that had to wait for it.
template <class Call>
void MeasureCalls(benchmark::State& state, bool director, Call call,
                  bool lookupWaitsForDisplayChange = false) {
    CBenchRig rig(lookupWaitsForDisplayChange);
    if (director) {
        rig.StartDirector();
    }
    std::vector<double> micros;
    micros.reserve(1u << 20);
    int step = 0;
    // The render thread never waits on the lab's clock: time moves for the worker, its helpers and the
    // control tunnel whenever they all wait.
    const CDvVirtualClock::Blocked outsideTheClock(rig.Clock());
    const uint64_t waitsBefore = CDvLabMachineLock::WaitsOfThisThread();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(call(rig, (step / kPhaseCalls) % 2 == 0));
        const auto end = std::chrono::steady_clock::now();
        ++step;
        if (micros.size() < micros.capacity()) {
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        const auto until = end + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    const uint64_t renderWaits = CDvLabMachineLock::WaitsOfThisThread() - waitsBefore;
    rig.StopDirector();
    state.counters["lab_waits"] = static_cast<double>(renderWaits);
    state.counters["lookups_waited"] = static_cast<double>(rig.Machine().MonitorLookupsThatWaited());
    state.counters["stalls"] = static_cast<double>(rig.Clock().StalledAdvances());
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1,
                               static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99.9_us"] = at(0.999);
    state.counters["max_us"] = micros.back();
    state.counters["entries"] = static_cast<double>(rig.entries.load());
    state.counters["leaves"] = static_cast<double>(rig.leaves.load());
}

// The player's own tunnel: swv_output every call, entering and leaving by phases.
void SwvOutputWhileTheWorkerSwitches(benchmark::State& state, bool lookupWaitsForDisplayChange) {
    int32_t last = kDvOutputOff;
    MeasureCalls(
        state, false,
        [&last](CBenchRig& rig, bool wanted) {
            uint64_t out = 0;
            const int32_t action = !wanted                              ? kDvOutputActionLeave
                                   : last == kDvOutputWaitingForCarrier ? kDvOutputActionCarrierShown
                                                                        : kDvOutputActionEnter;
            const int32_t status =
                DvOutputWalled(rig.Exports(), &rig.render, action, CBenchRig::Monitor(), 23.976, 0, &out);
            if (status == kDvOutputOn && last != kDvOutputOn) {
                rig.entries.fetch_add(1);
            }
            if (status == kDvOutputOff && last != kDvOutputOff) {
                rig.leaves.fetch_add(1);
            }
            last = status;
            return status;
        },
        lookupWaitsForDisplayChange);
}
void BM_SwvOutputWhileTheWorkerSwitches(benchmark::State& state) {
    SwvOutputWhileTheWorkerSwitches(state, false);
}
BENCHMARK(BM_SwvOutputWhileTheWorkerSwitches)->Iterations(400000)->UseRealTime();
// The same on a Windows whose monitor lookup waits while another thread changes the display mode or
// advanced colour (not documented either way): swv_output's lookup then waits for the worker's desktop
// and colour changes, and lab_waits counts how often.
void BM_SwvOutputWhileTheWorkerSwitchesLookupWaitsForDisplayChanges(benchmark::State& state) {
    SwvOutputWhileTheWorkerSwitches(state, true);
}
BENCHMARK(BM_SwvOutputWhileTheWorkerSwitchesLookupWaitsForDisplayChanges)->Iterations(400000)->UseRealTime();

// The poll from the render thread while another tunnel enters and leaves.
void BM_SwvPollOutputWhileTheWorkerSwitches(benchmark::State& state) {
    MeasureCalls(state, true, [](CBenchRig& rig, bool) {
        DvDisplayState display{};
        return DvPollOutputWalled(rig.Exports(), CBenchRig::Monitor(), 0, &display);
    });
}
BENCHMARK(BM_SwvPollOutputWhileTheWorkerSwitches)->Iterations(400000)->UseRealTime();

} // namespace
} // namespace SIGWEAVE
