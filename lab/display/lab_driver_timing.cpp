// The simulated driver's timings: NvAPI_DISP_GetTiming (the timing on the link now, and the EDID's
// timing for a mode), and the custom-timing trial (NvAPI_DISP_TryCustomDisplay and
// NvAPI_DISP_RevertCustomDisplayTrial).
#include "lab/display/lab_process.h"
#include "lab/display/lab_timing.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace SIGWEAVE {

namespace {

// One CTA-861 video format as its VIC defines it.
struct CtaFormat {
    // Pixels along one line. The back porch is not stored, because it is what the other parts
    // leave of hTotal: 4400 - 3840 - 176 - 88 = 296 for 2160p60.
    uint16_t width, hFront, hSync, hTotal;
    uint16_t height, vFront, vSync, vTotal;
    // The clock at the whole rate, equal to hTotal x vTotal x hz: 4400 x 2250 x 60 is 594,000,000
    // Hz, stored as 594000. TimingOf divides it for the 1000/1001 rate.
    uint32_t pixelClockKHz;
    // The whole rate, also for the 1000/1001 variant: 23.976 Hz is found under 24.
    uint32_t hz;
    uint32_t vic;
};

// In the order the lab's TVs list them. Integer rates of 24, 30 and 60 Hz also run at 1000/1001.
constexpr CtaFormat kCtaFormats[] = {
    {3840, 1276, 88, 5500, 2160, 8, 10, 2250, 297000, 24, 93},
    {3840, 1056, 88, 5280, 2160, 8, 10, 2250, 297000, 25, 94},
    {3840, 176, 88, 4400, 2160, 8, 10, 2250, 297000, 30, 95},
    {3840, 1056, 88, 5280, 2160, 8, 10, 2250, 594000, 50, 96},
    {3840, 176, 88, 4400, 2160, 8, 10, 2250, 594000, 60, 97},
    {1920, 638, 44, 2750, 1080, 4, 5, 1125, 74250, 24, 32},
    {1920, 528, 44, 2640, 1080, 4, 5, 1125, 74250, 25, 33},
    {1920, 88, 44, 2200, 1080, 4, 5, 1125, 74250, 30, 34},
    {1920, 528, 44, 2640, 1080, 4, 5, 1125, 148500, 50, 31},
    {1920, 88, 44, 2200, 1080, 4, 5, 1125, 148500, 60, 16},
    {1280, 440, 40, 1980, 720, 5, 5, 750, 74250, 50, 19},
    {1280, 110, 40, 1650, 720, 5, 5, 750, 74250, 60, 4},
};

// Slowing to 1000/1001 changes only the clock and the exact rate; the pixel and line counts stay.
// 2160p60 pulled down gives pclk 594000 / 10 / 1.001 = 59341 and rrx1k 60000 / 1.001 = 59940, both
// rounded, while rr stays at the nominal 60.
DvNvTiming TimingOf(const CtaFormat& f, bool pulledDown) {
    DvNvTiming t;
    t.hVisible = f.width;
    t.hFrontPorch = f.hFront;
    t.hSyncWidth = f.hSync;
    t.hTotal = f.hTotal;
    t.vVisible = f.height;
    t.vFrontPorch = f.vFront;
    t.vSyncWidth = f.vSync;
    t.vTotal = f.vTotal;
    const double divisor = pulledDown ? 1.001 : 1.0;
    // pclk counts in units of 10 kHz, hence the division of the kHz value by 10.
    t.pclk = static_cast<uint32_t>(std::lround(f.pixelClockKHz / 10.0 / divisor));
    t.etc.rrx1k = static_cast<uint32_t>(std::lround(f.hz * 1000.0 / divisor));
    t.etc.rr = static_cast<uint16_t>(f.hz);
    t.etc.status = kDvLabTimingStatusCta;
    t.etc.aspect = (16u << 16) | 9u; // every format here is 16:9
    // Needs rrx1k set above. The name shows the exact rate, such as "CTA-861 3840x2160x59.940Hz",
    // so the two variants of one format can be told apart; a longer text would be cut to the
    // field's size.
    std::snprintf(reinterpret_cast<char*>(t.etc.name), sizeof(t.etc.name), "CTA-861 %ux%ux%.3fHz", f.width,
                  f.height, t.etc.rrx1k / 1000.0);
    return t;
}

// What the driver runs a desktop mode the EDID does not list with: a reduced-blanking timing.
DvNvTiming GenericTiming(uint32_t width, uint32_t height, uint32_t milliHz) {
    // The blanking is fixed whatever the size. 2560x1440 at 59940 mHz becomes 2720x1480 in total,
    // and pclk is 2720 x 1480 x 59.94 / 10000 = 24129 after rounding.
    DvNvTiming t;
    t.hVisible = static_cast<uint16_t>(width);
    t.hFrontPorch = 48;
    t.hSyncWidth = 32;
    // Of the 160 blanking pixels, porch and sync take 48 + 32, which leaves a back porch of 80. Of
    // the 40 blanking lines below, 3 + 5 leave 32.
    t.hTotal = static_cast<uint16_t>(width + 160);
    t.vVisible = static_cast<uint16_t>(height);
    t.vFrontPorch = 3;
    t.vSyncWidth = 5;
    t.vTotal = static_cast<uint16_t>(height + 40);
    t.pclk = static_cast<uint32_t>(
        std::lround(static_cast<double>(t.hTotal) * t.vTotal * (milliHz / 1000.0) / 10000.0));
    t.etc.rrx1k = milliHz;
    // Rounds to the nearest whole rate: 59940 gives 60 and 23976 gives 24, where plain division
    // would give 59 and 23.
    t.etc.rr = static_cast<uint16_t>((milliHz + 500) / 1000);
    t.etc.status = kDvLabTimingStatusGeneric;
    return t;
}

// A timing the driver can drive: the source size, totals that hold the visible part with its porch
// and sync, a pixel clock and a refresh.
bool Drivable(const DvNvCustomDisplay& custom) {
    const DvNvTiming& t = custom.timing;
    // The border counts twice, once for each side. The strict comparison with the totals leaves at
    // least one pixel and one line of back porch: 3840 + 176 + 88 = 4104 is below 4400 and passes,
    // a total of 4104 would not.
    return custom.width != 0 && custom.height != 0 && t.hVisible == custom.width &&
           t.vVisible == custom.height &&
           uint32_t{t.hVisible} + 2u * t.hBorder + t.hFrontPorch + t.hSyncWidth < t.hTotal &&
           uint32_t{t.vVisible} + 2u * t.vBorder + t.vFrontPorch + t.vSyncWidth < t.vTotal && t.pclk != 0 &&
           t.etc.rrx1k != 0 && t.interlaced <= 1;
}

} // namespace

