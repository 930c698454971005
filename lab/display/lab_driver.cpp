// The simulated NVIDIA driver: what each entry point answers and changes on the lab machine.
#include "lab/display/lab_process.h"
#include "lab/display/lab_timing.h"
#include "sigweave/platform/nvapi/driver_version.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

namespace SIGWEAVE {

namespace {

// Only these three depths pass; any other bpc makes a colour set or a support query answer "not
// supported".
bool SupportedBpc(uint32_t bpc) {
    return bpc == kDvLabBpc8 || bpc == kDvLabBpc10 || bpc == kDvLabBpc12;
}

// The support query and the colour set share this test. It bounds the format and the range from
// above and checks the depth; colorimetry, selection policy and the depth field are not looked at,
// so they are stored as the caller gave them.
bool SupportedColour(const DvNvColorData& data) {
    return data.colorFormat <= kDvLabColorFormatYuv420 && data.dynamicRange <= kDvLabDynamicRangeCea &&
           SupportedBpc(data.bpc);
}

// Copies the output colour of a record (everything but its version, size and command).
void CopyColour(DvNvColorData& to, const DvNvColorData& from) {
    // The same copy serves both directions: from the caller's record into the target on a set, and
    // back on a get. Leaving out the header words keeps the caller's version, size and command
    // intact in the answer.
    to.colorFormat = from.colorFormat;
    to.colorimetry = from.colorimetry;
    to.dynamicRange = from.dynamicRange;
    to.reserved1 = from.reserved1; // the filler byte: kept and answered as written
    to.bpc = from.bpc;
    to.colorSelectionPolicy = from.colorSelectionPolicy;
    to.depth = from.depth;
}

// The AVI InfoFrame the driver sends now, as its first two words (the rest zero).
std::array<uint32_t, kDvNvAviVideoWords> CurrentAvi(const DvLabTarget& target) {
    std::array<uint32_t, kDvNvAviVideoWords> words{};
    // The range field is 2 for the VESA range and 1 for every other.
    const uint32_t rgbRange = target.colour.dynamicRange == kDvLabDynamicRangeVesa ? 2u : 1u;
    // The masks keep format (bits 13 to 15) and colorimetry (bits 16 to 18) from spilling into the
    // neighbouring fields. With a VIC of 16, format 1, colorimetry 2 and the VESA range: 0x10 |
    // 0x2000 | 0x20000 | 0x1000000 = 0x1022010. The second word stays zero.
    words[0] = DvLabCtaVic(target.timing) | (static_cast<uint32_t>(target.colour.colorFormat & 7) << 13) |
               (static_cast<uint32_t>(target.colour.colorimetry & 7) << 16) | (rgbRange << 23);
    return words;
}

} // namespace

int32_t CDvLabProcess::NvInitialize() {
    return static_cast<int32_t>(m_machine.Call(
        *this, DvLabCall::Initialize, nullptr,
        [&]() -> int64_t {
            // A count, not a flag: after two initialisations it takes two unloads before a further
            // one answers "not initialised".
            ++m_initializations;
            return kDvLabNvOk;
        },
        kDvLabNvError));
}

int32_t CDvLabProcess::NvUnload() {
    return static_cast<int32_t>(m_machine.Call(
        *this, DvLabCall::Unload, nullptr,
        [&]() -> int64_t {
            // Tested before the decrement, so an unload without a matching initialisation changes
            // nothing.
            if (m_initializations == 0) {
                return kDvLabNvApiNotInitialized;
            }
            --m_initializations;
            return kDvLabNvOk;
        },
        kDvLabNvError));
}

int32_t CDvLabProcess::NvGetDisplayIdByDisplayName(const char* displayName, uint32_t* displayId) {
    const auto run = [&]() -> int64_t {
        if (displayName == nullptr || displayId == nullptr) {
            return kDvLabNvInvalidArgument;
        }
        std::wstring name;
        // Each byte widens to one character. The step through unsigned char stops a byte above 127
        // from being sign-extended where char is signed: 0xE9 becomes 0x00E9, not 0xFFE9.
        for (const char* c = displayName; *c != 0; ++c) {
            name.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
        }
        // One name can reach several targets. The first NVIDIA one in this order gives the id; if
        // there is none, the answer is "device not found" and *displayId is left as it was.
        const std::vector<std::size_t> reached = m_machine.TargetsOfName(name);
        for (const std::size_t target : reached) {
            if (m_machine.targets[target].nvidia) {
                *displayId = m_machine.targets[target].displayId;
                // Once this thread's rebinding has read the topology, a successful lookup marks
                // all targets the name reached as resolved, not just the one whose id is returned.
                if (Rebinding& rebinding = ThreadRebinding(); rebinding.topologyRead) {
                    rebinding.resolvedTargets.insert(reached.begin(), reached.end());
                }
                return kDvLabNvOk;
            }
        }
        return kDvLabNvDeviceNotFound;
    };
    return NvCall(DvLabCall::GetDisplayIdByDisplayName, displayId, run);
}

int32_t CDvLabProcess::NvHdrColorControl(uint32_t displayId, DvNvHdrColorData* data) {
    char detail[192] = "";
    // This runs before the record is checked, so it must test for null itself. Only a set gets a
    // detail text; other commands pass null to NvDisplayCall.
    const bool write = data != nullptr && data->cmd == kDvLabHdrCmdSet;
    if (write) {
        const uint16_t* m = data->masteringDisplayData;
        std::snprintf(detail, sizeof(detail),
                      "hdrMode=%u format=%u range=%u bpc=%u descriptor=%u "
                      "mastering=%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u",
                      data->hdrMode, data->hdrColorFormat, data->hdrDynamicRange, data->hdrBpc,
                      data->staticMetadataDescriptorId, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8],
                      m[9], m[10], m[11]);
    }
    const auto run = [&](DvLabTarget* target) -> int64_t {
        const auto known = [](const DvNvHdrColorData& d) { return d.version == kDvLabNvHdrColorDataV2; };
        // Everything below dereferences data and target without a test of its own, so it relies on
        // this check having passed.
        if (const int32_t rc = CheckRecordCall(true, data, known, target); rc != kDvLabNvOk) {
            return rc;
        }
        if (data->cmd == kDvLabHdrCmdGet) {
            // The mode is passed through DvLabHdrModeAsRead, so it may depend on machine state;
            // the other fields are answered as stored on the target.
            data->hdrMode = DvLabHdrModeAsRead(m_machine, *target);
            data->staticMetadataDescriptorId = target->hdrStaticMetadataDescriptorId;
            std::copy(target->hdrMastering.begin(), target->hdrMastering.end(),
                      std::begin(data->masteringDisplayData));
            data->hdrColorFormat = target->hdrColorFormat;
            data->hdrDynamicRange = target->hdrDynamicRange;
            data->hdrBpc = target->hdrBpc;
            return kDvLabNvOk;
        }
        if (data->cmd != kDvLabHdrCmdSet) {
            return kDvLabNvInvalidArgument;
        }
        uint32_t mode = data->hdrMode;
        // Format, range and depth start from the target's current values. Off, SDR and UHDA keep
        // them and ignore what the caller asked for; only Dolby Vision replaces them.
        uint32_t format = target->hdrColorFormat;
        uint32_t range = target->hdrDynamicRange;
        uint32_t bpc = target->hdrBpc;
        switch (mode) {
        case kDvLabHdrModeOff:
        case kDvLabHdrModeSdr:
            break;
        case kDvLabHdrModeUhda:
            // Refused before anything is scheduled, so the target keeps its current mode.
            if (!target->tv.hdr10) {
                return kDvLabNvNotSupported;
            }
            break;
        case kDvLabHdrModeDolbyVision: {
            if (!target->tv.dolbyVision) {
                return kDvLabNvNotSupported;
            }
            // Dolby Vision runs in a few link formats; anything else becomes 8-bit full-range RGB.
            const bool rgb8 = data->hdrColorFormat == kDvLabColorFormatRgb &&
                              data->hdrDynamicRange == kDvLabDynamicRangeVesa && data->hdrBpc == kDvLabBpc8;
            // The range is not part of this test: 12-bit YUV 4:2:2 is taken with whatever range
            // the caller gave.
            const bool yuv12 = data->hdrColorFormat == kDvLabColorFormatYuv422 && data->hdrBpc == kDvLabBpc12;
            format = yuv12 ? data->hdrColorFormat : kDvLabColorFormatRgb;
            range = yuv12 ? data->hdrDynamicRange : kDvLabDynamicRangeVesa;
            // A 12-bit YUV 4:2:2 request keeps its 12 bits. A 10-bit YUV 4:2:2 request fails both
            // tests and ends as RGB, VESA range, 8 bits.
            bpc = rgb8 || !yuv12 ? kDvLabBpc8 : data->hdrBpc;
            break;
        }
        default:
            return kDvLabNvInvalidArgument;
        }
        // Knob: the process that entered Dolby Vision cannot end it (the set answers success).
        if (m_machine.knobs.dolbyVisionEndsOnlyFromAnotherProcess &&
            target->hdrMode == kDvLabHdrModeDolbyVision && mode != kDvLabHdrModeDolbyVision &&
            target->dolbyVisionProcessId == m_processId) {
            // Returns before the scheduling, so the target stays in Dolby Vision although the
            // caller sees success. A set from a process with another id gets past this, as does a
            // repeated Dolby Vision set.
            return kDvLabNvOk;
        }
        // The scheduled step finds its target by index in the machine it is handed, so it holds no
        // pointer into the vector. The subtraction needs target to be an element of
        // m_machine.targets.
        const std::size_t index = static_cast<std::size_t>(target - m_machine.targets.data());
        const uint32_t descriptor = data->staticMetadataDescriptorId;
        // Copied by value because the caller's record may be gone when the scheduled step runs.
        std::array<uint16_t, 12> mastering{};
        std::copy(std::begin(data->masteringDisplayData), std::end(data->masteringDisplayData),
                  mastering.begin());
        // A local copy lets the lambda capture the number alone. Naming m_processId inside it
        // would capture this, and the step could then outlive the process object.
        const uint32_t setter = m_processId;
        // The new state is written only by this step, under the HDR mode latency; the call itself
        // answers OK without waiting for it. All fields change together, so a read never sees a
        // new mode with an old format.
        m_machine.ScheduleAfterMs(m_machine.knobs.latency.hdrModeMs, "driver HDR mode",
                                  [=](CDvLabMachine& machine) {
                                      DvLabTarget& t = machine.targets[index];
                                      t.hdrMode = mode;
                                      t.hdrColorFormat = format;
                                      t.hdrDynamicRange = range;
                                      t.hdrBpc = bpc;
                                      t.hdrStaticMetadataDescriptorId = descriptor;
                                      t.hdrMastering = mastering;
                                      // Remembers who entered Dolby Vision, for the knob tested
                                      // above; leaving the mode clears it to 0.
                                      t.dolbyVisionProcessId = mode == kDvLabHdrModeDolbyVision ? setter : 0;
                                  });
        return kDvLabNvOk;
    };
    return NvDisplayCall(DvLabCall::HdrColorControl, displayId, write ? detail : nullptr, data, run);
}

