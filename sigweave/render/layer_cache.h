// The tunnel's copies of the decoded layers and its render targets, and how they are (re)made.
#pragma once

#include "sigweave.h"
#include "sigweave/log/log.h"
#include "sigweave/render/gpu_owned.h"

#include <cstdint>

namespace SIGWEAVE {

struct DvLayerCache {
    CDvOwnedTexture texture; // P010, even size, shader resource
    CDvOwnedTexture upload;  // P010, dynamic, created on the first CPU-memory upload
    uint32_t width = 0;
    uint32_t height = 0;

    void Release() {
        upload.Reset();
        texture.Reset();
        width = 0;
        height = 0;
    }
};

struct DvRenderTarget {
    CDvOwnedTexture texture;
    CDvOwnedView view;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;

    void Release() {
        view.Reset();
        texture.Reset();
        width = 0;
        height = 0;
        format = 0;
    }
};

enum class DvLayerName { Base, Enhancement };

// Brings one host layer into its cache. Null on failure. The format warning is logged into log the first
// time only (the flag is shared by both layers of a tunnel).
DvGpuTexture DvUploadLayer(IDvGpuResources& resources, const DvLayerDesc& layer, DvLayerName name,
                           DvLayerCache& cache, bool& warnedFormat, DvLog& log);

// Makes sure the target has this size and format, reusing it when it has. False (target emptied) when
// the texture or its view cannot be created.
bool DvEnsureRenderTarget(IDvGpuResources& resources, DvRenderTarget& target, uint32_t width, uint32_t height,
                          uint32_t dxgiFormat);

} // namespace SIGWEAVE
