// The display-state snapshot: one look at everything that decides whether a television is in a known
// SDR state (Windows' advanced-colour mode, the driver's HDR and output modes, the colour space DXGI
// reports for the output), classified into one eligibility class with a stable reason text. A display
// whose Windows state cannot be read but reads SDR everywhere else is eligible once the user vouches
// for its fingerprint (DvSdrAuthorization).
//
// The snapshot never changes the display; every read failure lowers the class instead of failing.
#pragma once

#include "sigweave.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/target/display_session.h"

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

// Takes the snapshot of the display gdiName into out and returns its eligibility. It reports to the
// session's SDR authorisation store, acquires the session's driver table and checks the target it finds
// with the session's TargetUnchanged (the session's own record is not used); it needs the session's
// display port, driver module and clock.
int SnapshotDisplayState(CDvDisplaySession& session, std::wstring_view gdiName, DvDisplayState& out,
                         DvSnapshotDetail* detail = nullptr);

} // namespace SIGWEAVE
