/*
 * Turns the driver's id-to-pointer query into a typed table for one operation. Acquire gets the
 * module handle and query function from the port, collects the entry points in a temporary table,
 * initializes the driver and only then copies them over. The initialized flag ties the rest
 * together: Close unloads the driver only when it is set, and Resolve answers only while it is
 * set.
 */
#include "sigweave/platform/nvapi/nvapi_table.h"

namespace SIGWEAVE {

namespace {

// Asks for one entry point and stores it with its own type. A missing entry leaves the slot null.
template <class Fn>
void Take(DvNvQueryInterfaceFn query, uint32_t id, Fn& slot) {
    // The cast is unchecked, so the id and the slot's function type must belong together; a
    // mismatched pair compiles and fails only when called.
    slot = reinterpret_cast<Fn>(query(id));
}

} // namespace

CDvNvApi::~CDvNvApi() {
    Close();
}

bool CDvNvApi::Acquire(IDvNvApiModule& port) {
    // A repeated call leaves the port untouched and does not initialize the driver again, so one
    // Unload in Close still balances one Initialize.
    if (initialized) {
        return true;
    }
    void* const handle = port.LoadModule();
    if (handle == nullptr) {
        return false;
    }
    const DvNvQueryInterfaceFn query = port.QueryInterfaceEntry(handle);
    if (query == nullptr) {
        return false;
    }

    // Filled into a temporary table first: a driver that lacks a required entry or fails to
    // initialize leaves this table as it was (empty).
    CDvNvApi next;
    Take(query, kDvNvIdInitialize, next.Initialize);
    Take(query, kDvNvIdUnload, next.Unload);
    Take(query, kDvNvIdGetDisplayIdByDisplayName, next.GetDisplayIdByDisplayName);
    Take(query, kDvNvIdGetHdrCapabilities, next.GetHdrCapabilities);
    Take(query, kDvNvIdHdrColorControl, next.HdrColorControl);
    Take(query, kDvNvIdColorControl, next.ColorControl);
    Take(query, kDvNvIdGetOutputMode, next.GetOutputMode);
    Take(query, kDvNvIdGetTiming, next.GetTiming);
    Take(query, kDvNvIdTryCustomDisplay, next.TryCustomDisplay);
    Take(query, kDvNvIdRevertCustomDisplayTrial, next.RevertCustomDisplayTrial);
    Take(query, kDvNvIdGetDriverAndBranchVersion, next.GetDriverAndBranchVersion);
    Take(query, kDvNvIdGetEdidData, next.GetEdidData);
    Take(query, kDvNvIdInfoFrameControl, next.InfoFrameControl);

    // GetDriverAndBranchVersion, GetEdidData and InfoFrameControl are left out of this test, so
    // callers must check those three for null before calling them.
    const bool required = next.Initialize != nullptr && next.Unload != nullptr &&
                          next.GetDisplayIdByDisplayName != nullptr && next.GetHdrCapabilities != nullptr &&
                          next.HdrColorControl != nullptr && next.ColorControl != nullptr &&
                          next.GetOutputMode != nullptr && next.GetTiming != nullptr &&
                          next.TryCustomDisplay != nullptr && next.RevertCustomDisplayTrial != nullptr;
    // The order matters: Initialize is called only once the test has shown that it is not null.
    if (!required || next.Initialize() != 0) {
        return false; // next is not initialized: its destructor does not unload
    }

    // Copied one by one because the class forbids assignment. A new entry point needs its line
    // here, among the Take calls and in Close.
    Initialize = next.Initialize;
    Unload = next.Unload;
    GetDisplayIdByDisplayName = next.GetDisplayIdByDisplayName;
    GetHdrCapabilities = next.GetHdrCapabilities;
    HdrColorControl = next.HdrColorControl;
    ColorControl = next.ColorControl;
    GetOutputMode = next.GetOutputMode;
    GetTiming = next.GetTiming;
    TryCustomDisplay = next.TryCustomDisplay;
    RevertCustomDisplayTrial = next.RevertCustomDisplayTrial;
    GetDriverAndBranchVersion = next.GetDriverAndBranchVersion;
    GetEdidData = next.GetEdidData;
    InfoFrameControl = next.InfoFrameControl;
    module = handle;
    queryInterface = query;
    // Set only on this table, never on next, whose destructor therefore does not unload the driver
    // just initialized.
    initialized = true;
    return true;
}

void CDvNvApi::Close() {
    // Must run before the pointers are cleared. The status is ignored, and the table is emptied
    // whatever it is.
    if (initialized && Unload != nullptr) {
        (void)Unload();
    }
    Initialize = nullptr;
    Unload = nullptr;
    GetDisplayIdByDisplayName = nullptr;
    GetHdrCapabilities = nullptr;
    HdrColorControl = nullptr;
    ColorControl = nullptr;
    GetOutputMode = nullptr;
    GetTiming = nullptr;
    TryCustomDisplay = nullptr;
    RevertCustomDisplayTrial = nullptr;
    GetDriverAndBranchVersion = nullptr;
    GetEdidData = nullptr;
    InfoFrameControl = nullptr;
    module = nullptr;
    queryInterface = nullptr;
    // Makes a second Close, such as the destructor's after an explicit one, skip Unload, and lets
    // Acquire fill the table again.
    initialized = false;
}

void* CDvNvApi::Resolve(uint32_t interfaceId) const {
    // The pointer returned below is untyped and not stored in the table; the caller casts it to
    // the type that fits the id.
    if (!initialized || queryInterface == nullptr) {
        return nullptr;
    }
    return queryInterface(interfaceId);
}

} // namespace SIGWEAVE
