// A player process on a display-lab computer with the output objects a tunnel reaches through the
// exports: its ownership, the exit guard start, the output switch (the real worker), the poll cache, the
// options and one tunnel registered with the switch. The player calls swv_output's body frame after
// frame as a player does; time is the computer's virtual clock, so the worker's 500 ms link checks and
// 5 s waits cost nothing and run in a fixed order.
#pragma once

#include "lab/restore/restore_entries.h"
#include "output/test_rig.h"
#include "sigweave/api/output_exports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace SIGWEAVE::testing {

// The rig's clock, counting the threads started through it and those that have ended; it can refuse
// to start one.
class CThreadCountingClock final : public IDvClock {
public:
    explicit CThreadCountingClock(IDvClock& inner) : m_inner(inner) {}

    uint64_t TickMs() override { return m_inner.TickMs(); }
    void SleepMs(uint32_t ms) override { m_inner.SleepMs(ms); }
    DvLocalTime LocalTime() override { return m_inner.LocalTime(); }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 const std::function<bool()>& done) override {
        return m_inner.WaitFor(lock, cv, ms, done);
    }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   const std::function<bool()>& done) override {
        m_inner.WaitUntil(lock, cv, done);
    }
    std::thread StartThread(std::function<void()> body) override {
        if (refuse) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        started.fetch_add(1);
        return m_inner.StartThread([this, body = std::move(body)] {
            body();
            ended.fetch_add(1);
        });
    }
    void Join(std::thread& thread) override { m_inner.Join(thread); }

    bool refuse = false;
    std::atomic<int> started{0};
    std::atomic<int> ended{0};

private:
    IDvClock& m_inner;
};

// Holds the next snapshot query inside Windows (at its first topology read) until released, so that a
// test can look at the poll cache while the poll thread's query runs. Released when it goes.
class CQueryHold {
public:
    explicit CQueryHold(CDvLabMachine& machine) : m_state(std::make_shared<State>()) {
        DvLabFault hold;
        hold.call = DvLabCall::QueryDisplayConfig;
        hold.before = [state = m_state](CDvLabMachine&) {
            state->inside.store(true);
            while (!state->released.load()) {
                std::this_thread::yield(); // a thread of its own runs: the virtual time stands still
            }
        };
        machine.AddFault(hold);
    }
    ~CQueryHold() { Release(); }
    CQueryHold(const CQueryHold&) = delete;
    CQueryHold& operator=(const CQueryHold&) = delete;

    void WaitUntilInside() const {
        while (!m_state->inside.load()) {
            std::this_thread::yield();
        }
    }
    void Release() { m_state->released.store(true); }

private:
    struct State {
        std::atomic<bool> inside{false};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<State> m_state;
};

class OutputRig : private TEST::TestRigFiles, public CDvLabRig {
public:
    explicit OutputRig(const char* scenario = "default",
                       const std::function<void(CDvLabMachine&)>& setUp = {})
        : CDvLabRig(&files, DriveProgramData(temp)) {
        EXPECT_TRUE(Build(scenario)) << scenario;
        if (setUp) {
            setUp(machine);
        }
        FailOnViolations(machine);
        machine.ExpectWritesTo(machine.targets.at(0).tv.devicePath);
        RegisterLibraryEntries();
        player.Display().RequireRebind(true);
        ownership = std::make_unique<CDvOutputOwnership>(player.KernelProcess());
        EXPECT_TRUE(ownership->Acquire());
        guard = std::make_unique<CDvExitGuardStart>(player.System(), *ownership);
        outputSwitch = std::make_unique<CDvOutputSwitch>(
            DvOutputSwitchServices{player.System(), outputContext, *ownership, *guard});
        outputSwitch->AddRef();
        tunnel.outputSwitch = outputSwitch.get();
    }
    ~OutputRig() { End(); }
    OutputRig(const OutputRig&) = delete;
    OutputRig& operator=(const OutputRig&) = delete;

