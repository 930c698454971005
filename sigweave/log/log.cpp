// Placeholder until the file writer lands: formats and drops.
#include "sigweave/log/log.h"

#include <cstdarg>
#include <cstdio>

namespace SIGWEAVE {

void DvLogFormat(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
}

void DvLogTyped(DvLogLevel, std::string_view) {}

DvLogSink DvDefaultLogSink() {
    return [](DvLogLevel level, std::string_view text) { DvLogTyped(level, text); };
}

void DvLogWriteFile(std::string_view) {}
void DvLogSetHostCallback(DvHostLogCallback, void*) {}
void DvLogClearHostCallback() {}

} // namespace SIGWEAVE
