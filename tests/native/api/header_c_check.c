/* The host header compiled as C: what a C host sees of the records must be what the library uses. */
#include "sigweave.h"

#include <stddef.h>

size_t swv_test_c_layout(int which);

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
    default:
        return 0;
    }
}
