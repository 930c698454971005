/*
 * Hands out shader bytecode by id and keeps each result in one process-wide cache.
 * DvShaderBytecode takes the cache lock and, on the first request for an id, calls Produce, which
 * looks up the embedded file by shader name plus extension. That file is either copied as finished
 * bytecode or passed to D3DCompile, with CDvEmbeddedInclude answering its includes from the same
 * embedded table. The outcome lands in the id's ShaderSlot, and later calls read it from there.
 * LoadCompiler and Produce change the cache without locking, so they must run with the lock held.
 */
#include "sigweave/gpu/d3d11/shader_set.h"

#include "sigweave/log/log.h"

#include <d3dcompiler.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace SIGWEAVE {

// Written at build time (embed_shaders.cmake): the HLSL sources and headers, or the bytecode.
extern const DvEmbeddedFile kDvEmbeddedShaderFiles[];
extern const uint32_t kDvEmbeddedShaderFileCount;
extern const bool kDvEmbeddedShadersAreBytecode;

namespace {

// Rows must stand in the order of DvShaderId, because the id is used directly as the index:
// ReshapeCS has the value 2 and so must be the third row. The name also forms the key of the
// embedded file.
constexpr std::array<DvShaderInfo, kDvShaderCount> kShaders = {{
    {DvShaderId::UnpackP010CS, "UnpackP010CS", "cs_5_0", DvShaderStage::Compute},
    {DvShaderId::ScaleCS, "ScaleCS", "cs_5_0", DvShaderStage::Compute},
    {DvShaderId::ReshapeCS, "ReshapeCS", "cs_5_0", DvShaderStage::Compute},
    {DvShaderId::PackCS, "PackCS", "cs_5_0", DvShaderStage::Compute},
    {DvShaderId::FullscreenVS, "FullscreenVS", "vs_5_0", DvShaderStage::Vertex},
    {DvShaderId::CopyPS, "CopyPS", "ps_5_0", DvShaderStage::Pixel},
    {DvShaderId::GuiOverlayPS, "GuiOverlayPS", "ps_5_0", DvShaderStage::Pixel},
    {DvShaderId::ElUpsampleCS, "ElUpsampleCS", "cs_5_0", DvShaderStage::Compute},
    {DvShaderId::ComposeLumaCS, "ComposeLumaCS", "cs_5_0", DvShaderStage::Compute},
    {DvShaderId::ComposeChromaCS, "ComposeChromaCS", "cs_5_0", DvShaderStage::Compute},
}};

// The entry point every shader source declares.
constexpr const char* kEntryPoint = "main";

using D3DCompileFn = HRESULT(WINAPI*)(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR,
                                      LPCSTR, UINT, UINT, ID3DBlob**, ID3DBlob**);

const DvEmbeddedFile* FindEmbedded(std::string_view name) {
    // Includes may name a header relative to the including file ("./x.hlsli", "../shaders/x.hlsli"):
    // the embedded set is flat, so the file name decides.
    const size_t slash = name.find_last_of("/\\");
    // "../shaders/x.hlsli" has its last slash at index 10, so the lookup key becomes "x.hlsli".
    // The comparison below is exact, including case, and the first match wins, so file names must
    // be unique across folders.
    if (slash != std::string_view::npos) {
        name = name.substr(slash + 1);
    }
    for (uint32_t i = 0; i < kDvEmbeddedShaderFileCount; ++i) {
        if (kDvEmbeddedShaderFiles[i].name == name) {
            return &kDvEmbeddedShaderFiles[i];
        }
    }
    return nullptr;
}

// Serves #include from the embedded headers; nothing is read from disk. ID3DInclude is a plain interface
// without a virtual destructor; this object lives on the stack of the compile call only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CDvEmbeddedInclude final : public ID3DInclude {
public:
    HRESULT STDMETHODCALLTYPE Open(D3D_INCLUDE_TYPE, LPCSTR fileName, LPCVOID, LPCVOID* data,
                                   UINT* bytes) override {
        const DvEmbeddedFile* file = fileName ? FindEmbedded(fileName) : nullptr;
        if (!file) {
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        *data = file->bytes.data();
        *bytes = static_cast<UINT>(file->bytes.size());
        return S_OK;
    }
    // Nothing to free: Open lends a pointer straight into the embedded data.
    HRESULT STDMETHODCALLTYPE Close(LPCVOID) override { return S_OK; }
};
#pragma GCC diagnostic pop

// Result of one shader. Once done is set, hr and bytecode are final, which is what lets callers
// keep a view into the vector.
struct ShaderSlot {
    bool done = false;
    HRESULT hr = E_FAIL;
    std::vector<uint8_t> bytecode;
};

struct ShaderCache {
    std::mutex lock;
    bool originLogged = false;
    bool compilerTried = false;
    HRESULT compilerHr = E_FAIL;
    HMODULE compilerModule = nullptr; // kept loaded until the process ends
    D3DCompileFn compile = nullptr;
    std::array<ShaderSlot, kDvShaderCount> slots;
};

// Allocated on first use and never deleted, so no destructor at process exit can pull the bytecode
// away from views still held.
ShaderCache& Cache() {
    static ShaderCache* cache = new ShaderCache(); // lives until the process ends
    return *cache;
}

HRESULT LoadCompiler(ShaderCache& cache, DvLog& log) {
    // A failed attempt is remembered too: later shaders get the same HRESULT without another load
    // or another log line.
    if (cache.compilerTried) {
        return cache.compilerHr;
    }
    cache.compilerTried = true;
    // Only the system folder's copy: the player's folder, the current folder and PATH are never searched,
    // so a planted d3dcompiler_47.dll next to the player cannot run code in it.
    cache.compilerModule = LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!cache.compilerModule) {
        // Read before logging, since other calls may overwrite the thread's last error.
        cache.compilerHr = HRESULT_FROM_WIN32(GetLastError());
        log.Format(
            "Dolby Vision tunnel: d3dcompiler_47.dll could not be loaded (0x%08lx); the shaders cannot "
            "be compiled.",
            static_cast<unsigned long>(cache.compilerHr));
        return cache.compilerHr;
    }
    cache.compile = reinterpret_cast<D3DCompileFn>(
        reinterpret_cast<void*>(GetProcAddress(cache.compilerModule, "D3DCompile")));
    if (!cache.compile) {
        cache.compilerHr = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        log.Format(
            "Dolby Vision tunnel: d3dcompiler_47.dll has no D3DCompile; the shaders cannot be compiled.");
        return cache.compilerHr;
    }
    cache.compilerHr = S_OK;
    return S_OK;
}