// Gives 19 timings from the 12 formats, in table order, with the 1000/1001 variant ahead of its
// whole rate. Searches that keep the first of equal matches depend on this order.
std::vector<DvNvTiming> DvLabCtaTvTimings() {
    std::vector<DvNvTiming> timings;
    for (const CtaFormat& format : kCtaFormats) {
        // The 25 and 50 Hz formats have no 1000/1001 partner and are listed once.
        if (format.hz == 24 || format.hz == 30 || format.hz == 60) {
            timings.push_back(TimingOf(format, true));
        }
        timings.push_back(TimingOf(format, false));
    }
    return timings;
}

// A VIC names both variants of a format, so the rate is compared after rounding: 23976 and 24000
// mHz both become 24 and give 93 at 3840x2160. 0 means that the table has no such format.
uint32_t DvLabCtaVic(const DvLabTiming& timing) {
    const uint32_t hz = (timing.milliHz + 500) / 1000;
    for (const CtaFormat& format : kCtaFormats) {
        if (format.width == timing.width && format.height == timing.height && format.hz == hz) {
            return format.vic;
        }
    }
    return 0;
}

// Picks the timing of exactly this size whose rate is nearest. For 3840x2160 at 24.0 Hz, 24000 is
// 0 away and 23976 is 24 away, so the whole rate wins; a request for 23.976 picks the other. There
// is no default rate: refreshHz 0 asks for 0 mHz and is far from each CTA timing.
std::optional<DvNvTiming> DvLabEdidTiming(const DvLabTv& tv, uint32_t width, uint32_t height,
                                          float refreshHz) {
    const double wanted = static_cast<double>(refreshHz) * 1000.0;
    std::optional<DvNvTiming> best;
    // The limit is half a hertz, exclusive: a timing exactly 500 mHz away does not match.
    double bestDistance = 500.0;
    for (const DvNvTiming& timing : tv.edidTimings) {
        if (timing.hVisible != width || timing.vVisible != height) {
            continue;
        }
        const double distance = std::fabs(static_cast<double>(timing.etc.rrx1k) - wanted);
        // Strictly nearer, so of two timings at the same distance the first listed stays.
        if (distance < bestDistance) {
            best = timing;
            bestDistance = distance;
        }
    }
    return best;
}

