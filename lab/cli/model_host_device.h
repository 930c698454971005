// The CPU model as the host device of the library's C interface: natively, swv_create takes an
// IDvHostDeviceSource*, and this one hands out a tunnel device whose GPU object is the CPU model and whose
// resource operations (layer caches, render targets, copies, maps) work on DvModelTexture objects. So the
// lab runs swv_render / swv_gui_texture / swv_finish exactly as a player calls them: layer uploads of
// CPU planes (kinds 1 and 2) with their pitch checks, the back-buffer checks, the GUI path and the
// SWV_DUMP_AT frame dumps.
#pragma once

#include "sigweave/api/host_device.h"
#include "sigweave/gpu/model/model.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace SIGWEAVE::LAB {

struct DvModelDeviceTextures; // the textures of one device, shared with its tunnel devices

class CDvModelHostDevice final : public IDvHostDeviceSource {
public:
    explicit CDvModelHostDevice(uint32_t threads);
    ~CDvModelHostDevice() override;

    std::unique_ptr<IDvTunnelDevice> Adopt() override;

    // A host texture on this device (a back buffer, say), owned by the device until it is destroyed.
    DvModelTexture& MakeHostTexture(DvTextureFormat format, uint32_t width, uint32_t height);

private:
    uint32_t m_threads;
    std::shared_ptr<DvModelDeviceTextures> m_textures;
};

} // namespace SIGWEAVE::LAB
