// A planted nvapi64.dll beside the check program: a driver that answers 0 to everything. The production
// driver port must never load it (it searches the system folder only).
#include <cstdint>

namespace {

int32_t Ok() {
    return 0;
}

} // namespace

extern "C" __declspec(dllexport) void* nvapi_QueryInterface(uint32_t) {
    return reinterpret_cast<void*>(&Ok);
}
