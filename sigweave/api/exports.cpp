// The C exports of sigweave. Each is a one-liner into namespaced code that catches everything.
#include "sigweave.h"

#include "sigweave/api/production_system.h"

extern "C" {

SWV_API int32_t SWV_CALL swv_api_version(void) {
    return SWV_API_VERSION;
}

SWV_API void SWV_CALL swv_log(const char* text) {
    if (text == nullptr) {
        return;
    }
    try {
        SIGWEAVE::DvProcessLog().WriteFile(text);
    } catch (...) {
        // swv_log swallows everything without a line of its own.
    }
}

} // extern "C"