int32_t CDvLabProcess::NvColorControl(uint32_t displayId, DvNvColorData* data) {
    char detail[96] = "";
    const bool write = data != nullptr && data->cmd == kDvLabColorCmdSet;
    if (write) {
        const int used = std::snprintf(detail, sizeof(detail),
                                       "format=%u colorimetry=%u range=%u bpc=%u policy=%u depth=%u",
                                       data->colorFormat, data->colorimetry, data->dynamicRange, data->bpc,
                                       data->colorSelectionPolicy, data->depth);
        // The filler is logged only when it is not zero. snprintf returns the length the full text
        // needed, so a value of sizeof(detail) or more means the text was cut, and detail + used
        // would point past the buffer.
        if (data->reserved1 != 0 && used > 0 && static_cast<std::size_t>(used) < sizeof(detail)) {
            std::snprintf(detail + used, sizeof(detail) - static_cast<std::size_t>(used), " filler=%u",
                          data->reserved1);
        }
    }
    const auto run = [&](DvLabTarget* target) -> int64_t {
        const auto known = [](const DvNvColorData& d) {
            // Both words must match: a version 5 record with another size is not accepted.
            return d.version == kDvLabNvColorDataV5 && d.size == kDvLabNvColorDataV5Size;
        };
        if (const int32_t rc = CheckRecordCall(true, data, known, target); rc != kDvLabNvOk) {
            return rc;
        }
        switch (data->cmd) {
        case kDvLabColorCmdGet:
            CopyColour(*data, target->colour);
            return kDvLabNvOk;
        case kDvLabColorCmdGetDefault:
            CopyColour(*data, target->defaultColour);
            return kDvLabNvOk;
        case kDvLabColorCmdIsSupportedColor:
            // Answers from the record alone. A target that is not settable can still answer OK
            // here and then refuse the same colour on a set.
            return SupportedColour(*data) ? kDvLabNvOk : kDvLabNvNotSupported;
        case kDvLabColorCmdSet:
            if (!target->colourSettable || !SupportedColour(*data)) {
                return kDvLabNvNotSupported;
            }
            // Takes effect within the call, unlike an HDR mode set, so the next get already reads
            // it.
            CopyColour(target->colour, *data);
            // With this knob on, a colour set also ends a trial running on the target; the new
            // colour is stored first.
            if (m_machine.knobs.colourSetRetrainsLink && target->trialActive) {
                DvLabEndTrial(m_machine, static_cast<std::size_t>(target - m_machine.targets.data()));
            }
            return kDvLabNvOk;
        default:
            return kDvLabNvInvalidArgument;
        }
    };
    return NvDisplayCall(DvLabCall::ColorControl, displayId, write ? detail : nullptr, data, run);
}