// The compiler's first message line, for the log.
std::string FirstLine(ID3DBlob* errors) {
    if (!errors || errors->GetBufferSize() == 0) {
        return "no message";
    }
    // The blob is copied by its size, not as a C string, so a terminating NUL can end up in the
    // text. It survives when the message has no line break, hence the trimming below.
    std::string text(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        text.resize(end);
    }
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    if (text.size() > 300) {
        text.resize(300);
    }
    return text;
}

// Fills the slot for one shader: on success hr is S_OK or another success code and bytecode holds
// the code, on failure hr says why. Each failure is logged here or in LoadCompiler.
void Produce(ShaderCache& cache, const DvShaderInfo& info, ShaderSlot& slot, DvLog& log) {
    const std::string file = std::string(info.name) + (kDvEmbeddedShadersAreBytecode ? ".cso" : ".hlsl");
    const DvEmbeddedFile* embedded = FindEmbedded(file);
    // An empty embedded file counts as a missing one, so neither the compiler nor the caller is
    // handed zero bytes.
    if (!embedded || embedded->bytes.empty()) {
        slot.hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        log.Format("Dolby Vision tunnel: the library carries no %s; the shader %s cannot be created.",
                   file.c_str(), std::string(info.name).c_str());
        return;
    }
    if (kDvEmbeddedShadersAreBytecode) {
        slot.bytecode.assign(embedded->bytes.begin(), embedded->bytes.end());
        slot.hr = S_OK;
        return;
    }
    slot.hr = LoadCompiler(cache, log);
    if (FAILED(slot.hr)) {
        return;
    }
    CDvEmbeddedInclude include;
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    // IEEE strictness keeps the float arithmetic as written, so the GPU matches the CPU model.
    const UINT flags = D3DCOMPILE_IEEE_STRICTNESS | D3DCOMPILE_OPTIMIZATION_LEVEL3;
    const std::string profile(info.profile);
    // The file name only labels the source in the compiler's messages; the text itself comes from
    // memory. Passing the include object routes each #include to the embedded headers.
    slot.hr = cache.compile(embedded->bytes.data(), embedded->bytes.size(), file.c_str(), nullptr, &include,
                            kEntryPoint, profile.c_str(), flags, 0, &code, &errors);
    if (SUCCEEDED(slot.hr) && code) {
        const auto* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
        slot.bytecode.assign(bytes, bytes + code->GetBufferSize());
    } else {
        // A success code without a code blob is turned into a failure, because DvShaderBytecode
        // decides by hr alone whether to hand out the bytecode.
        if (SUCCEEDED(slot.hr)) {
            slot.hr = E_FAIL;
        }
        log.Format("Dolby Vision tunnel: D3DCompile failed for %s (0x%08lx): %s",
                   std::string(info.name).c_str(), static_cast<unsigned long>(slot.hr),
                   FirstLine(errors).c_str());
    }
    if (code) {
        code->Release();
    }
    // The compiler can return messages with a success as well (warnings), so this blob is released
    // on both outcomes.
    if (errors) {
        errors->Release();
    }
}

} // namespace