// Puts the target back on the mode of the first path that shows it. A target on no path keeps its
// last size and rate, with the tag cleared. A tag change still scheduled for the trial finds
// trialActive false and does nothing. Takes no lock, so the caller must hold the machine's.
void DvLabEndTrial(CDvLabMachine& machine, std::size_t t) {
    DvLabTarget& target = machine.targets[t];
    target.trialActive = false;
    target.timing.tag = 0;
    for (const DvLabPath& path : machine.paths) {
        if (path.target == t) {
            target.timing = DvLabDesktopTiming(machine.sources[path.source].desktop);
            break;
        }
    }
}

// Chooses in three steps: a running trial answers exactly as it was given, then the EDID timing
// that fits the mode, then a generic one. Outside a trial the status word comes from the timing
// chosen here, not from target.timing.tag.
DvNvTiming DvLabCurrentTiming(const DvLabTarget& target) {
    if (target.trialActive) {
        return target.trialTiming;
    }
    const DvLabTiming& mode = target.timing;
    for (const DvNvTiming& timing : target.tv.edidTimings) {
        // One mHz of slack absorbs rounding between the two rates, yet keeps 23976 and 24000
        // apart. The signed 64-bit difference can go below zero without wrapping.
        if (timing.hVisible == mode.width && timing.vVisible == mode.height &&
            std::llabs(static_cast<long long>(timing.etc.rrx1k) - mode.milliHz) <= 1) {
            return timing;
        }
    }
    return GenericTiming(mode.width, mode.height, mode.milliHz);
}

int32_t CDvLabProcess::NvGetTiming(uint32_t displayId, DvNvTimingInput* input, DvNvTiming* timing) {
    const auto run = [&](const DvLabTarget* target) -> int64_t {
        // Only version 1 of the input record is accepted. CheckRecordCall must pass before the
        // lambda reads input or target.
        const auto known = [](const DvNvTimingInput& in) { return in.version == kDvLabNvTimingInputV1; };
        if (const int32_t rc = CheckRecordCall(timing != nullptr, input, known, target); rc != kDvLabNvOk) {
            return rc;
        }
        switch (input->type) {
        // The size and rate in the input play no part here.
        case kDvLabTimingOverrideCurrent:
            *timing = DvLabCurrentTiming(*target);
            return kDvLabNvOk;
        case kDvLabTimingOverrideEdid: {
            // The EDID lookup needs a size to match, so a zero width or height is a bad argument,
            // whereas a size or rate that the EDID lacks is answered as not supported.
            if (input->width == 0 || input->height == 0) {
                return kDvLabNvInvalidArgument;
            }
            const std::optional<DvNvTiming> listed =
                DvLabEdidTiming(target->tv, input->width, input->height, input->rr);
            if (!listed) {
                return kDvLabNvNotSupported;
            }
            *timing = *listed;
            return kDvLabNvOk;
        }
        default:
            return kDvLabNvNotSupported; // the lab's driver computes no DMT/CVT/GTF timings
        }
    };
    return NvDisplayCall(DvLabCall::GetTiming, displayId, nullptr, timing, run);
}

