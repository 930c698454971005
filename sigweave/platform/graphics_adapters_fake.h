// A graphics adapters port for tests: the adapters and outputs a test gives, or a failing factory.
#pragma once

#include "sigweave/platform/graphics_adapters.h"

#include <string_view>

namespace SIGWEAVE {

class CDvFakeGraphicsAdapters final : public IDvGraphicsAdapters {
public:
    // A fresh adapter with this description (UTF-16 units; longer than 128 units fills all 128).
    static DvGraphicsAdapter Adapter(std::u16string_view description, uint32_t vendorId, uint32_t deviceId,
                                     uint64_t driverVersion = 0, uint64_t dedicatedBytes = 0) {
        DvGraphicsAdapter adapter;
        for (size_t i = 0; i < description.size() && i < adapter.description.size(); ++i) {
            adapter.description[i] = description[i];
        }
        adapter.vendorId = vendorId;
        adapter.deviceId = deviceId;
        adapter.driverVersion = driverVersion;
        adapter.dedicatedVideoMemory = dedicatedBytes;
        return adapter;
    }
    static DvGraphicsOutput Output(std::u16string_view deviceName, uintptr_t monitor) {
        DvGraphicsOutput output;
        for (size_t i = 0; i < deviceName.size() && i + 1 < output.deviceName.size(); ++i) {
            output.deviceName[i] = deviceName[i];
        }
        output.monitor = monitor;
        return output;
    }

    std::vector<DvGraphicsAdapter> adapters;
    int32_t factoryResult = 0; // non-zero: the factory cannot be created (0x887A0004 without a display)
    int walks = 0;

    int32_t WalkAdapters(std::vector<DvGraphicsAdapter>& out) override {
        ++walks;
        out.clear();
        if (factoryResult != 0) {
            return factoryResult;
        }
        out = adapters;
        return 0;
    }
};

} // namespace SIGWEAVE
