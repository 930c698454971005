// Natively the device pointer of swv_create is an IDvHostDeviceSource.
#include "sigweave/gpu/host_device.h"

namespace SIGWEAVE {

std::unique_ptr<IDvTunnelDevice> DvAdoptHostDevice(void* hostDevice, DvLog& log) {
    return static_cast<IDvHostDeviceSource*>(hostDevice)->Adopt(log);
}

} // namespace SIGWEAVE