int32_t CDvLabProcess::NvTryCustomDisplay(uint32_t* displayIds, uint32_t count, DvNvCustomDisplay* custom) {
    // Held from the id lookup to the end of the write, so that the indexes in written still mean
    // the same targets when run uses them.
    std::lock_guard lock(m_machine.Lock());
    const std::vector<std::size_t> written = m_machine.TargetsOfDisplayIds(displayIds, count);
    char detail[256] = "custom display trial";
    // Only the first entry is described in the log; with a null pointer or a zero count the
    // general text above stays.
    if (custom != nullptr && count > 0) {
        const DvNvTiming& t = custom[0].timing;
        const DvNvCustomDisplay& c = custom[0];
        std::snprintf(detail, sizeof(detail),
                      "%ux%u rrx1k=%u pclk=%u total=%ux%u status=0x%x source=%ux%u depth=%u format=%u "
                      "partition=%g,%g,%g,%g ratio=%g,%g flags=%u",
                      t.hVisible, t.vVisible, t.etc.rrx1k, t.pclk, t.hTotal, t.vTotal, t.etc.status, c.width,
                      c.height, c.depth, c.colorFormat, static_cast<double>(c.srcPartition.x),
                      static_cast<double>(c.srcPartition.y), static_cast<double>(c.srcPartition.w),
                      static_cast<double>(c.srcPartition.h), static_cast<double>(c.xRatio),
                      static_cast<double>(c.yRatio), c.flags);
    }
    const auto run = [&]() -> int64_t {
        if (displayIds == nullptr || count == 0 || custom == nullptr) {
            return kDvLabNvInvalidArgument;
        }
        // TargetsOfDisplayIds drops ids it does not know, so a shorter list means that at least
        // one id was wrong.
        if (written.size() != count) {
            return kDvLabNvInvalidDisplayId;
        }
        // All entries are checked before the first is applied, so a bad second entry leaves the
        // first display unchanged.
        for (uint32_t i = 0; i < count; ++i) {
            if (custom[i].version != kDvLabNvCustomDisplayV1) {
                return kDvLabNvIncompatibleStructVersion;
            }
            if (!Drivable(custom[i])) {
                return kDvLabNvInvalidArgument;
            }
        }
        // The trial drives the link with the timing as given, its status word (the HDMI_VIC tag)
        // included, until it is reverted or Windows sets a mode. Knobs: the tag comes late, never, or
        // goes again; the trial ends driver Dolby Vision.
        const DvLabKnobs& knobs = m_machine.knobs;
        for (uint32_t i = 0; i < count; ++i) {
            const std::size_t index = written[i];
            DvLabTarget& target = m_machine.targets[index];
            const DvNvTiming& t = custom[i].timing;
            const uint32_t tag = knobs.trialWithoutTag ? 0 : t.etc.status;
            target.trialActive = true;
            target.trialRequest = custom[i];
            target.trialTiming = t;
            // With a delay the trial starts untagged, and the scheduled change below brings the
            // tag.
            target.trialTiming.etc.status = knobs.latency.trialTagMs > 0 ? 0 : tag;
            target.timing = {t.hVisible, t.vVisible, t.etc.rrx1k, target.trialTiming.etc.status};
            if (knobs.trialDropsMode7 && target.hdrMode == kDvLabHdrModeDolbyVision) {
                target.hdrMode = kDvLabHdrModeOff;
            }
            // Numbers the trials of this target, so that a late change meant for an earlier trial
            // cannot touch a newer one.
            const uint64_t trial = ++target.trialNumber;
            // Builds a change that may run long after this call has returned. It therefore
            // captures the index and trial number by value, and looks the target up again when it
            // lands.
            const auto setTag = [index, trial](uint32_t value) {
                return [index, trial, value](CDvLabMachine& machine) {
                    DvLabTarget& shown = machine.targets[index];
                    if (shown.trialActive && shown.trialNumber == trial) {
                        shown.trialTiming.etc.status = value;
                        shown.timing.tag = value;
                    }
                };
            };
            if (knobs.latency.trialTagMs > 0) {
                m_machine.ScheduleAfterMs(knobs.latency.trialTagMs, "trial tag", setTag(tag));
            }
            // Both delays count from now. With trialTagMs 200 and trialLosesTagAfterMs 1000 the
            // tag shows from 200 to 1000 ms; with the loss at 100 the tag would land after it and
            // stay.
            if (knobs.trialLosesTagAfterMs > 0) {
                m_machine.ScheduleAfterMs(knobs.trialLosesTagAfterMs, "trial loses its tag", setTag(0));
            }
        }
        return kDvLabNvOk;
    };
    return NvWrite(DvLabCall::TryCustomDisplay, written, detail, custom, run);
}

// Succeeds also for a display with no trial running, whose timing is simply set from its desktop
// again. A driver HDR mode that the trial ended is not brought back.
int32_t CDvLabProcess::NvRevertCustomDisplayTrial(uint32_t* displayIds, uint32_t count) {
    std::lock_guard lock(m_machine.Lock());
    const std::vector<std::size_t> written = m_machine.TargetsOfDisplayIds(displayIds, count);
    const auto run = [&]() -> int64_t {
        // Checked as a whole first: one unknown id and no display is reverted.
        if (displayIds == nullptr || count == 0 || written.size() != count) {
            return kDvLabNvInvalidArgument;
        }
        // The link goes back to the desktop mode's timing.
        for (const std::size_t index : written) {
            DvLabEndTrial(m_machine, index);
        }
        return kDvLabNvOk;
    };
    return NvWrite(DvLabCall::RevertCustomDisplayTrial, written, "revert custom display trial", nullptr, run);
}

} // namespace SIGWEAVE