int32_t CDvLabProcess::NvGetOutputMode(uint32_t displayId, uint32_t* outputMode) {
    const auto run = [&](DvLabTarget* target) -> int64_t {
        // There is no versioned record here, so both checks are made by hand. The pointer comes
        // first: a null pointer with an unknown display answers "invalid argument".
        if (outputMode == nullptr) {
            return kDvLabNvInvalidArgument;
        }
        if (target == nullptr) {
            return kDvLabNvInvalidDisplayId;
        }
        *outputMode = DvLabOutputModeAsRead(*target);
        return kDvLabNvOk;
    };
    return NvDisplayCall(DvLabCall::GetOutputMode, displayId, nullptr, outputMode, run);
}

int32_t CDvLabProcess::NvGetDriverAndBranchVersion(uint32_t* driverVersion, char* branch) {
    const auto run = [&]() -> int64_t {
        if (driverVersion == nullptr || branch == nullptr) {
            return kDvLabNvInvalidArgument;
        }
        *driverVersion = m_machine.driverVersion;
        // The whole field is cleared first, so a shorter branch name is followed by zeros. The
        // caller's buffer must hold kDvNvBranchTextSize bytes whatever the name's length; a longer
        // name is cut.
        std::memset(branch, 0, kDvNvBranchTextSize);
        std::memcpy(branch, m_machine.branch.data(), std::min(m_machine.branch.size(), kDvNvBranchTextSize));
        return kDvLabNvOk;
    };
    return NvCall(DvLabCall::GetDriverAndBranchVersion, driverVersion, run);
}

