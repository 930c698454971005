// The simulated driver's view of the television: its HDR capabilities (with the Dolby Vision flag and
// capability word) and the EDID bytes it read from the set.
#include "lab/display/lab_process.h"
#include "sigweave/platform/nvapi/edid_records.h"

#include <algorithm>
#include <cstring>

namespace SIGWEAVE {

int32_t CDvLabProcess::NvGetHdrCapabilities(uint32_t displayId, DvNvHdrCapabilities* capabilities) {
    const auto run = [&](const DvLabTarget* target) -> int64_t {
        // The lab's driver knows the version-3 record only; an older or unknown version
        // word would have the driver fill a record of another size.
        const auto known = [](const DvNvHdrCapabilities& c) {
            return c.version == kDvLabNvHdrCapabilitiesV3;
        };
        if (const int32_t rc = CheckRecordCall(true, capabilities, known, target); rc != kDvLabNvOk) {
            return rc;
        }
        const DvLabTv& tv = target->tv;
        // Everything but the version word is the driver's answer (the expand-defaults
        // flag the caller may set is an input the lab ignores).
        DvNvHdrCapabilities answer;
        answer.version = capabilities->version;
        answer.flags = kDvLabHdrCapsTraditionalSdrGamma;
        if (tv.hdr10) {
            answer.flags |= kDvLabHdrCapsSt2084Eotf;
        }
        if (tv.dolbyVision) {
            answer.flags |= kDvLabHdrCapsDolbyVision;
            answer.dolbyVisionWord = tv.dolbyCapabilityWord;
        }
        *capabilities = answer;
        return kDvLabNvOk;
    };
    return NvDisplayCall(DvLabCall::GetHdrCapabilities, displayId, nullptr, capabilities, run);
}

// The driver's two-call protocol: with no buffer it reports the EDID's size (and the kind); with a
// buffer of at least that size it copies the EDID and reports the size copied; with a smaller buffer it
// answers "insufficient buffer" and the size needed. The kind asked for (0-5) comes back unchanged: the
// lab's television has one EDID, whichever kind is asked for.
int32_t CDvLabProcess::NvGetEdidData(uint32_t displayId, DvNvEdidData* edid, uint32_t* edidFlag) {
    DvLabEdidAnswer answer{edid, edidFlag};
    const auto run = [&](const DvLabTarget* target) -> int64_t {
        const auto known = [](const DvNvEdidData& e) {
            return e.version == kDvLabNvEdidDataV1 || e.version == kDvLabNvEdidDataV2;
        };
        const bool kindKnown = edidFlag != nullptr && *edidFlag <= kDvLabEdidFlagLast;
        if (const int32_t rc = CheckRecordCall(kindKnown, edid, known, target); rc != kDvLabNvOk) {
            return rc;
        }
        const std::vector<uint8_t>& bytes = target->tv.edid;
        if (bytes.empty()) {
            return kDvLabNvDataNotFound;
        }
        const auto size = static_cast<uint32_t>(bytes.size());
        if (edid->edid == nullptr) {
            edid->sizeOfEdid = size;
            return kDvLabNvOk;
        }
        if (edid->sizeOfEdid < size) {
            edid->sizeOfEdid = size;
            return kDvLabNvInsufficientBuffer;
        }
        std::memcpy(edid->edid, bytes.data(), bytes.size());
        edid->sizeOfEdid = size;
        return kDvLabNvOk;
    };
    return NvDisplayCall(DvLabCall::GetEdidData, displayId, nullptr, &answer, run);
}

} // namespace SIGWEAVE
