// The exception wall: no exception ever crosses the C interface. Every export runs its body through
// DvExceptionWall, which turns an escaping exception into the export's failure value and one log line.
// The exports' wall line goes to the production context's log (the exports are that context's own code);
// code that runs on a context of its own (the tunnel's creation and destruction) passes that log.
#pragma once

#include <utility>

namespace SIGWEAVE {

class DvLog;

// Logs "Dolby Vision tunnel: an exception escaped <name>; swallowed at the C API boundary." into log; an
// exception from the log itself is dropped.
void DvLogWallLine(DvLog& log, const char* name) noexcept;
// The same into the production context's log (DvProcessLog), for the exports.
void DvLogWallLine(const char* name) noexcept;

template <class Result, class Body>
Result DvExceptionWall(const char* name, Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        DvLogWallLine(name);
        return failure;
    }
}

// The same with the wall line into the given log (code that runs on a context of its own).
template <class Result, class Body>
Result DvExceptionWall(DvLog& log, const char* name, Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        DvLogWallLine(log, name);
        return failure;
    }
}

template <class Body>
void DvExceptionWallVoid(const char* name, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        DvLogWallLine(name);
    }
}

} // namespace SIGWEAVE
