// The display-state snapshot: one look at everything that decides whether a television is in a known
// SDR state (Windows' advanced-colour mode, the driver's HDR and output modes, the colour space DXGI
// reports for the output), classified into one eligibility class with a stable reason text. A display
// whose Windows state cannot be read but reads SDR everywhere else is eligible once the user vouches
// for its fingerprint (DvSdrAuthorization).
//
// The snapshot never changes the display; every read failure lowers the class instead of failing.
#pragma once

#include "sigweave.h"
#include "sigweave/output/colour/display_context.h"
#include "sigweave/output/colour/sdr_authorization.h"
#include "sigweave/output/display/topology.h"

#include <functional>
#include <string>
#include <string_view>

namespace SIGWEAVE {

static_assert(sizeof(DvDisplayState) == 280);
static_assert(sizeof(DvDisplayState::target) == 96 && sizeof(DvDisplayState::reason) == 160);

// Eligibility classes.
inline constexpr int kDvEligibleSdr = 0;
inline constexpr int kDvIneligibleWindowsHdr = 1;
inline constexpr int kDvIneligibleWcgUnverified = 2;
inline constexpr int kDvIneligibleOutputConflict = 3;
inline constexpr int kDvIneligibleTarget = 4;
inline constexpr int kDvEligibleOnceAuthorized = 5;
inline constexpr int kDvColourStateUnavailable = -1;

// colourSource values.
inline constexpr int kDvColourSourceUnread = 0;
inline constexpr int kDvColourSourceModern = 1;
inline constexpr int kDvColourSourceLegacy = 2;
inline constexpr int kDvColourSourceFallback = 3; // Windows state unread, SDR shown by driver and DXGI

// dxgiColourSpace values.
inline constexpr int kDvDxgiSrgb = 0;
inline constexpr int kDvDxgiHdr10 = 2;
inline constexpr int kDvDxgiUndetermined = -1;

// The check that a freshly found target is still the same physical display (the journal's
// TargetUnchanged on a record of this identity).
using DvIdentityCheckFn = std::function<bool(const DvDisplayIdentity& identity)>;

// The target check of the recovery journal: TargetUnchanged of a fresh record (NewRecord) naming the
// identity's target (GDI name, display id, physical identity), with a driver table acquired for the
// check. system needs nvapi, display and processes, and outlives the function.
DvIdentityCheckFn DvJournalTargetCheck(DvSystem& system);

// The snapshot's inputs beyond the display context: the authorisation store it reports to and the
// target check. context.system needs display, nvapi and clock.
struct DvSnapshotPorts {
    DvSdrAuthorization& authorization;
    DvIdentityCheckFn targetUnchanged;
};

// The record cleared: every number -1 except colourSource 0, both texts empty.
DvDisplayState DvClearedDisplayState();

// Copies text into a fixed text field, cut to fit, always zero-terminated.
template <std::size_t N>
void DvSetStateText(char (&field)[N], std::string_view text) {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (std::size_t i = 0; i < n; ++i) {
        field[i] = text[i];
    }
    for (std::size_t i = n; i < N; ++i) {
        field[i] = '\0';
    }
}

// What one snapshot found, besides the record: the fingerprint (empty when none was formed) and
// whether the store named the display authorised.
struct DvSnapshotDetail {
    std::string fingerprint;
    bool authorized = false;
};

// Takes the snapshot of the display gdiName into out and returns its eligibility.
int SnapshotDisplayState(const DvDisplayContext& context, const DvSnapshotPorts& ports,
                         std::wstring_view gdiName, DvDisplayState& out, DvSnapshotDetail* detail = nullptr);

} // namespace SIGWEAVE
