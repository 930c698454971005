// CDvCapturedLog: a log of a test's own and the lines it forwards to the host.
//
// The log stands on a context of its own (a virtual clock, a fixed environment, files that refuse every
// call), so nothing of another test, another tunnel or the production context reaches it, and what the
// test runs logs only where it is handed this log. Header-only; for tests and benches, which link
// sigweave_testing and sigweave_log.
#pragma once

#include "sigweave/log/log.h"
#include "sigweave/platform/test_ports.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE {

class CDvCapturedLog {
public:
    struct Line {
        int level;
        std::string text;
    };

    CDvCapturedLog() {
        m_system.clock = &m_clock;
        m_system.files = &m_files;
        m_system.environment = &m_environment;
        m_system.log = &m_log;
        m_log.SetHostCallback(&CDvCapturedLog::Callback, this);
    }
    ~CDvCapturedLog() { m_log.ClearHostCallback(); }
    CDvCapturedLog(const CDvCapturedLog&) = delete;
    CDvCapturedLog& operator=(const CDvCapturedLog&) = delete;

    // The log to hand to what the test runs.
    DvLog& Log() { return m_log; }

    // The host callback this object installs (a tunnel that installs its own pair can be given it).
    static void Callback(void* user, int level, const char* text) {
        auto* self = static_cast<CDvCapturedLog*>(user);
        std::lock_guard lock(self->m_lock);
        self->m_lines.push_back({level, text});
    }

    std::vector<Line> Lines() {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    // The lines containing needle.
    size_t Count(std::string_view needle) {
        std::lock_guard lock(m_lock);
        size_t n = 0;
        for (const auto& line : m_lines) {
            n += line.text.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_lines.clear();
    }

private:
    CDvVirtualClock m_clock;
    CDvFixedEnvironment m_environment;
    CDvRefusingFiles m_files;
    DvSystem m_system;
    DvLog m_log{m_system};
    std::mutex m_lock;
    std::vector<Line> m_lines;
};

} // namespace SIGWEAVE
