// A small Vulkan harness that runs the project's HLSL (compiled to SPIR-V by glslc) on a Vulkan device,
// preferably Mesa's lavapipe: compute dispatches and one full-screen draw, with images in and out.
//
// Bindings follow the HLSL registers (glslc -fhlsl-iomap): b0 -> 0, tN -> 10 + N, uN -> 20 + N.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SIGWEAVE::TEST {

inline constexpr uint32_t kUboBinding = 0;
inline constexpr uint32_t kSrvBinding = 10;
inline constexpr uint32_t kUavBinding = 20;

// One image or buffer the shader sees. Images are 2D, one mip, one layer; bytes are tightly packed rows.
struct VkResource {
    enum class Kind { Uniform, SampledImage, SampledImageArray, TexelBuffer, StorageImage };
    Kind kind = Kind::Uniform;
    uint32_t binding = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    uint32_t width = 0; // images: size; buffers: ignored
    uint32_t height = 0;
    std::vector<uint8_t> bytes; // initial contents; after a run, storage images hold the results
};

class CVkHarness {
public:
    // The first device with shaderFloat64 (lavapipe is one); null with a reason when there is none.
    static std::unique_ptr<CVkHarness> Create(std::string& whyNot);
    ~CVkHarness();
    CVkHarness(const CVkHarness&) = delete;
    CVkHarness& operator=(const CVkHarness&) = delete;

    std::string DeviceName() const { return m_deviceName; }

    // Runs the compute shader in spirvFile over groupsX × groupsY groups; storage images are read back.
    void Dispatch(const std::string& spirvFile, std::vector<VkResource>& resources, uint32_t groupsX,
                  uint32_t groupsY);
    // Draws the full-screen triangle (vertex shader + fragment shader) into a new target of the format and
    // size given, and returns its bytes.
    std::vector<uint8_t> Draw(const std::string& vertexSpirv, const std::string& fragmentSpirv,
                              std::vector<VkResource>& resources, VkFormat targetFormat, uint32_t width,
                              uint32_t height);

private:
    CVkHarness() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_deviceName;
};

} // namespace SIGWEAVE::TEST