    // The player ends: the last tunnel releases the switch, the worker is joined, the process dies and
    // its exit guard finishes.
    void End() {
        if (m_ended) {
            return;
        }
        m_ended = true;
        poll.Wait();
        if (outputSwitch) {
            outputSwitch->Release();
            outputSwitch.reset();
        }
        ownership.reset();
        player.Kill(0);
        computer.JoinPrograms();
    }

    DvOutputExportContext Context() {
        return DvOutputExportContext{player.System(), outputContext, outputSwitch.get(), poll};
    }
    static void* Monitor(std::size_t source = 0) { return CDvLabMachine::MonitorHandle(source); }

    int32_t Output(int32_t action, double fps = 23.976, int32_t size = 0, void* monitor = Monitor(),
                   uint64_t* out = nullptr) {
        return DvOutputWalled(Context(), &tunnel, action, monitor, fps, size, out);
    }

    // One frame's time of the player at fps.
    void Frame(double fps = 23.976) { computer.Clock().SleepMs(static_cast<uint32_t>(1000.0 / fps)); }

    // Frame after frame as a player: action 1 (answering 7 with action 2 once its picture is shown) until
    // the status is neither 1 nor 7, at most frames frames. Returns that status; every status seen goes
    // to seen. The out value of the last call goes to out.
    int32_t PlayUntilSettled(double fps = 23.976, int32_t size = 0, void* monitor = Monitor(),
                             std::vector<int32_t>* seen = nullptr, uint64_t* out = nullptr,
                             int frames = 2000) {
        int32_t status = 1;
        uint64_t value = 0;
        for (int i = 0; i < frames; ++i) {
            status = Output(kDvOutputActionEnter, fps, size, monitor, &value);
            if (seen != nullptr && (seen->empty() || seen->back() != status)) {
                seen->push_back(status);
            }
            if (status == kDvOutputWaitingForCarrier) {
                Frame(fps);
                status = Output(kDvOutputActionCarrierShown, fps, size, monitor, &value);
            } else if (status != kDvOutputSwitching) {
                break;
            }
            Frame(fps);
        }
        if (out != nullptr) {
            *out = value;
        }
        return status;
    }

    // Action 0, then frames until the switch is idle; the status of the first action 0.
    int32_t LeaveUntilIdle(int frames = 2000) {
        const int32_t status = Output(kDvOutputActionLeave);
        for (int i = 0; i < frames && DvOutputIdleWalled(Context()) == 0; ++i) {
            Frame();
        }
        return status;
    }

    // Another player enters Dolby Vision on DISPLAY1 and dies there, leaving its journal; whileEntered
    // changes the machine (under its lock) between the entry and the death.
    void LeaveAPlayerDeadInDolbyVision(const std::function<void(CDvLabMachine&)>& whileEntered = {}) {
        CDvLabSystemProcess dead(computer, 6100);
        dead.Display().RequireRebind(true);
        CDvOutputContext deadContext;
        CDvOutput output(dead.System(), deadContext);
        DvEnterCallbacks callbacks;
        callbacks.prepareSdrCarrier = [](unsigned, unsigned) { return true; };
        ASSERT_TRUE(output.Enter(L"\\\\.\\DISPLAY1", 23.976, 0, callbacks));
        if (whileEntered) {
            std::lock_guard lock(machine.Lock());
            whileEntered(machine);
        }
        dead.Kill(1);
    }

    DvLabMachineState Now() { return State(); }
    std::size_t Count(std::string_view needle) {
        std::size_t n = 0;
        for (const std::string& line : PlayerLines()) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    CDvOutputContext& outputContext = context;
    std::unique_ptr<CDvOutputOwnership> ownership;
    std::unique_ptr<CDvExitGuardStart> guard;
    CDvPollCache poll;
    std::unique_ptr<CDvOutputSwitch> outputSwitch;
    CDvRelay tunnel;

private:
    bool m_ended = false;
};

} // namespace SIGWEAVE::testing
