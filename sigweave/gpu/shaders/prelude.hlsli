// The common subset of HLSL and C++ that the shader arithmetic is written in.
//
// Every *.hlsli beside this file is compiled twice: by the shader compiler as HLSL (the *.hlsl entry files
// include it) and by the CPU model as C++ (gpu/model/ includes it inside one struct per shader, so that the
// cbuffer fields and resources the shader names become members of that struct). This prelude gives C++
// the HLSL vocabulary those files use: scalar and vector types, countbits, min/max/clamp, floor, round
// (ties to even, as HLSL's round compiles), saturate, pow, and `precise`, which forbids fused
// multiply-adds so that the GPU and the CPU round every float and double operation the same way. Both
// languages get Parity (bit 0 of a word's set-bit count): C++ counts the bits, HLSL folds the word, so
// the CPU model judges the fold.
//
// Rules for the shared files: integer arithmetic on int/uint only, explicit casts between int, uint, float
// and double, no swizzles beyond single components, vector components read as .x/.y/.z/.w or [i], no
// arrays of resources, textures indexed with uint2/uint3 values that are always inside the texture, and
// every float or double expression whose rounding matters declared `precise`.
#ifndef SIGWEAVE_GPU_SHADERS_PRELUDE_HLSLI
#define SIGWEAVE_GPU_SHADERS_PRELUDE_HLSLI

#ifdef __cplusplus

#include <cmath>
#include <cstdint>

namespace SIGWEAVE::HLSL {

using uint = std::uint32_t;

template <typename T>
struct Vec2 {
    T x, y;
    constexpr Vec2() : x(), y() {}
    constexpr Vec2(T ax, T ay) : x(ax), y(ay) {}
    constexpr T& operator[](uint i) { return i == 0 ? x : y; }
    constexpr const T& operator[](uint i) const { return i == 0 ? x : y; }
};

template <typename T>
struct Vec3 {
    T x, y, z;
    constexpr Vec3() : x(), y(), z() {}
    constexpr Vec3(T ax, T ay, T az) : x(ax), y(ay), z(az) {}
    constexpr T& operator[](uint i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr const T& operator[](uint i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

template <typename T>
struct Vec4 {
    T x, y, z, w;
    constexpr Vec4() : x(), y(), z(), w() {}
    constexpr Vec4(T ax, T ay, T az, T aw) : x(ax), y(ay), z(az), w(aw) {}
    constexpr T& operator[](uint i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    constexpr const T& operator[](uint i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
};

using uint2 = Vec2<uint>;
using uint3 = Vec3<uint>;
using uint4 = Vec4<uint>;
using int2 = Vec2<int>;
using float2 = Vec2<float>;
using float3 = Vec3<float>;
using float4 = Vec4<float>;
using double2 = Vec2<double>;

static_assert(sizeof(uint4) == 16 && sizeof(float4) == 16 && sizeof(double2) == 16);

inline uint countbits(uint v) { return static_cast<uint>(__builtin_popcount(v)); }
inline uint Parity(uint v) { return countbits(v) & 1u; }

inline int min(int a, int b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
inline uint min(uint a, uint b) { return a < b ? a : b; }
inline uint max(uint a, uint b) { return a > b ? a : b; }
inline float min(float a, float b) { return a < b ? a : b; }
inline float max(float a, float b) { return a > b ? a : b; }
inline int clamp(int v, int lo, int hi) { return min(max(v, lo), hi); }
inline uint clamp(uint v, uint lo, uint hi) { return min(max(v, lo), hi); }
inline float clamp(float v, float lo, float hi) { return min(max(v, lo), hi); }
inline float saturate(float v) { return clamp(v, 0.0f, 1.0f); }
inline float floor(float v) { return std::floor(v); }
inline double floor(double v) { return std::floor(v); }
inline float abs(float v) { return std::fabs(v); }
inline float round(float v) { return std::nearbyint(v); } // default rounding mode: ties to even
inline float pow(float a, float b) { return std::pow(a, b); }

} // namespace SIGWEAVE::HLSL

// C++ has no `precise`: the model defines it empty around the shader bodies it includes (IEEE float and
// double arithmetic without contraction is what it gets anyway; the model builds with -ffp-contract=off).
#define SWV_OUT(T) T&
#define SWV_INOUT(T) T&

#else // HLSL

#define SWV_OUT(T) out T
#define SWV_INOUT(T) inout T

// Bit 0 of the number of set bits of v (countbits(v) & 1), folded by halves: not every HLSL compiler
// offers countbits.
uint Parity(uint v)
{
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1u;
}

#endif

#endif // SIGWEAVE_GPU_SHADERS_PRELUDE_HLSLI
