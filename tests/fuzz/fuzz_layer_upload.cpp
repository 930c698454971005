// A layer descriptor as a host passes it, uploaded through the CPU model's resources: the kind, the size
// and each plane's pitch come from the input, and each CPU plane is a buffer of exactly the bytes its
// pitch and rows span (a read past it is an error the sanitizer reports). The upload succeeds exactly
// when the descriptor is one the C interface accepts, and the uploaded luma is the host's.
#include "sigweave/gpu/model/model_host_device.h"
#include "sigweave/log/log.h"
#include "sigweave/render/layer_cache.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace SIGWEAVE;
    if (size < 7) {
        return 0;
    }
    static const int32_t kKinds[] = {SWV_LAYER_TEXTURE, SWV_LAYER_P010_PLANES, SWV_LAYER_YUV_PLANES, 7};
    DvLayerDesc layer{};
    layer.kind = kKinds[data[0] % 4];
    layer.width = data[1] % 40;
    layer.height = data[2] % 40;
    const uint32_t w = layer.width & ~1u;
    const uint32_t h = layer.height & ~1u;
    const bool yuv = layer.kind == SWV_LAYER_YUV_PLANES;
    const int64_t rows[3] = {h, h / 2, h / 2};
    const int64_t need[3] = {2 * int64_t{w}, yuv ? int64_t{w} : 2 * int64_t{w}, int64_t{w}};
    std::vector<std::uint8_t> planes[3];
    std::size_t next = 7;
    bool acceptable = w >= 2 && h >= 2 && (layer.kind == SWV_LAYER_P010_PLANES || yuv);
    for (int p = 0; p < 3; ++p) {
        layer.pitches[p] = need[p] + static_cast<int8_t>(data[3 + p]);
        const bool used = p < 2 || yuv;
        if ((data[6] >> p & 1) != 0) {
            layer.planes[p] = nullptr;
            acceptable = acceptable && !used;
            continue;
        }
        acceptable = acceptable && (!used || layer.pitches[p] >= need[p]);
        std::size_t bytes = 1;
        if (layer.pitches[p] >= need[p] && rows[p] > 0) {
            bytes = static_cast<std::size_t>(layer.pitches[p] * (rows[p] - 1) + need[p]);
        }
        planes[p].resize(bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
            planes[p][i] = next < size ? data[next++] : static_cast<std::uint8_t>(i);
        }
        layer.planes[p] = planes[p].data();
    }

    DvSystem system;
    DvLog log(system);
    CDvModelResources resources(std::make_shared<DvModelDeviceTextures>());
    DvLayerCache cache;
    bool warned = true;
    const DvGpuTexture uploaded = DvUploadLayer(resources, layer, DvLayerName::Base, cache, warned, log);
    if (static_cast<bool>(uploaded) != acceptable) {
        __builtin_trap();
    }
    if (uploaded && layer.kind == SWV_LAYER_P010_PLANES) {
        DvGpuTexture staging = resources.CreateStagingCopy(uploaded);
        DvMappedTexture mapped;
        if (!staging || !resources.MapForRead(staging, mapped)) {
            __builtin_trap();
        }
        for (uint32_t y = 0; y < h; ++y) {
            if (std::memcmp(mapped.data + y * mapped.rowPitch,
                            planes[0].data() + static_cast<std::size_t>(layer.pitches[0]) * y, 2 * w) != 0) {
                __builtin_trap();
            }
        }
        resources.Unmap(staging);
        resources.ReleaseTexture(staging);
    }
    cache.Release();
    return 0;
}
