// The per-frame entry points behind swv_render, swv_gui_texture and swv_finish.
#pragma once

#include "sigweave.h"
#include "sigweave/gpu/host_device.h"
#include "sigweave/output/session/output_switch.h"
#include "sigweave/platform/ports.h"
#include "sigweave/render/frame_pipeline.h"
#include "sigweave/render/layer_cache.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace SIGWEAVE {

// The host's layer and rectangle records as a 64-bit host lays them out (natural alignment).
static_assert(sizeof(void*) == 8, "sigweave is a 64-bit library");
static_assert(sizeof(DvLayerDesc) == 80);
static_assert(offsetof(DvLayerDesc, width) == 4 && offsetof(DvLayerDesc, height) == 8);
static_assert(offsetof(DvLayerDesc, texture) == 16 && offsetof(DvLayerDesc, arraySlice) == 24);
static_assert(offsetof(DvLayerDesc, planes) == 32 && offsetof(DvLayerDesc, pitches) == 56);
static_assert(sizeof(DvVideoRect) == 16 && offsetof(DvVideoRect, bottom) == 12);

// What the render entry points work on: one tunnel's device, pipeline, layer caches and targets (the
// tunnel instance behind the exports is one).
struct DvRenderState {
    std::unique_ptr<IDvTunnelDevice> device; // device and immediate context references
    std::unique_ptr<CDvFramePipeline> pipeline;
    DvLayerCache baseLayer;
    DvLayerCache enhancementLayer;
    DvRenderTarget videoTarget;
    DvRenderTarget guiTarget;
    std::vector<uint8_t> metadataCopy;
    DvVideoRect videoRectCopy{};
    bool frameRendered = false;
    bool renderedDirect = false;
    bool warnedFormat = false;
    bool warnedEnhancementSize = false;
    bool warnedBackBuffer = false;
    bool debugFrames = false;
    uint64_t frameCount = 0;
    CDvOutputSwitch* outputSwitch = nullptr; // not owned
    std::atomic<bool> dvRequested{false};    // set and cleared by swv_output (any thread)
    DvSystem* system = nullptr;
};

// swv_render: 1 when a picture was packed, 0 otherwise (the host keeps its previous picture).
int32_t DvRender(DvRenderState* relay, const uint8_t* metadata, size_t metadataSize,
                 const DvLayerDesc* baseLayer, const DvLayerDesc* enhancementLayer, void* backBuffer,
                 int32_t flags, const DvVideoRect* videoRect);

// swv_gui_texture: 1 with a borrowed transparent GUI texture in *outTexture, 0 when none is offered.
int32_t DvGuiTexture(DvRenderState* relay, void** outTexture);

// swv_finish: 1 when the back buffer holds the frame, 0 otherwise.
int32_t DvFinish(DvRenderState* relay, int32_t guiDrawn, void* backBuffer);

} // namespace SIGWEAVE
