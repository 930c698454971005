/* The host header compiled as C: what a C host sees of the records must be what the library uses. */
#include "sigweave.h"

#include <stddef.h>

size_t swv_test_c_layout(int which);

/* The output exports as a C host declares pointers to them. */
typedef int32_t(SWV_CALL* swv_output_fn)(swv_tunnel*, int32_t, void*, double, int32_t, uint64_t*);
typedef int32_t(SWV_CALL* swv_poll_output_fn)(void*, int32_t, DvDisplayState*);
static const swv_output_fn swv_test_output = swv_output;
static const swv_poll_output_fn swv_test_poll = swv_poll_output;

size_t swv_test_c_layout(int which) {
    switch (which) {
    case 0:
        return sizeof(DvFrameOptions);
    case 1:
        return sizeof(DvFrameStatus);
    case 2:
        return sizeof(DvLayerDesc);
    case 3:
        return sizeof(DvVideoRect);
    case 4:
        return offsetof(DvFrameOptions, guiPeak);
    case 5:
        return offsetof(DvFrameStatus, activeArea);
    case 6:
        return offsetof(DvLayerDesc, pitches);
    case 7:
        return sizeof(DvDisplayState);
    case 8:
        return offsetof(DvDisplayState, target);
    case 9:
        return offsetof(DvDisplayState, reason);
    case 10:
        return swv_test_output != 0 && swv_test_poll != 0 ? SWV_OUTPUT_WAITING_CARRIER : 0;
    default:
        return 0;
    }
}
