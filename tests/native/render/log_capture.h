// Captures what the production log (also the frame path's log) forwards to the host while a test runs.
#pragma once

#include "sigweave/api/production_system.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE::TEST {

class LogCapture {
public:
    struct Line {
        int level;
        std::string text;
    };

    LogCapture() { DvProcessLog().SetHostCallback(&LogCapture::Callback, this); }
    ~LogCapture() { DvProcessLog().ClearHostCallback(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static void Callback(void* user, int level, const char* text) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard lock(self->m_lock);
        self->m_lines.push_back({level, text});
    }

    std::vector<Line> Lines() {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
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
    std::mutex m_lock;
    std::vector<Line> m_lines;
};

} // namespace SIGWEAVE::TEST
