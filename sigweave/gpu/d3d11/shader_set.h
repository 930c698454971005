// The ten shaders of the picture path and where their bytecode comes from.
//
// The bytecode is either compiled ahead of time (fxc found when the build was configured) and embedded,
// or compiled here once per process from the embedded HLSL with D3DCompile of d3dcompiler_47.dll, which
// is loaded at run time. Either way the result is cached for the life of the process, failures included,
// and the way the shaders came is logged once.
#pragma once

#include "sigweave/log/log.h"

#include <windows.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace SIGWEAVE {

enum class DvShaderId : uint32_t {
    UnpackP010CS,
    ScaleCS,
    ReshapeCS,
    PackCS,
    FullscreenVS,
    CopyPS,
    GuiOverlayPS,
    ElUpsampleCS,
    ComposeLumaCS,
    ComposeChromaCS,
};
inline constexpr uint32_t kDvShaderCount = 10;

enum class DvShaderStage : uint32_t { Compute, Vertex, Pixel };

struct DvShaderInfo {
    DvShaderId id;
    std::string_view name;    // also the source file's stem: <name>.hlsl
    std::string_view profile; // Shader Model 5.0
    DvShaderStage stage;
};

const DvShaderInfo& DvShaderInfoOf(DvShaderId id);

// How the process obtains its bytecode.
enum class DvShaderOrigin : uint32_t { AheadOfTime, RunTimeCompile };
DvShaderOrigin DvShaderBytecodeOrigin();

// One embedded file (an HLSL source or header, or compiled bytecode).
struct DvEmbeddedFile {
    std::string_view name;
    std::span<const uint8_t> bytes;
};

// The bytecode of one shader. Returns S_OK and a view that lives until the process ends, or the failing
// HRESULT (the compiler's, or the loader's when d3dcompiler_47.dll or D3DCompile is missing). The cache
// and its once-per-process lines belong to the process: each line goes to the log of the call that
// produces it.
HRESULT DvShaderBytecode(DvShaderId id, std::span<const uint8_t>& bytecode, DvLog& log);

} // namespace SIGWEAVE
