#include "sigweave/output/colour/content_type.h"

#include "sigweave/output/display/topology.h"

namespace SIGWEAVE {

namespace {

// Content-type field values (second video word, bits 0-2) for the settable indices 0-4.
constexpr uint32_t kContentTypeForIndex[kDvContentLastSettable + 1] = {0, 0, 3, 1, 2};

} // namespace

int DvContentIndexFromAvi(std::span<const uint32_t, kDvNvAviVideoWords> video) {
    const uint32_t itContent = (video[0] & kDvNvAviItContentMask) >> kDvNvAviItContentShift;
    if (itContent == 0) {
        return kDvContentNoItContent;
    }
    if (itContent == 3) {
        return kDvContentOther; // the field left as "not overridden"
    }
    switch (video[1] & kDvNvAviContentTypeMask) {
    case 0:
        return kDvContentGraphics;
    case 1:
        return kDvContentPhoto;
    case 2:
        return kDvContentCinema;
    case 3:
        return kDvContentGame;
    default:
        return kDvContentOther;
    }
}

bool DvAviForContentIndex(int index, std::span<uint32_t, kDvNvAviVideoWords> video) {
    if (index < 0 || index > kDvContentLastSettable) {
        return false;
    }
    for (uint32_t& word : video) {
        word = 0xFFFFFFFFu;
    }
    const uint32_t itContent = index == kDvContentNoItContent ? 0u : 1u;
    video[0] = (video[0] & ~kDvNvAviItContentMask) | (itContent << kDvNvAviItContentShift);
    video[1] = (video[1] & ~kDvNvAviContentTypeMask) | kContentTypeForIndex[index];
    return true;
}

int DvRequestContentType(CDvDisplaySession& session, std::wstring_view gdiName, int index) {
    if (!session.AcquireDriver()) {
        return -1;
    }
    const CDvNvApi& api = session.Driver();
    DvLog& log = session.Log();
    const uint32_t displayId = DvDisplayIdOfGdiName(api, gdiName);
    if (displayId == 0) {
        return -1;
    }
    // Resolved again from the loaded module: an older table may lack this optional entry.
    const auto control = reinterpret_cast<DvNvInfoFrameControlFn>(api.Resolve(kDvNvIdInfoFrameControl));
    if (control == nullptr) {
        return -1;
    }
    DvNvInfoFrameData read;
    read.cmd = kDvNvInfoFrameCmdGetOverride;
    read.type = kDvNvInfoFrameTypeAvi;
    if (control(displayId, &read) != kDvNvOk) {
        return -1;
    }
    const int current = DvContentIndexFromAvi(std::span<const uint32_t, kDvNvAviVideoWords>(read.video));
    if (index < 0 || index == kDvContentOther || index == current) {
        return current;
    }
    if (index > kDvContentLastSettable) {
        return -2;
    }
    DvNvInfoFrameData write;
    write.cmd = kDvNvInfoFrameCmdSetOverride;
    write.type = kDvNvInfoFrameTypeAvi;
    (void)DvAviForContentIndex(index, write.video); // index is 0-4 here
    const int32_t status = control(displayId, &write);
    log.Format("Dolby Vision output: content type reported to the display %d -> %d (%d).", current, index,
               static_cast<int>(status));
    return status == kDvNvOk ? current : -2;
}

} // namespace SIGWEAVE
