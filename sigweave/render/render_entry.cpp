/*
 * Carries one frame from the host's layers to its back buffer in up to three calls that share a
 * DvRenderState. DvRender uploads the layers and runs the pipeline, straight into the back buffer
 * for a direct render and otherwise into videoTarget. After an indirect render DvGuiTexture can
 * hand out a cleared texture for the host's GUI, and DvFinish then puts the video, with or without
 * that GUI, into the back buffer. frameRendered and renderedDirect tell the two later calls how
 * DvRender ended, so both refuse while no render has succeeded.
 */
#include "sigweave/render/render_entry.h"

#include "sigweave/log/log.h"
#include "sigweave/render/frame_probe.h"

#include <chrono>

namespace SIGWEAVE {
namespace {

using DvClock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort the result.
double ElapsedMs(DvClock::time_point start) {
    return std::chrono::duration<double, std::milli>(DvClock::now() - start).count();
}

bool AcceptedBackBufferFormat(uint32_t format) {
    return format == kDxgiFormatR8G8B8A8Unorm || format == kDxgiFormatB8G8R8A8Unorm;
}

} // namespace

int32_t DvRender(DvRenderState* relay, const uint8_t* metadata, size_t metadataSize,
                 const DvLayerDesc* baseLayer, const DvLayerDesc* enhancementLayer, void* backBuffer,
                 int32_t flags, const DvVideoRect* videoRect) {
    // 1-2: arguments and device.
    if (relay == nullptr || metadata == nullptr || baseLayer == nullptr || backBuffer == nullptr ||
        metadataSize == 0 || !relay->pipeline || !relay->device) {
        return 0;
    }
    IDvGpuResources& resources = relay->device->Resources();
    DvLog& log = relay->pipeline->Log(); // the tunnel's log
    const DvGpuTexture back{backBuffer};
    if (!resources.OnDevice(back)) {
        return 0;
    }

    // 3: the back buffer.
    relay->frameRendered = false;
    DvResourceDesc backDesc;
    // frameRendered is already false here, so a return of 0 from this point on also makes
    // DvGuiTexture and DvFinish refuse until a later render succeeds.
    if (!resources.Describe(back, backDesc)) {
        return 0;
    }

    // 4: the output gate. While Dolby Vision output is requested, pack only into an entered output of the
    // back buffer's size.
    if (relay->dvRequested && relay->outputSwitch != nullptr) {
        // An empty size means no output is entered, which refuses the frame just as a size
        // mismatch does. Without an output switch this gate is skipped.
        const std::optional<DvOutputSize> entered = relay->outputSwitch->EnteredSize();
        if (!entered || entered->width != backDesc.width || entered->height != backDesc.height) {
            return 0;
        }
    }

    // 5: 8-bit RGB only.
    if (backDesc.width < 2 || backDesc.height < 2 || !AcceptedBackBufferFormat(backDesc.dxgiFormat)) {
        // The flag lives in the state, so a host that keeps presenting such a buffer gets this
        // line once and not per frame.
        if (!relay->warnedBackBuffer) {
            relay->warnedBackBuffer = true;
            log.Format("Dolby Vision tunnel: the back buffer (%ux%u, format %d) is not 8-bit RGB; set "
                       "d3d11-output-format=rgba8.",
                       backDesc.width, backDesc.height, static_cast<int>(backDesc.dxgiFormat));
        }
        return 0;
    }

    // 6: the base layer.
    const DvGpuTexture base =
        DvUploadLayer(resources, *baseLayer, DvLayerName::Base, relay->baseLayer, relay->warnedFormat, log);
    if (!base) {
        return 0;
    }
    // The size is read from the cache after the upload, not from the host's descriptor; the
    // enhancement check and the pipeline both use these values.
    const uint32_t bw = relay->baseLayer.width;
    const uint32_t bh = relay->baseLayer.height;

    // 7: the enhancement layer, at the base layer's size or half of it.
    DvEnhancementInput enhancement;
    if (enhancementLayer != nullptr) {
        // Clearing the lowest bit rounds odd sizes down before the comparison. For a 3840x2160
        // base layer, 1920x1080 and 3840x2160 are accepted, and a width of 1921 counts as 1920.
        const uint32_t ew = enhancementLayer->width & ~1u;
        const uint32_t eh = enhancementLayer->height & ~1u;
        const bool accepted = (ew == bw / 2 && eh == bh / 2) || (ew == bw && eh == bh);
        if (accepted) {
            const DvGpuTexture el = DvUploadLayer(resources, *enhancementLayer, DvLayerName::Enhancement,
                                                  relay->enhancementLayer, relay->warnedFormat, log);
            // A failed upload is not fatal: enhancement keeps its default state and the frame goes
            // on with the base layer.
            if (el) {
                enhancement.texture = el;
                enhancement.width = relay->enhancementLayer.width;
                enhancement.height = relay->enhancementLayer.height;
            }
        } else if (!relay->warnedEnhancementSize) {
            relay->warnedEnhancementSize = true;
            log.Format(
                "Dolby Vision enhancement layer: %ux%u for a %ux%u base layer is not supported; composing "
                "without it.",
                enhancementLayer->width, enhancementLayer->height, bw, bh);
        }
    }

    // 8: where to pack.
    const bool direct = (flags & SWV_RENDER_DIRECT) != 0;
    DvGpuTexture target = back;
    if (!direct) {
        // The intermediate target takes the back buffer's size and format, which DvFinish compares
        // again before it copies.
        if (!DvEnsureRenderTarget(resources, relay->videoTarget, backDesc.width, backDesc.height,
                                  backDesc.dxgiFormat)) {
            return 0;
        }
        target = relay->videoTarget.texture.Get();
    }

    // 9: copies of what the host may free after the call.
    relay->metadataCopy.assign(metadata, metadata + metadataSize);
    const DvVideoRect* rect = nullptr;
    if (videoRect != nullptr) {
        relay->videoRectCopy = *videoRect;
        rect = &relay->videoRectCopy;
    }

    // 10-11: the pipeline.
    const DvClock::time_point start = relay->debugFrames ? DvClock::now() : DvClock::time_point{};
    DvDecoderPicture picture;
    picture.texture = base;
    picture.slice = 0;
    picture.width = bw;
    picture.height = bh;
    // The blob is built from the state's own copy, so metadataCopy must be filled before this and
    // left unchanged while the pipeline runs.
    const DvMetadataBlob blob = MakeMetadataBlob(relay->metadataCopy.data(), relay->metadataCopy.size());
    if (!relay->pipeline->Run(blob, picture, target, enhancement, rect)) {
        return 0;
    }

    // 12-15.
    relay->frameRendered = true;
    // Set only after the pipeline succeeded, so renderedDirect has a meaning only while
    // frameRendered is true. frameCount likewise counts packed frames, not calls.
    relay->renderedDirect = direct;
    ++relay->frameCount;
    if (relay->debugFrames) {
        DvLogFrameStatistics(log, resources, target, direct ? "render-direct" : "render-frame",
                             relay->frameCount, ElapsedMs(start));
    }
    if (relay->system != nullptr) {
        DvDumpFrame(*relay->system, resources, target, kDvDumpFrameVariable, kDvDumpFrameFileName,
                    relay->frameCount);
    }
    return 1;
}

// Offers a texture only after a successful indirect render and with a valid GUI conversion, since
// DvFinish could not overlay the GUI otherwise. *outTexture is written on success alone. The state
// keeps ownership of the texture.
int32_t DvGuiTexture(DvRenderState* relay, void** outTexture) {
    if (relay == nullptr || outTexture == nullptr || !relay->frameRendered || relay->renderedDirect ||
        !relay->pipeline || !relay->device || !relay->pipeline->CurrentGuiConversion().valid) {
        return 0;
    }
    IDvGpuResources& resources = relay->device->Resources();
    if (!DvEnsureRenderTarget(resources, relay->guiTarget, relay->videoTarget.width,
                              relay->videoTarget.height, kDxgiFormatR8G8B8A8Unorm)) {
        return 0;
    }
    const float transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Cleared on every call, so nothing drawn for an earlier frame remains and pixels the host
    // leaves alone stay transparent. A second call for the same frame therefore erases what was
    // drawn after the first.
    resources.ClearRenderTarget(relay->guiTarget.view.Get(), transparent);
    *outTexture = relay->guiTarget.texture.Get().native;
    return 1;
}

int32_t DvFinish(DvRenderState* relay, int32_t guiDrawn, void* backBuffer) {
    if (relay == nullptr || backBuffer == nullptr || !relay->frameRendered || !relay->device ||
        !relay->pipeline) {
        return 0;
    }
    // A direct render already put the picture into the back buffer, so there is nothing to copy or
    // overlay.
    if (relay->renderedDirect) {
        return 1;
    }
    IDvGpuResources& resources = relay->device->Resources();
    DvLog& log = relay->pipeline->Log();
    const DvGpuTexture back{backBuffer};
    DvResourceDesc backDesc;
    // The buffer must still match the target DvRender filled; if the host resized it or changed
    // its format in between, the frame is refused.
    if (!resources.Describe(back, backDesc) || backDesc.dxgiFormat != relay->videoTarget.format ||
        backDesc.width != relay->videoTarget.width || backDesc.height != relay->videoTarget.height ||
        !relay->videoTarget.texture) {
        return 0;
    }
    const DvGpuTexture video = relay->videoTarget.texture.Get();
    if (guiDrawn != 0 && relay->guiTarget.texture) {
        const DvGpuTexture gui = relay->guiTarget.texture.Get();
        if (relay->system != nullptr) {
            DvDumpFrame(*relay->system, resources, gui, kDvDumpGuiVariable, kDvDumpGuiFileName,
                        relay->frameCount);
        }
        const DvClock::time_point start = relay->debugFrames ? DvClock::now() : DvClock::time_point{};
        const DvGuiConversion& conversion = relay->pipeline->CurrentGuiConversion();
        // The validity test comes first, so OverlayGui never runs with an invalid conversion. When
        // either fails, control falls through to the plain copy: the frame is shown without its
        // GUI instead of being lost.
        const bool overlaid =
            conversion.valid && relay->pipeline->Gpu().OverlayGui(
                                    video, static_cast<uint32_t>(relay->pipeline->LastPacketCount()), gui,
                                    DvGpuTexture{}, back, conversion, relay->pipeline->GuiPeak());
        if (overlaid) {
            if (relay->debugFrames) {
                DvLogFrameStatistics(log, resources, back, "finish-gui", relay->frameCount, ElapsedMs(start));
            }
            return 1;
        }
    }
    resources.CopyWhole(back, video);
    if (relay->debugFrames) {
        // The copy is not timed, hence the fixed 0.0.
        DvLogFrameStatistics(log, resources, back, "finish-copy", relay->frameCount, 0.0);
    }
    return 1;
}

} // namespace SIGWEAVE
