// The tunnel and rendering exports: one-liners into namespaced code behind the exception wall.
#include "sigweave.h"

#include "sigweave/api/exception_wall.h"
#include "sigweave/api/relay.h"
#include "sigweave/render/render_entry.h"

namespace {

// Undoes the cast made in swv_create, so only a handle from there is valid. Null stays null, and
// nothing else is checked here.
SIGWEAVE::CDvRelay* Relay(swv_tunnel* tunnel) {
    return reinterpret_cast<SIGWEAVE::CDvRelay*>(tunnel);
}

} // namespace

extern "C" {

SWV_API swv_tunnel* SWV_CALL swv_create(void* device, swv_log_callback log, swv_state_callback state,
                                        void* user) {
    // DvCreateRelay handles exceptions itself once the relay exists. This wall catches earlier
    // ones, such as a failure while the process services are being built.
    return SIGWEAVE::DvExceptionWall<swv_tunnel*>("swv_create", nullptr, [&] {
        return reinterpret_cast<swv_tunnel*>(
            SIGWEAVE::DvCreateRelay(SIGWEAVE::DvProcessRelayServices(), device, log, state, user));
    });
}

SWV_API void SWV_CALL swv_destroy(swv_tunnel* tunnel) {
    // A null tunnel is accepted and does nothing. After any other call the handle is dead, because
    // the relay has been deleted.
    SIGWEAVE::DvExceptionWallVoid(
        "swv_destroy", [&] { SIGWEAVE::DvDestroyRelay(SIGWEAVE::DvProcessRelayServices(), Relay(tunnel)); });
}

SWV_API int32_t SWV_CALL swv_render(swv_tunnel* tunnel, const uint8_t* metadata, size_t metadataSize,
                                    const DvLayerDesc* baseLayer, const DvLayerDesc* enhancementLayer,
                                    void* backBuffer, int32_t flags, const DvVideoRect* videoRect) {
    // An escaping exception gives 0. The arguments go on unchecked, so DvRender has to deal with
    // null layers or a null rectangle.
    return SIGWEAVE::DvExceptionWall<int32_t>("swv_render", 0, [&] {
        return SIGWEAVE::DvRender(Relay(tunnel), metadata, metadataSize, baseLayer, enhancementLayer,
                                  backBuffer, flags, videoRect);
    });
}

SWV_API int32_t SWV_CALL swv_gui_texture(swv_tunnel* tunnel, void** outTexture) {
    return SIGWEAVE::DvExceptionWall<int32_t>(
        "swv_gui_texture", 0, [&] { return SIGWEAVE::DvGuiTexture(Relay(tunnel), outTexture); });
}

SWV_API int32_t SWV_CALL swv_finish(swv_tunnel* tunnel, int32_t guiDrawn, void* backBuffer) {
    // The tunnel and back buffer are passed through as they came; 0 is also the result when an
    // exception escapes.
    return SIGWEAVE::DvExceptionWall<int32_t>(
        "swv_finish", 0, [&] { return SIGWEAVE::DvFinish(Relay(tunnel), guiDrawn, backBuffer); });
}

SWV_API int32_t SWV_CALL swv_set_frame_options(swv_tunnel* tunnel, const DvFrameOptions* options) {
    return SIGWEAVE::DvExceptionWall<int32_t>("swv_set_frame_options", 0, [&] {
        SIGWEAVE::CDvRelay* relay = Relay(tunnel);
        // The relay is tested before its pipeline is read. The host gets 0 alike for a null
        // argument, a missing pipeline, options the pipeline turns down and an escaped exception.
        if (relay == nullptr || options == nullptr || !relay->pipeline) {
            return 0;
        }
        return relay->pipeline->SetFrameOptions(options) ? 1 : 0;
    });
}

SWV_API int32_t SWV_CALL swv_get_frame_status(swv_tunnel* tunnel, DvFrameStatus* status) {
    return SIGWEAVE::DvExceptionWall<int32_t>("swv_get_frame_status", 0, [&] {
        SIGWEAVE::CDvRelay* relay = Relay(tunnel);
        if (relay == nullptr || status == nullptr || !relay->pipeline) {
            return 0;
        }
        // The pipeline's answer becomes 1 or 0, so the host should use the status only after a 1.
        return relay->pipeline->GetFrameStatus(status) ? 1 : 0;
    });
}

} // extern "C"
