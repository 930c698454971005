// The output exports: swv_output (the player's request, frame after frame, and its status),
// swv_output_idle, swv_check_output, swv_poll_output, swv_unknown_sdr, swv_remove_leftover and
// swv_set_options, as namespaced code over an output context, so that the native tests and the lab run
// the exports' own logic on simulated players. The C exports run them on the production context.
#pragma once

#include "sigweave.h"
#include "sigweave/api/relay.h"
#include "sigweave/log/log.h"
#include "sigweave/output/session/output_switch.h"
#include "sigweave/output/session/poll_cache.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/output/target/output_options.h"
#include "sigweave/platform/ports.h"

#include <cstdint>

namespace SIGWEAVE {

// swv_output statuses.
inline constexpr int32_t kDvOutputOff = 0;
inline constexpr int32_t kDvOutputSwitching = 1;
inline constexpr int32_t kDvOutputOn = 2;
inline constexpr int32_t kDvOutputLeaving = 3;
inline constexpr int32_t kDvOutputInvalid = 4;
inline constexpr int32_t kDvOutputMappedWithoutSwitch = 5;
inline constexpr int32_t kDvOutputControlFailed = 6;
inline constexpr int32_t kDvOutputWaitingForCarrier = 7;
inline constexpr int32_t kDvOutputStateRejected = 8;

// swv_output actions.
inline constexpr int32_t kDvOutputActionLeave = 0;
inline constexpr int32_t kDvOutputActionEnter = 1;
inline constexpr int32_t kDvOutputActionCarrierShown = 2;

// What the output exports work on; everything outlives the call (and a poll query it starts).
struct DvOutputExportContext {
    DvSystem& system; // clock, files, environment, processes, nvapi, display; its log takes the exports'
                      // lines and the wall line
    CDvOutputContext& output;      // the Windows build class, the SDR authorisation store, the options
    CDvOutputSwitch* outputSwitch; // for swv_output_idle; null: no switch was made
    CDvPollCache& pollCache;
};

int32_t DvOutputExport(const DvOutputExportContext& context, CDvRelay* tunnel, int32_t action, void* monitor,
                       double fps, int32_t size, uint64_t* out);
int32_t DvOutputIdleExport(const DvOutputExportContext& context);
int32_t DvCheckOutputExport(const DvOutputExportContext& context, void* monitor, DvDisplayState* out);
int32_t DvPollOutputExport(const DvOutputExportContext& context, void* monitor, int32_t force,
                           DvDisplayState* out);
int32_t DvUnknownSdrExport(const DvOutputExportContext& context, void* monitor, int32_t operation,
                           char* buffer, int32_t size);
int32_t DvRemoveLeftoverExport(const DvOutputExportContext& context);
void DvSetOptionsExport(const DvOutputExportContext& context, int32_t options, int32_t detail1,
                        int32_t detail2);

// The same behind the exception wall, as the exports run them: swv_output 4, swv_remove_leftover 0 and
// swv_set_options nothing, each with the wall line; swv_output_idle -1, swv_check_output and
// swv_poll_output -1 (with the text "query-exception" in a given record) and swv_unknown_sdr 0 answer
// through their result alone.
int32_t DvOutputWalled(const DvOutputExportContext& context, CDvRelay* tunnel, int32_t action, void* monitor,
                       double fps, int32_t size, uint64_t* out) noexcept;
int32_t DvOutputIdleWalled(const DvOutputExportContext& context) noexcept;
int32_t DvCheckOutputWalled(const DvOutputExportContext& context, void* monitor,
                            DvDisplayState* out) noexcept;
int32_t DvPollOutputWalled(const DvOutputExportContext& context, void* monitor, int32_t force,
                           DvDisplayState* out) noexcept;
int32_t DvUnknownSdrWalled(const DvOutputExportContext& context, void* monitor, int32_t operation,
                           char* buffer, int32_t size) noexcept;
int32_t DvRemoveLeftoverWalled(const DvOutputExportContext& context) noexcept;
void DvSetOptionsWalled(const DvOutputExportContext& context, int32_t options, int32_t detail1,
                        int32_t detail2) noexcept;

} // namespace SIGWEAVE
