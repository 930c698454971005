// The content type the television is told in the AVI InfoFrame, as one small index: 0 no IT content
// signalled, 1 graphics, 2 game, 3 photo, 4 cinema (the CTA-861 content types 0, 3, 1, 2 with the IT
// content bit set), 7 not overridden or another value. Read from and written into the driver's AVI
// InfoFrame override.
#pragma once

#include "sigweave/output/target/display_session.h"
#include "sigweave/platform/nvapi/nvapi.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace SIGWEAVE {

inline constexpr int kDvContentNoItContent = 0;
inline constexpr int kDvContentGraphics = 1;
inline constexpr int kDvContentGame = 2;
inline constexpr int kDvContentPhoto = 3;
inline constexpr int kDvContentCinema = 4;
inline constexpr int kDvContentOther = 7; // not overridden, or a value outside the table
inline constexpr int kDvContentLastSettable = 4;

// The index the video words of an AVI InfoFrame override stand for.
int DvContentIndexFromAvi(std::span<const uint32_t, kDvNvAviVideoWords> video);
// The video words that override the InfoFrame with a settable index (0-4): every bit set ("leave as
// the driver has it") except the IT-content field and the content-type field. False (video untouched)
// for any other index.
bool DvAviForContentIndex(int index, std::span<uint32_t, kDvNvAviVideoWords> video);

// The content-type request of the player for one display (swv_content_type after the monitor's GDI
// name): reads the override and, for a settable index that differs, writes it, on the session's driver
// table. -1 when there is no driver, or the display id, the InfoFrame entry or the read fails; -2 for an
// index above 4 or a failed write; otherwise the index read before any write.
int DvRequestContentType(CDvDisplaySession& session, std::wstring_view gdiName, int index);

} // namespace SIGWEAVE
