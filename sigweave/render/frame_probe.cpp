/*
 * Reads finished pictures back from the GPU for two debugging aids, a raw dump of one chosen frame
 * and a log line of sampled statistics. Both decide from the frame number first, then go through
 * one scoped object that makes, maps and finally releases a staging copy, so an unselected frame
 * costs no GPU copy. Environment variables choose the dumped frame and the destination folder. The
 * sampling works on plain mapped memory and needs no GPU.
 */
#include "sigweave/render/frame_probe.h"

#include "sigweave/log/log.h"

#include <cstring>
#include <vector>

namespace SIGWEAVE {
namespace {

// Widens one char at a time, which is right for ASCII names and is no general text conversion.
std::wstring Wide(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

// The variables are read on every packed frame: their wide names are made once, so that reading an unset
// variable costs no allocation.
const std::wstring& WideName(std::string_view variable) {
    static const std::wstring dumpFrame = Wide(kDvDumpFrameVariable);
    static const std::wstring dumpGui = Wide(kDvDumpGuiVariable);
    static const std::wstring debugFrame = Wide(kDvDebugFrameVariable);
    if (variable == kDvDumpFrameVariable) {
        return dumpFrame;
    }
    if (variable == kDvDumpGuiVariable) {
        return dumpGui;
    }
    if (variable == kDvDebugFrameVariable) {
        return debugFrame;
    }
    // A name outside the three above shares one buffer per thread, so the returned reference holds
    // only until the next such call on that thread.
    thread_local std::wstring other;
    other = Wide(variable);
    return other;
}

// Puts the first byte in memory into the low 8 bits: bytes 80 00 00 FF read as 0xFF000080. The
// offset is computed in 64 bits.
uint32_t Pixel(const uint8_t* pixels, uint64_t rowPitch, uint32_t x, uint32_t y) {
    const uint8_t* p = pixels + rowPitch * y + 4ull * x;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Maps a staging copy of the texture for reading and releases it again on destruction.
class CDvReadBack {
public:
    // A step that fails leaves m_ok false, so callers must test Ok() before they use the
    // description or the mapped data.
    CDvReadBack(IDvGpuResources& resources, DvGpuTexture texture) : m_resources(resources) {
        if (!resources.Describe(texture, m_desc)) {
            return;
        }
        m_staging = resources.CreateStagingCopy(texture);
        if (m_staging && resources.MapForRead(m_staging, m_mapped) && m_mapped.data != nullptr) {
            m_ok = true;
        }
    }
    // Unmaps before releasing, and releases a staging copy that was created but could not be
    // mapped.
    ~CDvReadBack() {
        if (m_ok) {
            m_resources.Unmap(m_staging);
        }
        if (m_staging) {
            m_resources.ReleaseTexture(m_staging);
        }
    }
    // A copy would unmap and release the same staging texture a second time.
    CDvReadBack(const CDvReadBack&) = delete;
    CDvReadBack& operator=(const CDvReadBack&) = delete;

    bool Ok() const { return m_ok; }
    const DvResourceDesc& Desc() const { return m_desc; }
    const DvMappedTexture& Mapped() const { return m_mapped; }

private:
    IDvGpuResources& m_resources;
    DvResourceDesc m_desc;
    DvGpuTexture m_staging{};
    DvMappedTexture m_mapped;
    bool m_ok = false;
};

// Lowest byte first whatever the CPU's byte order: 3840 (0x0F00) becomes 00 0F 00 00.
void PutLe32(std::vector<std::byte>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    }
}

} // namespace

bool DvDebugFramesRequested(IDvEnvironment& environment) {
    const std::optional<std::wstring> value = environment.GetVariable(WideName(kDvDebugFrameVariable));
    // The first character decides, so "1" and "10" both switch the statistics on while "01" does
    // not.
    return value && !value->empty() && value->size() <= 7 && (*value)[0] == L'1';
}

bool DvDumpFrameRequested(IDvEnvironment& environment, std::string_view variable, uint64_t frameNumber) {
    const std::optional<std::wstring> value = environment.GetVariable(WideName(variable));
    // A 64-bit number has at most 20 digits, so longer accepted texts are ones with leading zeros;
    // "0042" names frame 42.
    if (!value || value->empty() || value->size() > 31) {
        return false;
    }
    uint64_t number = 0;
    for (wchar_t c : *value) {
        if (c < L'0' || c > L'9') {
            return false;
        }
        const auto digit = static_cast<uint64_t>(c - L'0');
        // Tests before multiplying, so the number cannot wrap round to a small frame number. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes,
        // while 6 is refused.
        if (number > (UINT64_MAX - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    return number == frameNumber;
}

std::wstring DvTempFolder(IDvEnvironment& environment) {
    // The order of the list is the priority: the first variable that is set and not empty wins.
    for (const wchar_t* name : kDvTempFolderVariables) {
        std::optional<std::wstring> value = environment.GetVariable(name);
        if (value && !value->empty()) {
            if (value->back() != L'\\') {
                value->push_back(L'\\');
            }
            return *value;
        }
    }
    return L"C:\\Windows\\";
}

void DvDumpFrame(DvSystem& system, IDvGpuResources& resources, DvGpuTexture texture,
                 std::string_view variable, std::wstring_view fileName, uint64_t frameNumber) {
    // The cheap checks come before the read-back, which has to copy the whole texture.
    if (system.environment == nullptr || system.files == nullptr || !texture ||
        !DvDumpFrameRequested(*system.environment, variable, frameNumber)) {
        return;
    }
    CDvReadBack readBack(resources, texture);
    if (!readBack.Ok()) {
        return;
    }
    const DvResourceDesc& desc = readBack.Desc();
    std::vector<std::byte> bytes;
    // Reserves the exact file size once: 3840 x 2160 gives 12 + 33177600 bytes.
    bytes.reserve(12 + 4ull * desc.width * desc.height);
    PutLe32(bytes, desc.width);
    PutLe32(bytes, desc.height);
    PutLe32(bytes, desc.dxgiFormat);
    for (uint32_t y = 0; y < desc.height; ++y) {
        const auto* row =
            reinterpret_cast<const std::byte*>(readBack.Mapped().data + readBack.Mapped().rowPitch * y);
        // Takes the pixels of the row without the padding up to rowPitch, so rows lie back to back
        // in the file.
        bytes.insert(bytes.end(), row, row + 4ull * desc.width);
    }
    std::wstring path = DvTempFolder(*system.environment);
    path += fileName;
    if (system.files->WriteThrough(path, bytes) == kDvErrorSuccess && system.log != nullptr) {
        // A string_view need not end in a null, which %s requires.
        const std::string name(variable);
        system.log->Format("Dolby Vision tunnel: frame %llu written for %s.",
                           static_cast<unsigned long long>(frameNumber), name.c_str());
    }
}

DvPictureProbe DvProbePicture(const uint8_t* pixels, uint64_t rowPitch, uint32_t width, uint32_t height) {
    DvPictureProbe probe;
    probe.width = width;
    probe.height = height;
    if (width != 0 && height != 0) {
        probe.top0 = Pixel(pixels, rowPitch, 0, 0);
        probe.center = Pixel(pixels, rowPitch, width / 2, height / 2);
    }
    // A picture one pixel wide has no second pixel, so top1 stays 0.
    if (height != 0 && width >= 2) {
        probe.top1 = Pixel(pixels, rowPitch, 1, 0);
    }
    // A step of 0 would never end the loops, hence the minimum of 1. 3840 x 2160 gives steps 120
    // and 135, so 32 x 16 samples; a height of 100 gives step 6 and 17 rows, as the division
    // rounds down.
    const uint32_t rowStep = height / 16 != 0 ? height / 16 : 1;
    const uint32_t columnStep = width / 32 != 0 ? width / 32 : 1;
    uint32_t hash = 0x811C9DC5u;
    for (uint32_t y = 0; y < height; y += rowStep) {
        for (uint32_t x = 0; x < width; x += columnStep) {
            const uint32_t value = Pixel(pixels, rowPitch, x, y);
            // The top byte is left out of the black test but goes into the hash, so a change in
            // that byte alone alters the hash and not nonBlack.
            const uint32_t rgb = value & 0xFFFFFFu;
            if (rgb != 0x000000u && rgb != 0x000080u && rgb != 0x800000u) {
                ++probe.nonBlack;
            }
            // Mixes in a whole 32-bit pixel per step instead of single bytes, so a byte-wise
            // FNV-1a over the same data gives another value.
            hash = (hash ^ value) * 16777619u;
        }
    }
    probe.hash = hash;
    return probe;
}

void DvLogFrameStatistics(DvLog& log, IDvGpuResources& resources, DvGpuTexture texture, const char* label,
                          uint64_t frameNumber, double milliseconds) {
    if (!DvDebugFrameSelected(frameNumber) || !texture) {
        return;
    }
    CDvReadBack readBack(resources, texture);
    if (!readBack.Ok()) {
        return;
    }
    const DvResourceDesc& desc = readBack.Desc();
    const DvPictureProbe probe =
        DvProbePicture(readBack.Mapped().data, readBack.Mapped().rowPitch, desc.width, desc.height);
    log.Format("DV debug frame [%s] #%llu: %ux%u fmt=%d top0=0x%08x top1=0x%08x center=0x%08x nonBlack=%u "
               "hash=0x%08x time=%.2fms.",
               label, static_cast<unsigned long long>(frameNumber), probe.width, probe.height,
               static_cast<int>(desc.dxgiFormat), probe.top0, probe.top1, probe.center, probe.nonBlack,
               probe.hash, milliseconds);
}

} // namespace SIGWEAVE
