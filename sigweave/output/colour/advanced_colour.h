// Windows' own colour state of one display (HDR on or off, ACM/WCG), read and set through the Windows
// display configuration: on builds 26100 and later through advanced-colour info 2 and the HDR and WCG
// state requests, on older builds through the legacy advanced-colour info and state request.
//
// Readers never change anything and report an unread state on every failure. Setters return false
// on failure and log the raw status of the Windows call.
#pragma once

#include "sigweave/output/target/display_session.h"
#include "sigweave/platform/display_records.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace SIGWEAVE {

// colourMode values.
inline constexpr int kDvColourModeSdr = 0;
inline constexpr int kDvColourModeWcg = 1;
inline constexpr int kDvColourModeHdr = 2;
inline constexpr int kDvColourModeUnread = -1;
inline constexpr int kDvColourModeAmbiguous = -2; // the GDI name is on more than one path

// interfaceKind values.
inline constexpr int kDvColourInterfaceModern = 1;
inline constexpr int kDvColourInterfaceLegacy = 2;

// Query attempts and the path bound of one read.
inline constexpr int kDvAdvancedColourQueryAttempts = 3;
inline constexpr uint32_t kDvAdvancedColourMaxPaths = 1024; // paths must stay below this
inline constexpr uint32_t kDvAdvancedColourMaxModes = 4096; // modes must stay below this

// Called by a setter right before each of its writes (after its own reads, which re-enumerate the
// display paths): false stops the setter without writing. An empty function lets every write go.
using DvBeforeWriteFn = std::function<bool()>;

struct DvAdvancedColourState {
    DvLuid targetAdapterId; // the display path's target, for the setters
    uint32_t targetId = 0;
    bool hdrSupported = false;
    bool hdrOn = false;
    bool wcgSupported = false;
    bool wcgEnabled = false;              // switched on by the user
    int colourMode = kDvColourModeUnread; // kDvColourMode*
    int interfaceKind = 0;                // kDvColourInterface*, 0 unread
};

// Reads the state of the display whose source GDI name is exactly gdiName (case-sensitive). False
// when it cannot be read; state.colourMode is then -2 when the name is on several paths, else -1.
bool ReadAdvancedColour(CDvDisplaySession& session, std::wstring_view gdiName, DvAdvancedColourState& state);

// Switches Windows HDR of the display read into state to desired (0/1) on the state's interface
// (never a legacy-kind request on a modern build). Logs the request and its status. When Windows
// changed the desktop's size or refresh with it, the desktop mode from before is put back.
bool SetWindowsHdr(CDvDisplaySession& session, std::wstring_view gdiName, const DvAdvancedColourState& state,
                   int desired, const DvBeforeWriteFn& beforeWrite = {});
// Reads, switches when needed, reads again: true when Windows HDR is supported and now equals desired.
bool SetWindowsHdrVerified(CDvDisplaySession& session, std::wstring_view gdiName, int desired,
                           const DvBeforeWriteFn& beforeWrite = {});

// 1 Windows HDR on, 0 off, -1 unread.
int WindowsHdrOn(CDvDisplaySession& session, std::wstring_view gdiName);
// The colour mode (0 SDR, 1 WCG, 2 HDR; -1 unread, -2 ambiguous) and the interface it was read on
// (0 when unread).
int AdvancedColourMode(CDvDisplaySession& session, std::wstring_view gdiName, int& interfaceKind);

// Reads WCG: 1 read on the modern interface, 0 read on the legacy one (where WCG cannot be switched on
// its own); unread: -2 on a modern build, -1 otherwise. enabled and mode come from the read.
int ReadWcg(CDvDisplaySession& session, std::wstring_view gdiName, bool& enabled, int& mode);
// Switches WCG (modern interface only) and verifies it on the same target with HDR unchanged.
bool SetWcg(CDvDisplaySession& session, std::wstring_view gdiName, bool enable,
            const DvBeforeWriteFn& beforeWrite = {});

} // namespace SIGWEAVE
