/*
 * Supplies the active-EDID step to the high-rate link proof and runs the entry's mode selection
 * with it. SelectEntryModeOnDriver installs the proof as a callback; when the selection asks it,
 * VerifyHighRateLinkOnDriver hands CheckHighRateEdid to VerifyHighRateLink as its EDID step. No
 * state is kept here: the lambdas capture the session by reference, so the driver table and
 * display id are read from it at the time of the check.
 */
#include "sigweave/output/mode/selection_on_driver.h"

#include "sigweave/log/log.h"
#include "sigweave/output/display/capability_word.h"
#include "sigweave/output/display/edid_evidence.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/nvapi/edid_records.h"
#include "sigweave/platform/nvapi/timing_records.h"

#include <vector>

namespace SIGWEAVE {

namespace {

// The VIC the evidence must list for the rate: 96 (2160p50) for 50 Hz, 97 (2160p60) for 59.94 and
// 60 Hz; no other rate is a high rate.
bool ListsVicFor(const DvEdidEvidence& evidence, int code) {
    switch (code) {
    case 50:
        return evidence.rgb50;
    case 59:
    case 60:
        return evidence.rgb60;
    default:
        return false;
    }
}

} // namespace

bool CheckHighRateEdid(CDvDisplaySession& session, uint32_t capabilityWord, int code) {
    const CDvNvApi& api = session.Driver();
    const uint32_t displayId = session.Record().DisplayId();
    std::vector<std::byte> bytes;
    uint32_t kind = 0;
    int32_t status = kEdidStatusNoEntryPoint;
    if (!ReadActiveEdid(api.GetEdidData, displayId, bytes, kind, status)) {
        session.Log().Format(
            "Dolby Vision output: v2 active EDID unavailable/inconsistent (status %d, kind %d); high-rate "
            "capability remains unverified.",
            status, static_cast<int>(kind));
        return false;
    }
    const DvEdidEvidence e = ParseEdidEvidence(bytes);
    session.Log().Format(
        "Dolby Vision output: active EDID returned=%zu baseDeclared=%zu effectiveDeclared=%zu HF-EEODB=%u "
        "trailingFirst=%d.",
        bytes.size(), e.baseDeclared, e.effectiveDeclared, e.eeodbCount, EdidTrailingFirst(bytes, e));
    session.Log().Format(
        "Dolby Vision output: v2 EDID evidence bytes=%zu kind=%d valid=%d DolbyBlocks=%u version=%u "
        "interface=%u RGB50=%d RGB60=%d maxTMDS=%u MHz maxFRL=%u SCDC=%d; %s.",
        bytes.size(), static_cast<int>(kind), e.valid ? 1 : 0, e.dolbyBlocks, e.vsvdbVersion,
        e.vsvdbInterface, e.rgb50 ? 1 : 0, e.rgb60 ? 1 : 0, e.maxTmdsMhz, e.maxFrl, e.scdc ? 1 : 0, e.reason);
    // Either transport is enough: a TMDS limit of 594 to 600 MHz, or a maxFrl of at least 2. A
    // display with 340 MHz and maxFrl 0 fails, while 340 MHz with maxFrl 3 passes.
    const bool bandwidth = (e.maxTmdsMhz >= 594 && e.maxTmdsMhz <= 600) || e.maxFrl > 1;
    // Each missing piece of evidence alone gives false. The interface from the EDID must also
    // equal the one in the capability word, so two sources that disagree leave the rate
    // unverified.
    return e.valid && e.dolbyBlocks == 1 && e.vsvdbVersion == 2 && e.vsvdbInterface >= 2 && bandwidth &&
           e.scdc && ListsVicFor(e, code) && e.vsvdbInterface == CapabilityInterface(capabilityWord);
}

bool VerifyHighRateLinkOnDriver(CDvDisplaySession& session, uint32_t capabilityWord, int code,
                                int windowsRefresh) {
    return VerifyHighRateLink(
        session, capabilityWord, code, windowsRefresh,
        [&](uint32_t word, int rateCode) { return CheckHighRateEdid(session, word, rateCode); });
}

DvEntryMode SelectEntryModeOnDriver(CDvDisplaySession& session, DvEntryModeRequest request) {
    // The request is a by-value copy, so replacing its callback leaves the caller's own request
    // unchanged.
    request.verifyHighRateLink = [&](uint32_t capabilityWord, int code, int windowsRefresh) {
        return VerifyHighRateLinkOnDriver(session, capabilityWord, code, windowsRefresh);
    };
    return SelectEntryMode(session, request);
}

} // namespace SIGWEAVE
