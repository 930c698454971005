// The per-frame entry points behind swv_render, swv_gui_texture and swv_finish.
#pragma once

#include "sigweave.h"

#include <cstddef>
#include <cstdint>

namespace SIGWEAVE {

struct CDvRelay;

// swv_render: 1 when a picture was packed, 0 otherwise (the host keeps its previous picture).
int32_t DvRender(CDvRelay* relay, const uint8_t* metadata, size_t metadataSize, const DvLayerDesc* baseLayer,
                 const DvLayerDesc* enhancementLayer, void* backBuffer, int32_t flags,
                 const DvVideoRect* videoRect);

// swv_gui_texture: 1 with a borrowed transparent GUI texture in *outTexture, 0 when none is offered.
int32_t DvGuiTexture(CDvRelay* relay, void** outTexture);

// swv_finish: 1 when the back buffer holds the frame, 0 otherwise.
int32_t DvFinish(CDvRelay* relay, int32_t guiDrawn, void* backBuffer);

} // namespace SIGWEAVE
