/*
 * Computes the even-aligned rectangle a picture occupies in its target. A host rectangle is taken
 * as it is and a missing one is fitted by aspect ratio; both pass the same final check, so a fit
 * that shrinks to zero is refused too.
 */
#include "sigweave/render/placement.h"

#include <algorithm>
#include <cmath>

namespace SIGWEAVE {
namespace {

// Twice the nearest integer to half of x, halves away from zero, clamped to limit.
uint32_t EvenFit(double x, uint32_t limit) {
    const double rounded = 2.0 * std::round(x * 0.5);
    if (!(rounded < static_cast<double>(limit))) {
        return limit;
    }
    return rounded <= 0.0 ? 0u : static_cast<uint32_t>(rounded);
}

} // namespace

std::optional<DvPlacement> DvPlacePicture(uint32_t bw, uint32_t bh, uint32_t W, uint32_t H,
                                          const DvVideoRect* hostRect) {
    if (bw == 0 || bh == 0) {
        return std::nullopt;
    }
    DvVideoRect r{};
    if (hostRect != nullptr) {
        r = *hostRect;
    } else {
        uint32_t w = W;
        uint32_t h = H;
        // The products are 64-bit so that large sizes cannot wrap.
        if (static_cast<uint64_t>(bw) * H >= static_cast<uint64_t>(bh) * W) {
            h = EvenFit(static_cast<double>(W) * bh / bw, H);
        } else {
            w = EvenFit(static_cast<double>(H) * bw / bh, W);
        }
        // Dividing by 4 and doubling rounds the half margin down to an even number: 1920x800 in
        // 1920x1080 gives h = 800, top = 2 * (280 / 4) = 140 and bottom = 940.
        r.left = 2 * ((W - w) / 4);
        r.top = 2 * ((H - h) / 4);
        r.right = r.left + w;
        r.bottom = r.top + h;
    }
    const bool even = ((r.left | r.top | r.right | r.bottom) & 1u) == 0;
    if (!(r.left < r.right && r.top < r.bottom && r.right <= W && r.bottom <= H && even)) {
        return std::nullopt;
    }
    DvPlacement placement;
    placement.rect = r;
    placement.scaled = (r.right - r.left) != bw || (r.bottom - r.top) != bh;
    return placement;
}

} // namespace SIGWEAVE
