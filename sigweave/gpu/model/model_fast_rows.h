// Row kernels of the model (private): the common cases of the hot shaders as plain loops over a row, with
// every per-row and per-dispatch constant computed once and no bounds test per sample.
//
// A kernel is planned once per dispatch from the bound shader; Usable() false leaves the whole dispatch to
// the shader's own threads. Row(shader, row) stores, exactly as threads (0, row) ... (n - 1, row) of the
// shader would, and returns n; the dispatcher then runs the shader for the threads from n on. A row whose
// reads or writes would leave a resource, or that needs a rare branch (metadata pixels, clamped unbound
// views), returns 0 and runs entirely through the shader. The arithmetic mirrors the shader bodies in
// gpu/shaders/; the model tests compare both paths byte for byte on random inputs.
#pragma once

#include "sigweave/gpu/model/model_shaders.h"

namespace SIGWEAVE::HLSL {

class CDvUnpackRows {
public:
    CDvUnpackRows(const UnpackP010Shader& s, DvModelIsa isa);
    bool Usable() const { return m_usable; }
    uint Row(UnpackP010Shader& s, uint row) const;
    uint RowImpl(UnpackP010Shader& s, uint row) const; // Row in the instruction set of the caller

private:
    bool m_usable = false;
    bool m_avx2 = false;
};

class CDvReshapeRows {
public:
    CDvReshapeRows(const ReshapeShader& s, DvModelIsa isa);
    bool Usable() const { return m_usable; }
    uint Row(ReshapeShader& s, uint row) const;
    uint RowImpl(ReshapeShader& s, uint row) const; // Row in the instruction set of the caller

private:
    bool m_usable = false;
    bool m_avx2 = false;
};

class CDvElUpsampleRows {
public:
    CDvElUpsampleRows(const ElUpsampleShader& s, DvModelIsa isa);
    bool Usable() const { return m_usable; }
    uint Row(ElUpsampleShader& s, uint row) const;
    uint RowImpl(ElUpsampleShader& s, uint row) const; // Row in the instruction set of the caller

private:
    bool m_usable = false;
    bool m_avx2 = false;
};

class CDvComposeLumaRows {
public:
    CDvComposeLumaRows(const ComposeLumaShader& s, DvModelIsa isa);
    bool Usable() const { return m_usable; }
    uint Row(ComposeLumaShader& s, uint row) const;
    uint RowImpl(ComposeLumaShader& s, uint row) const; // Row in the instruction set of the caller

private:
    bool m_usable = false;
    bool m_avx2 = false;
};

class CDvComposeChromaRows {
public:
    CDvComposeChromaRows(const ComposeChromaShader& s, DvModelIsa isa);
    bool Usable() const { return m_usable; }
    uint Row(ComposeChromaShader& s, uint row) const;
    uint RowImpl(ComposeChromaShader& s, uint row) const; // Row in the instruction set of the caller

private:
    bool m_usable = false;
    bool m_avx2 = false;
    uint m_orderCb = 0; // effective MMR orders (0: the BL table)
    uint m_orderCr = 0;
    uint m_maxOrder = 0;
    double m_coef[2][22] = {}; // zero above a group's order
};

class CDvPackRows {
public:
    CDvPackRows(const PackShader& s, DvModelIsa isa);
    bool Usable() const { return m_usable; }
    uint Row(PackShader& s, uint row) const;
    uint RowImpl(PackShader& s, uint row) const; // Row in the instruction set of the caller

private:
    bool m_usable = false;
    bool m_avx2 = false;
};

// The copy pass per target row: each output channel depends on one byte of the packed word only, so the
// shader's float path is tabulated once per byte value; identity tables make the row a byte copy.
class CDvCopyRows {
public:
    CDvCopyRows(const CopyShader& s, bool bgra, DvModelIsa isa);
    // Writes target row `row` (width pixels) for the pixels [0, n) and returns n.
    uint Row(const CopyShader& s, uint row, uint width, uint8_t* out) const;
    uint RowImpl(const CopyShader& s, uint row, uint width, uint8_t* out) const;

private:
    bool m_avx2 = false;
    bool m_bgra = false;
    bool m_identity = false;
    uint8_t m_table[4][256] = {}; // output R, G, B, A per input byte
};

// ---- Pieces of the fused passes (model_shaders.cpp joins passes whose rows depend on rows that the same
// thread has just written, so that a band of rows stays in cache between them).

// UnpackP010CS on one row of a picture that lies inside its texture: out[x] = (in[x] >> 6) << shift for
// x < n (luma), and the pairs' Cb and Cr likewise (chroma).
void UnpackLumaRow(DvModelIsa isa, const uint16_t* in, uint n, uint shift, uint16_t* out);
void UnpackChromaRow(DvModelIsa isa, const uint16_t* pairs, uint n, uint shift, uint16_t* cb, uint16_t* cr);

// UnpackP010CS (shift 2) into planes of the picture's size followed by ReshapeCS, without the planes: the
// reshaped codes read straight from the P010 samples (code = sample >> 6, as unpacking and the shader's
// >> 2 give). The picture must lie inside its texture and the outputs be the canvas' size (W × H, and
// W / 2 × H / 2 for chroma).
class CDvReshapeP010Rows {
public:
    CDvReshapeP010Rows(const DvReshapeParams& p, const uint16_t* luma, uint lumaPitch, const uint16_t* chroma,
                       uint chromaPitch, const int32_t* table, DvModelIsa isa);
    // Canvas row y of the three outputs (chroma too while y < H / 2).
    void Row(uint y, uint16_t* outY, uint16_t* outCb, uint16_t* outCr) const;
    void RowImpl(uint y, uint16_t* outY, uint16_t* outCb, uint16_t* outCr) const;

private:
    DvReshapeParams m_p;
    const uint16_t* m_luma;
    uint m_lumaPitch; // samples per texture row
    const uint16_t* m_chroma;
    uint m_chromaPitch; // pairs per texture row
    const int32_t* m_table;
    bool m_avx2;
};

} // namespace SIGWEAVE::HLSL
