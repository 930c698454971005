// swv_monitor_gpu's body over any adapter description (128 UTF-16 units, lone surrogates and all), any
// vendor and any buffer size, the buffer exactly that size (a write past it is an error the sanitizer
// reports). Beyond that: a negative or zero size leaves the buffer untouched; otherwise the buffer holds
// the longest prefix of the whole description that fits with its zero and ends on a character boundary,
// and the whole description is valid UTF-8.
#include "sigweave/diagnostics/monitor_gpu.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/platform/graphics_adapters_fake.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace SIGWEAVE;

constexpr uintptr_t kMonitor = 0x1001;

bool ValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80             ? 1
                              : (c & 0xE0) == 0xC0 ? 2
                              : (c & 0xF0) == 0xE0 ? 3
                              : (c & 0xF8) == 0xF0 ? 4
                                                   : 0;
        if (n == 0 || i + n > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

std::size_t NextCharacterLength(unsigned char lead) {
    return lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    // The size: -64 .. 447.
    const int32_t bufferSize = static_cast<int32_t>((data[0] | data[1] << 8) % 512) - 64;
    static const uint32_t kVendors[] = {kDvVendorNvidia, kDvVendorAmd, kDvVendorIntel, 0x102B};
    const uint32_t vendor = kVendors[data[2] % 4];
    const bool otherMonitor = (data[3] & 1) != 0;
    std::u16string units;
    for (std::size_t i = 4; i + 1 < size && units.size() < 128; i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    }

    CDvFakeGraphicsAdapters adapters;
    auto adapter = CDvFakeGraphicsAdapters::Adapter(units, vendor, 0x2704);
    adapter.outputs = {CDvFakeGraphicsAdapters::Output(u"\\\\.\\DISPLAY1", otherMonitor ? 0x2002 : kMonitor)};
    adapters.adapters = {adapter};
    DvSystem system;
    system.adapters = &adapters;
    CDvOutputContext context;
    CDvDisplaySession session(system, context);

    std::vector<char> whole(1024, '\x7f');
    const int32_t code = DvMonitorGpu(session, kMonitor, whole.data(), static_cast<int32_t>(whole.size()));
    const std::string text(whole.data());
    if (!ValidUtf8(text) || text.size() + 1 > whole.size()) {
        __builtin_trap();
    }
    const bool found = !otherMonitor;
    if (code < kDvMonitorGpuNone || code > kDvMonitorGpuOther || (code == kDvMonitorGpuNone) == found ||
        (!found && !text.empty())) {
        __builtin_trap();
    }

    if (bufferSize <= 0) {
        char untouched[8] = {'\x7f'};
        const int32_t refused = DvMonitorGpu(session, kMonitor, untouched, bufferSize);
        if ((bufferSize < 0 ? refused != kDvMonitorGpuNone : refused != code) || untouched[0] != '\x7f') {
            __builtin_trap();
        }
        return 0;
    }
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize), '\x7f');
    if (DvMonitorGpu(session, kMonitor, buffer.data(), bufferSize) != code) {
        __builtin_trap();
    }
    const void* zero = std::memchr(buffer.data(), 0, buffer.size());
    if (zero == nullptr) {
        __builtin_trap();
    }
    const std::size_t length = static_cast<const char*>(zero) - buffer.data();
    if (text.compare(0, length, buffer.data(), length) != 0) {
        __builtin_trap(); // a prefix of the whole description
    }
    if (length < text.size() &&
        length + NextCharacterLength(static_cast<unsigned char>(text[length])) + 1 <= buffer.size()) {
        __builtin_trap(); // the next character would have fitted
    }
    if (!ValidUtf8(text.substr(0, length))) {
        __builtin_trap();
    }
    return 0;
}
