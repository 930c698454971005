// ComputeGuiConversion: the matrices that take the player's GUI colours into the signal's codes.
#include "sigweave/gpu/gpu.h"

#include "sigweave/metadata/dm_metadata.h"

#include <array>
#include <cmath>

namespace SIGWEAVE {
namespace {

using Mat3 = std::array<double, 9>;

// Row-major product a·b. Applied to a column vector, b acts first and a second, which fixes the
// argument order in the chain below.
Mat3 Multiply(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) {
                s += a[i * 3 + k] * b[k * 3 + j];
            }
            r[i * 3 + j] = s;
        }
    }
    return r;
}

double Determinant(const Mat3& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The inverse through the adjugate; false when the determinant is zero or not finite.
bool Invert(const Mat3& m, Mat3& out) {
    // Only an exactly zero or non-finite determinant is refused. A tiny one passes, and if the
    // division then overflows, AllFinite catches it in ComputeGuiConversion.
    const double det = Determinant(m);
    if (!std::isfinite(det) || det == 0.0) {
        return false;
    }
    out = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
           (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
           (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
           (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
           (m[0] * m[4] - m[1] * m[3]) / det};
    return true;
}

bool AllFinite(const Mat3& m) {
    for (double v : m) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// BT.2020 RGB to LMS, in units of 1/16384.
constexpr Mat3 kBt2020ToLms = {7222.0 / 16384,  8771.0 / 16384, 390.0 / 16384, 2654.0 / 16384,
                               12430.0 / 16384, 1300.0 / 16384, 0.0,           422.0 / 16384,
                               15962.0 / 16384};

} // namespace

// Builds both matrices by working backwards from the metadata, which describes the way from codes
// to RGB: toCodes is the inverse of its YCC-to-RGB matrix, and toSource takes linear BT.709 into
// the signal's linear RGB.
DvGuiConversion ComputeGuiConversion(const DvSignalColour& colour, const double (&primaries709To2020)[9]) {
    DvGuiConversion result{};
    Mat3 m{};
    for (int i = 0; i < 9; ++i) {
        // Fixed point with 13 fraction bits: 8192 becomes 1.0 and -4096 becomes -0.5.
        m[i] = std::ldexp(static_cast<double>(colour.ycc_to_rgb[static_cast<std::size_t>(i)]), -13);
    }
    Mat3 toCodes{};
    if (!Invert(m, toCodes)) {
        return result;
    }
    Mat3 p{};
    for (int i = 0; i < 9; ++i) {
        p[i] = primaries709To2020[i];
    }
    Mat3 toSource{};
    // Selector 0 needs the primaries matrix alone; rgb_to_lms is not read.
    if (colour.signal_color_space == 0) {
        toSource = p;
    } else if (colour.signal_color_space == 2) {
        Mat3 lms{};
        for (int i = 0; i < 9; ++i) {
            // This matrix has 14 fraction bits, so here 16384 is 1.0.
            lms[i] = std::ldexp(static_cast<double>(colour.rgb_to_lms[static_cast<std::size_t>(i)]), -14);
        }
        Mat3 lmsInverse{};
        if (!Invert(lms, lmsInverse)) {
            return result;
        }
        // Read from right to left: BT.709 to BT.2020, BT.2020 to LMS, then LMS back to the
        // signal's RGB through the inverse of its own matrix.
        toSource = Multiply(lmsInverse, Multiply(kBt2020ToLms, p));
    } else {
        return result;
    }
    // Also covers the caller's primaries, which reach toSource without an earlier check.
    if (!AllFinite(toSource) || !AllFinite(toCodes)) {
        return result;
    }
    for (int i = 0; i < 9; ++i) {
        result.toSource[i] = static_cast<float>(toSource[i]);
        result.toCodes[i] = static_cast<float>(toCodes[i]);
    }
    for (int i = 0; i < 3; ++i) {
        // Offsets carry 28 fraction bits: 134217728 (2^27) becomes 0.5, a normalised code offset.
        result.offset[i] = static_cast<float>(
            std::ldexp(static_cast<double>(colour.ycc_to_rgb_offset[static_cast<std::size_t>(i)]), -28));
    }
    // Set last, so each early return above leaves valid false with zero matrices and offsets.
    result.valid = true;
    return result;
}

} // namespace SIGWEAVE