// The id must be one of the enumerators below kDvShaderCount; it indexes the table without a
// check.
const DvShaderInfo& DvShaderInfoOf(DvShaderId id) {
    return kShaders[static_cast<uint32_t>(id)];
}

DvShaderOrigin DvShaderBytecodeOrigin() {
    return kDvEmbeddedShadersAreBytecode ? DvShaderOrigin::AheadOfTime : DvShaderOrigin::RunTimeCompile;
}

HRESULT DvShaderBytecode(DvShaderId id, std::span<const uint8_t>& bytecode, DvLog& log) {
    // Cleared first, so the caller sees an empty view on every failing return and never a leftover
    // from an earlier call.
    bytecode = {};
    const auto index = static_cast<uint32_t>(id);
    if (index >= kDvShaderCount) {
        return E_INVALIDARG;
    }
    ShaderCache& cache = Cache();
    // Held through the compile: a second thread asking for the same shader waits and then finds
    // the finished slot, and D3DCompile is loaded only once.
    std::lock_guard guard(cache.lock);
    if (!cache.originLogged) {
        cache.originLogged = true;
        if (kDvEmbeddedShadersAreBytecode) {
            log.Format(
                "Dolby Vision tunnel: D3D11 shaders: bytecode compiled ahead of time with fxc, embedded.");
        } else {
            log.Format("Dolby Vision tunnel: D3D11 shaders: compiled at run time from the embedded HLSL with "
                       "D3DCompile (d3dcompiler_47.dll).");
        }
    }
    ShaderSlot& slot = cache.slots[index];
    // Marked before producing, so a failure is final as well and is neither retried nor logged
    // again.
    if (!slot.done) {
        slot.done = true;
        Produce(cache, kShaders[index], slot, log);
    }
    if (SUCCEEDED(slot.hr)) {
        // The view points into the slot's own vector. It stays valid after the lock is released
        // because the slot never moves and is not written again.
        bytecode = slot.bytecode;
    }
    return slot.hr;
}

} // namespace SIGWEAVE