int32_t CDvLabProcess::NvInfoFrameControl(uint32_t displayId, DvNvInfoFrameData* data) {
    char detail[96] = "";
    // A reset counts as a write too, so it is logged with the record's words although it does not
    // use them.
    const bool write =
        data != nullptr && (data->cmd == kDvLabInfoFrameCmdSetOverride ||
                            data->cmd == kDvLabInfoFrameCmdReset || data->cmd == kDvLabInfoFrameCmdSet);
    if (write) {
        std::snprintf(detail, sizeof(detail), "cmd=%u type=%u words %08x %08x", data->cmd, data->type,
                      data->video[0], data->video[1]);
    }
    const auto run = [&](DvLabTarget* target) -> int64_t {
        const auto known = [](const DvNvInfoFrameData& d) { return d.version == kDvLabNvInfoFrameDataV1; };
        if (const int32_t rc = CheckRecordCall(true, data, known, target); rc != kDvLabNvOk) {
            return rc;
        }
        if (data->type != kDvLabInfoFrameTypeAvi) {
            return kDvLabNvNotSupported;
        }
        std::array<uint32_t, kDvNvAviVideoWords> words{};
        switch (data->cmd) {
        case kDvLabInfoFrameCmdGetDefault:
        case kDvLabInfoFrameCmdGet:
            // Both reads are worked out from the current timing and colour. A stored override does
            // not show here, only in the override read.
            words = CurrentAvi(*target);
            break;
        case kDvLabInfoFrameCmdGetOverride:
            words = target->aviOverride;
            break;
        case kDvLabInfoFrameCmdSetOverride:
            // The words are kept as given, without decoding, and come back unchanged from the
            // override read.
            std::copy(std::begin(data->video), std::end(data->video), target->aviOverride.begin());
            return kDvLabNvOk;
        case kDvLabInfoFrameCmdReset:
            // After a reset the override read answers all ones in each word, not zeros.
            target->aviOverride.fill(0xFFFFFFFFu);
            return kDvLabNvOk;
        case kDvLabInfoFrameCmdSet:
            return kDvLabNvOk; // one-time values: nothing the lab keeps
        default:
            return kDvLabNvInvalidArgument;
        }
        // Only the reads get here; the write commands returned inside the switch, so the caller's
        // words stay as they were.
        std::copy(words.begin(), words.end(), std::begin(data->video));
        return kDvLabNvOk;
    };
    return NvDisplayCall(DvLabCall::InfoFrameControl, displayId, write ? detail : nullptr, data, run);
}

} // namespace SIGWEAVE
