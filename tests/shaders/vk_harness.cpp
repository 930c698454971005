/*
 * Runs single compute or graphics shaders on a Vulkan device and hands the results back as plain
 * bytes. Create builds the long-lived state (instance, device, one queue, command pool), and each
 * Dispatch or Draw then builds a Frame on the stack that owns the objects of that run. A run
 * follows a fixed order: begin the command buffer, bind and upload the resources, create the
 * pipeline, record the work and the copies to mapped buffers, submit, wait, and read the mapped
 * memory. The bytes must be copied out before the Frame goes out of scope, because its destructor
 * frees that memory. Create reports a missing device through a null return, while failures inside
 * a run are thrown.
 */
#include "vk_harness.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace SIGWEAVE::TEST {
namespace {

// Turns any result other than VK_SUCCESS into an exception carrying the call's label and numeric
// code. Within a run the throw unwinds through Frame, whose destructor releases whatever had been
// created up to then.
void Check(VkResult r, const char* what) {
    if (r != VK_SUCCESS) {
        throw std::runtime_error(std::string(what) + " failed (" + std::to_string(static_cast<int>(r)) + ")");
    }
}

// Opens the file positioned at its end, so the first tellg gives the size in bytes. The result is
// a vector of 32-bit words because Vulkan takes SPIR-V as aligned uint32_t data; a file of 20
// bytes gives 5 words.
std::vector<uint32_t> ReadSpirv(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    const std::streamsize size = in.tellg();
    std::vector<uint32_t> words(static_cast<std::size_t>(size) / 4);
    // The stream still stands at the end after measuring, so it must be rewound or the read would
    // return nothing.
    in.seekg(0);
    in.read(reinterpret_cast<char*>(words.data()), size);
    return words;
}

// Gives the bytes per texel that Bind uses to size staging and read-back buffers. An unlisted
// format throws instead of falling back to a guess, since a wrong size would make the image copies
// disagree with the buffer length. A new image format in a test needs a case here first.
uint32_t TexelBytes(VkFormat f) {
    switch (f) {
    case VK_FORMAT_R16_UINT:
        return 2;
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R32_SFLOAT:
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_UNORM:
        return 4;
    default:
        throw std::runtime_error("unexpected format");
    }
}

} // namespace

// State shared by successive runs. Frames hold a plain pointer to it and use its device, queue and
// pool, so it has to outlive them.
struct CVkHarness::Impl {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkCommandPool pool = VK_NULL_HANDLE;
    // Filled once in Create after the physical device is chosen; MemoryType searches this copy, so
    // no allocation can succeed before then.
    VkPhysicalDeviceMemoryProperties memory{};

    // Tears down in reverse order of creation: the pool belongs to the device and the device to
    // the instance. The null checks matter because Create can give up halfway, leaving for example
    // an instance with no device.
    ~Impl() {
        if (device != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(device);
            if (pool != VK_NULL_HANDLE) {
                vkDestroyCommandPool(device, pool, nullptr);
            }
            vkDestroyDevice(device, nullptr);
        }
        if (instance != VK_NULL_HANDLE) {
            vkDestroyInstance(instance, nullptr);
        }
    }

    // Returns the first memory type that the resource allows and that has all the wanted flags.
    // Bit i of bits stands for type i: with bits 0b0110, type 0 is skipped, and type 1 is taken
    // only if its flags include everything in want, otherwise type 2 is tried. A want of 0 accepts
    // the first allowed type.
    uint32_t MemoryType(uint32_t bits, VkMemoryPropertyFlags want) const {
        for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
            if ((bits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & want) == want) {
                return i;
            }
        }
        throw std::runtime_error("no suitable memory type");
    }

    // Everything one run creates, destroyed together.
    struct Frame {
        // Borrowed, not owned. The destructor reads the device and pool through it, so the harness
        // must still be alive when a Frame ends.
        Impl* impl;
        // These lists own their handles. Each helper appends a handle right after creating it,
        // before the next call that may throw, so a failure partway leaves nothing unowned.
        std::vector<VkBuffer> buffers;
        std::vector<VkDeviceMemory> memories;
        std::vector<VkImage> images;
        std::vector<VkImageView> imageViews;
        std::vector<VkBufferView> bufferViews;
        std::vector<VkShaderModule> modules;
        // The single handles stay null until their step is reached, and the destructor skips those
        // that are still null.
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
        VkRenderPass renderPass = VK_NULL_HANDLE;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        VkCommandBuffer cmd = VK_NULL_HANDLE;

        explicit Frame(Impl* i) : impl(i) {}
        // Runs on normal return and on exceptions alike. Users go before what they use: the
        // framebuffer before the image views, views before their images and buffers, and those
        // before the memory bound to them. The descriptor set needs no call of its own, as it goes
        // with its pool.
        ~Frame() {
            VkDevice d = impl->device;
            // Submit already waits on success; this wait covers an exception thrown after work
            // reached the queue, since objects still in use by the device must not be destroyed.
            vkDeviceWaitIdle(d);
            if (cmd != VK_NULL_HANDLE) {
                vkFreeCommandBuffers(d, impl->pool, 1, &cmd);
            }
            if (framebuffer)
                vkDestroyFramebuffer(d, framebuffer, nullptr);
            if (renderPass)
                vkDestroyRenderPass(d, renderPass, nullptr);
            if (descriptorPool)
                vkDestroyDescriptorPool(d, descriptorPool, nullptr);
            if (pipeline)
                vkDestroyPipeline(d, pipeline, nullptr);
            if (pipelineLayout)
                vkDestroyPipelineLayout(d, pipelineLayout, nullptr);
            if (setLayout)
                vkDestroyDescriptorSetLayout(d, setLayout, nullptr);
            for (VkShaderModule m : modules)
                vkDestroyShaderModule(d, m, nullptr);
            for (VkBufferView v : bufferViews)
                vkDestroyBufferView(d, v, nullptr);
            for (VkImageView v : imageViews)
                vkDestroyImageView(d, v, nullptr);
            for (VkImage i : images)
                vkDestroyImage(d, i, nullptr);
            for (VkBuffer b : buffers)
                vkDestroyBuffer(d, b, nullptr);
            for (VkDeviceMemory m : memories)
                vkFreeMemory(d, m, nullptr);
        }

        // Loads a SPIR-V file and creates a module that the Frame owns. The word vector may die on
        // return because Vulkan does not need pCode after the create call.
        VkShaderModule Module(const std::string& path) {
            const std::vector<uint32_t> words = ReadSpirv(path);
            VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
            // codeSize counts bytes, not words, hence the factor 4: 5 words give 20.
            info.codeSize = words.size() * 4;
            info.pCode = words.data();
            VkShaderModule m;
            Check(vkCreateShaderModule(impl->device, &info, nullptr, &m), "vkCreateShaderModule");
            modules.push_back(m);
            return m;
        }

        // A host-visible buffer with the bytes (or zeros of the size).
        VkBuffer Buffer(VkBufferUsageFlags usage, const void* data, std::size_t size, void** mapped) {
            VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
            // Vulkan forbids buffers of size zero, so small requests are raised to 16 bytes. A
            // request for 4 bytes gets a 16-byte buffer: all 16 are cleared below and the first 4
            // are then overwritten with the data.
            info.size = std::max<std::size_t>(size, 16);
            info.usage = usage;
            VkBuffer b;
            Check(vkCreateBuffer(impl->device, &info, nullptr, &b), "vkCreateBuffer");
            buffers.push_back(b);
            VkMemoryRequirements req;
            vkGetBufferMemoryRequirements(impl->device, b, &req);
            VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            alloc.allocationSize = req.size;
            // Host-visible memory can be mapped, and host-coherent memory needs no explicit flush
            // after the memcpy below or invalidate before results are read.
            alloc.memoryTypeIndex =
                impl->MemoryType(req.memoryTypeBits,
                                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
            VkDeviceMemory m;
            Check(vkAllocateMemory(impl->device, &alloc, nullptr, &m), "vkAllocateMemory");
            memories.push_back(m);
            Check(vkBindBufferMemory(impl->device, b, m, 0), "vkBindBufferMemory");
            void* p;
            // The mapping stays open for the life of the Frame, which lets callers keep the
            // pointer in mapped and read results after Submit. Freeing the memory ends the
            // mapping, so the pointer must not be kept beyond the Frame.
            Check(vkMapMemory(impl->device, m, 0, VK_WHOLE_SIZE, 0, &p), "vkMapMemory");
            // Clears the whole buffer first, so padding and buffers created without data hold
            // zeros instead of leftover memory contents.
            std::memset(p, 0, info.size);
            if (data != nullptr) {
                std::memcpy(p, data, size);
            }
            if (mapped != nullptr) {
                *mapped = p;
            }
            return b;
        }

        // Creates a 2D image with one mip level and one layer, and binds its own memory to it. The
        // image starts in the undefined layout, so ToGeneral must be recorded before anything uses
        // it.
        VkImage Image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage) {
            VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
            info.imageType = VK_IMAGE_TYPE_2D;
            info.format = format;
            info.extent = {w, h, 1};
            info.mipLevels = 1;
            info.arrayLayers = 1;
            info.samples = VK_SAMPLE_COUNT_1_BIT;
            info.tiling = VK_IMAGE_TILING_OPTIMAL;
            // Both transfer usages are added whatever the caller asks for, because images are
            // filled from a staging buffer or copied out to a read-back buffer.
            info.usage = usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            VkImage image;
            Check(vkCreateImage(impl->device, &info, nullptr, &image), "vkCreateImage");
            images.push_back(image);
            VkMemoryRequirements req;
            vkGetImageMemoryRequirements(impl->device, image, &req);
            VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            alloc.allocationSize = req.size;
            // No property flags are required: the host never maps image memory and reaches the
            // texels only through buffer copies.
            alloc.memoryTypeIndex = impl->MemoryType(req.memoryTypeBits, 0);
            VkDeviceMemory m;
            Check(vkAllocateMemory(impl->device, &alloc, nullptr, &m), "vkAllocateMemory");
            memories.push_back(m);
            Check(vkBindImageMemory(impl->device, image, m, 0), "vkBindImageMemory");
            return image;
        }

        VkImageView View(VkImage image, VkFormat format, bool array) {
            VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
            info.image = image;
            // The view type has to match the dimension the shader declares. An array view is
            // therefore made for a shader that expects an array texture, even though the image has
            // a single layer.
            info.viewType = array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
            info.format = format;
            info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            VkImageView v;
            Check(vkCreateImageView(impl->device, &info, nullptr, &v), "vkCreateImageView");
            imageViews.push_back(v);
            return v;
        }

        // Allocates the Frame's one command buffer and opens it for recording. It must come before
        // Bind, ToGeneral, Barrier and ReadBack, which all record into cmd.
        void Begin() {
            VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
            info.commandPool = impl->pool;
            info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            info.commandBufferCount = 1;
            Check(vkAllocateCommandBuffers(impl->device, &info, &cmd), "vkAllocateCommandBuffers");
            VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
            begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
            Check(vkBeginCommandBuffer(cmd, &begin), "vkBeginCommandBuffer");
        }

        // A full memory barrier: writes by earlier commands finish and become visible to all later
        // commands. It names no image because layouts do not change here. Record it outside a
        // render pass, where Vulkan would demand a matching subpass self-dependency.
        void Barrier() {
            VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
            b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
            b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                 0, 1, &b, 0, nullptr, 0, nullptr);
        }

        // Moves a new image into the general layout, which permits copies, sampling, storage
        // access and colour attachment use, so no further transitions are needed during the run.
        void ToGeneral(VkImage image) {
            VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            b.srcAccessMask = 0;
            b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            // Transitioning from the undefined layout lets the driver discard the contents, so
            // this must be recorded before the upload and never on an image whose texels are still
            // wanted.
            b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
            b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.image = image;
            b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                 0, 0, nullptr, 0, nullptr, 1, &b);
        }

        // Ends recording, submits, and blocks until the queue is idle. Mapped read-back memory
        // holds the results only after this returns. The buffer was begun for one-time submission,
        // so call this once per Frame.
        void Submit() {
            Check(vkEndCommandBuffer(cmd), "vkEndCommandBuffer");
            VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
            submit.commandBufferCount = 1;
            submit.pCommandBuffers = &cmd;
            Check(vkQueueSubmit(impl->queue, 1, &submit, VK_NULL_HANDLE), "vkQueueSubmit");
            Check(vkQueueWaitIdle(impl->queue), "vkQueueWaitIdle");
        }

        // Per resource: what it became, and for storage images the read-back buffer.
        struct Bound {
            // The readback fields stay null for anything but storage images; ReadBack and Dispatch
            // test them to skip the other resources.
            VkImage image = VK_NULL_HANDLE;
            VkBuffer readback = VK_NULL_HANDLE;
            void* readbackMapped = nullptr;
        };

        // Creates the resources, records their uploads, and returns the descriptor set for them.
        VkDescriptorSet Bind(std::vector<VkResource>& resources, VkShaderStageFlags stages,
                             std::vector<Bound>& bound) {
            // Entry i of bindings belongs to resources[i], and the write loop below relies on that
            // when it looks up the descriptor type. Binding numbers come from the caller and must
            // differ from one another within a call.
            std::vector<VkDescriptorSetLayoutBinding> bindings;
            std::vector<VkDescriptorPoolSize> sizes;
            for (const VkResource& r : resources) {
                VkDescriptorType type{};
                switch (r.kind) {
                case VkResource::Kind::Uniform:
                    type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
                    break;
                case VkResource::Kind::SampledImage:
                case VkResource::Kind::SampledImageArray:
                    type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                    break;
                case VkResource::Kind::TexelBuffer:
                    type = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
                    break;
                case VkResource::Kind::StorageImage:
                    type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                    break;
                }
                bindings.push_back({r.binding, type, 1, stages, nullptr});
                // One pool entry is added per resource, even when types repeat. Vulkan sums
                // entries of the same type, so two uniform buffers give two entries of 1 and room
                // for both.
                sizes.push_back({type, 1});
            }
            VkDescriptorSetLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
            layoutInfo.bindingCount = static_cast<uint32_t>(bindings.size());
            layoutInfo.pBindings = bindings.data();
            // The set layout, and the pipeline layout made from it below, must exist before the
            // callers create their pipeline, which is why Bind runs first.
            Check(vkCreateDescriptorSetLayout(impl->device, &layoutInfo, nullptr, &setLayout), "set layout");
            VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
            pl.setLayoutCount = 1;
            pl.pSetLayouts = &setLayout;
            Check(vkCreatePipelineLayout(impl->device, &pl, nullptr, &pipelineLayout), "pipeline layout");
            VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
            poolInfo.maxSets = 1;
            poolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
            poolInfo.pPoolSizes = sizes.data();
            Check(vkCreateDescriptorPool(impl->device, &poolInfo, nullptr, &descriptorPool),
                  "descriptor pool");
            VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
            alloc.descriptorPool = descriptorPool;
            alloc.descriptorSetCount = 1;
            alloc.pSetLayouts = &setLayout;
            VkDescriptorSet set;
            Check(vkAllocateDescriptorSets(impl->device, &alloc, &set), "descriptor set");

            // Resets the list to one empty entry per resource, keeping it index-aligned with
            // resources.
            bound.assign(resources.size(), {});
            // These arrays get their full size up front because the descriptor writes store
            // pointers to their elements. Growing them inside the loop could move the elements and
            // leave those pointers dangling before vkUpdateDescriptorSets reads them.
            std::vector<VkDescriptorImageInfo> imageInfos(resources.size());
            std::vector<VkDescriptorBufferInfo> bufferInfos(resources.size());
            std::vector<VkBufferView> texelViews(resources.size());
            std::vector<VkWriteDescriptorSet> writes;
            for (std::size_t i = 0; i < resources.size(); ++i) {
                VkResource& r = resources[i];
                VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
                w.dstSet = set;
                w.dstBinding = r.binding;
                w.descriptorCount = 1;
                w.descriptorType = bindings[i].descriptorType;
                if (r.kind == VkResource::Kind::Uniform) {
                    VkBuffer b =
                        Buffer(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, r.bytes.data(), r.bytes.size(), nullptr);
                    bufferInfos[i] = {b, 0, VK_WHOLE_SIZE};
                    w.pBufferInfo = &bufferInfos[i];
                } else if (r.kind == VkResource::Kind::TexelBuffer) {
                    VkBuffer b = Buffer(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT, r.bytes.data(),
                                        r.bytes.size(), nullptr);
                    VkBufferViewCreateInfo v{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
                    v.buffer = b;
                    v.format = r.format;
                    // The view covers exactly the caller's bytes, not the padded buffer, so a
                    // shader querying the texel count sees the real one: 8 bytes of a 4-byte
                    // format give 2 texels even though the buffer holds 16 bytes.
                    v.range = r.bytes.size();
                    Check(vkCreateBufferView(impl->device, &v, nullptr, &texelViews[i]), "buffer view");
                    bufferViews.push_back(texelViews[i]);
                    w.pTexelBufferView = &texelViews[i];
                } else {
                    const bool storage = r.kind == VkResource::Kind::StorageImage;
                    VkImage image = Image(r.format, r.width, r.height,
                                          storage ? VK_IMAGE_USAGE_STORAGE_BIT : VK_IMAGE_USAGE_SAMPLED_BIT);
                    bound[i].image = image;
                    // The copy below names the general layout, so the transition has to be
                    // recorded ahead of it.
                    ToGeneral(image);
                    const std::size_t size =
                        static_cast<std::size_t>(r.width) * r.height * TexelBytes(r.format);
                    // Changes the caller's vector to exactly one tightly packed image: short data
                    // is padded with zeros and extra bytes are dropped. A 4 by 2 image in R16_UINT
                    // needs 4 * 2 * 2 = 16 bytes, so an empty vector becomes 16 zeros. Dispatch
                    // later relies on this size when it copies results back.
                    r.bytes.resize(size);
                    VkBuffer staging =
                        Buffer(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, r.bytes.data(), size, nullptr);
                    // Row length and image height stay 0, which tells Vulkan that the rows are
                    // packed without gaps, matching the size computed above.
                    VkBufferImageCopy copy{};
                    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                    copy.imageExtent = {r.width, r.height, 1};
                    vkCmdCopyBufferToImage(cmd, staging, image, VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
                    // Only storage images can be written by the shader, so only they get a buffer
                    // for the results.
                    if (storage) {
                        bound[i].readback =
                            Buffer(VK_BUFFER_USAGE_TRANSFER_DST_BIT, nullptr, size, &bound[i].readbackMapped);
                    }
                    // The sampler is null because sampled-image and storage-image descriptors do
                    // not use one.
                    imageInfos[i] = {VK_NULL_HANDLE,
                                     View(image, r.format, r.kind == VkResource::Kind::SampledImageArray),
                                     VK_IMAGE_LAYOUT_GENERAL};
                    w.pImageInfo = &imageInfos[i];
                }
                writes.push_back(w);
            }
            // The set must be written before it is bound in the command buffer, so callers bind it
            // only after this function has returned.
            vkUpdateDescriptorSets(impl->device, static_cast<uint32_t>(writes.size()), writes.data(), 0,
                                   nullptr);
            // Makes the recorded uploads visible to the shaders that follow.
            Barrier();
            return set;
        }

        // Records copies of the storage images into their mapped buffers; no bytes have moved when
        // it returns. Call it after the shader work and a Barrier, and before Submit.
        void ReadBack(std::vector<VkResource>& resources, const std::vector<Bound>& bound) {
            for (std::size_t i = 0; i < resources.size(); ++i) {
                if (bound[i].readback == VK_NULL_HANDLE) {
                    continue;
                }
                VkBufferImageCopy copy{};
                copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                copy.imageExtent = {resources[i].width, resources[i].height, 1};
                vkCmdCopyImageToBuffer(cmd, bound[i].image, VK_IMAGE_LAYOUT_GENERAL, bound[i].readback, 1,
                                       &copy);
            }
        }
    };
};

// Returns a ready harness, or null with the reason in whyNot. On an early return the half-built
// Impl is destroyed along with h, which releases whatever had been created.
std::unique_ptr<CVkHarness> CVkHarness::Create(std::string& whyNot) {
    std::unique_ptr<CVkHarness> h(new CVkHarness());
    h->m_impl = std::make_unique<Impl>();
    Impl& impl = *h->m_impl;
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "sigweave-shader-tests";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    if (vkCreateInstance(&info, nullptr, &impl.instance) != VK_SUCCESS) {
        whyNot = "no Vulkan instance (is libvulkan1 with an ICD such as mesa-vulkan-drivers installed?)";
        return nullptr;
    }
    uint32_t count = 0;
    // The usual two-step query: the first call fetches the count, the second fills an array of
    // that size.
    vkEnumeratePhysicalDevices(impl.instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(impl.instance, &count, devices.data());
    // Prefer lavapipe (the CPU device CI has), then any device with doubles.
    for (int pass = 0; pass < 2 && impl.physical == VK_NULL_HANDLE; ++pass) {
        // Pass 0 accepts only CPU devices and pass 1 accepts any type; both require shaderFloat64.
        // With a GPU listed first and lavapipe second, both with doubles, pass 0 skips the GPU and
        // takes lavapipe. If only the GPU supports doubles, pass 1 takes it.
        for (VkPhysicalDevice d : devices) {
            VkPhysicalDeviceProperties props;
            vkGetPhysicalDeviceProperties(d, &props);
            VkPhysicalDeviceFeatures features;
            vkGetPhysicalDeviceFeatures(d, &features);
            const bool cpu = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
            if (features.shaderFloat64 && (pass == 1 || cpu)) {
                impl.physical = d;
                h->m_deviceName = props.deviceName;
                break;
            }
        }
    }
    if (impl.physical == VK_NULL_HANDLE) {
        // Tells an empty device list apart from one where no device supports doubles.
        whyNot = count == 0 ? "no Vulkan device (install mesa-vulkan-drivers for lavapipe)"
                            : "no Vulkan device with shaderFloat64";
        return nullptr;
    }
    vkGetPhysicalDeviceMemoryProperties(impl.physical, &impl.memory);
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(impl.physical, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(impl.physical, &families, props.data());
    bool found = false;
    for (uint32_t i = 0; i < families; ++i) {
        // One family must support both kinds of work, because Dispatch and Draw share a single
        // queue and command pool.
        if ((props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (props[i].queueFlags & VK_QUEUE_COMPUTE_BIT)) {
            impl.queueFamily = i;
            found = true;
            break;
        }
    }
    if (!found) {
        whyNot = "no queue with graphics and compute";
        return nullptr;
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue.queueFamilyIndex = impl.queueFamily;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    // Features have to be enabled explicitly even when the device supports them, so shaders using
    // doubles depend on shaderFloat64 here. Storage image reads without a format stay off, so
    // shaders that read a storage image must declare its format.
    VkPhysicalDeviceFeatures enabled{};
    enabled.shaderFloat64 = VK_TRUE;
    enabled.shaderStorageImageReadWithoutFormat = VK_FALSE;
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queue;
    deviceInfo.pEnabledFeatures = &enabled;
    if (vkCreateDevice(impl.physical, &deviceInfo, nullptr, &impl.device) != VK_SUCCESS) {
        whyNot = "cannot create the Vulkan device";
        return nullptr;
    }
    vkGetDeviceQueue(impl.device, impl.queueFamily, 0, &impl.queue);
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.queueFamilyIndex = impl.queueFamily;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    if (vkCreateCommandPool(impl.device, &poolInfo, nullptr, &impl.pool) != VK_SUCCESS) {
        whyNot = "cannot create a command pool";
        return nullptr;
    }
    return h;
}

// Defined here, where Impl is a complete type, as destroying it requires.
CVkHarness::~CVkHarness() = default;

// Runs one compute shader with groupsX by groupsY by 1 workgroups. These are group counts, not
// pixels: with a local size of 8 by 8, a 64 by 32 image takes 8 by 4 groups. Results replace the
// bytes of the storage image resources in place.
void CVkHarness::Dispatch(const std::string& spirvFile, std::vector<VkResource>& resources, uint32_t groupsX,
                          uint32_t groupsY) {
    Impl::Frame f(m_impl.get());
    f.Begin();
    std::vector<Impl::Frame::Bound> bound;
    VkDescriptorSet set = f.Bind(resources, VK_SHADER_STAGE_COMPUTE_BIT, bound);
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = f.Module(spirvFile);
    info.stage.pName = "main";
    // Created by Bind above, so the pipeline and the descriptor set share one layout.
    info.layout = f.pipelineLayout;
    Check(vkCreateComputePipelines(m_impl->device, VK_NULL_HANDLE, 1, &info, nullptr, &f.pipeline),
          "vkCreateComputePipelines");
    vkCmdBindPipeline(f.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, f.pipeline);
    vkCmdBindDescriptorSets(f.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, f.pipelineLayout, 0, 1, &set, 0, nullptr);
    vkCmdDispatch(f.cmd, groupsX, groupsY, 1);
    // Shader writes must finish before the copies in ReadBack read the images.
    f.Barrier();
    f.ReadBack(resources, bound);
    f.Barrier();
    f.Submit();
    for (std::size_t i = 0; i < resources.size(); ++i) {
        if (bound[i].readbackMapped != nullptr) {
            // Runs after Submit has waited. Bind sized both bytes and the read-back buffer from
            // the same width, height and format, so the lengths agree.
            std::memcpy(resources[i].bytes.data(), bound[i].readbackMapped, resources[i].bytes.size());
        }
    }
}

// Draws one triangle into a new colour target and returns its texels as tightly packed rows.
// Resources are visible to both shader stages. The return value carries only the target; storage
// images are not copied back to resources here.
std::vector<uint8_t> CVkHarness::Draw(const std::string& vertexSpirv, const std::string& fragmentSpirv,
                                      std::vector<VkResource>& resources, VkFormat targetFormat,
                                      uint32_t width, uint32_t height) {
    Impl::Frame f(m_impl.get());
    f.Begin();
    std::vector<Impl::Frame::Bound> bound;
    VkDescriptorSet set = f.Bind(resources, VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_VERTEX_BIT, bound);

    VkImage target = f.Image(targetFormat, width, height, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    f.ToGeneral(target);
    VkImageView targetView = f.View(target, targetFormat, false);
    void* readMapped = nullptr;
    // Assumes 4 bytes per texel whatever targetFormat is, so pass only 4-byte colour formats. An 8
    // by 4 target gives 8 * 4 * 4 = 128 bytes.
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    VkBuffer readback = f.Buffer(VK_BUFFER_USAGE_TRANSFER_DST_BIT, nullptr, size, &readMapped);

    VkAttachmentDescription attachment{};
    attachment.format = targetFormat;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    // The target is not cleared, so pixels the triangle leaves uncovered are undefined. Tests
    // should compare only pixels that the shaders actually write.
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Must match the layout ToGeneral left the target in. Keeping general as the final layout too
    // lets the copy after the pass run without another transition.
    attachment.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &ref;
    VkRenderPassCreateInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rp.attachmentCount = 1;
    rp.pAttachments = &attachment;
    rp.subpassCount = 1;
    rp.pSubpasses = &subpass;
    Check(vkCreateRenderPass(m_impl->device, &rp, nullptr, &f.renderPass), "vkCreateRenderPass");
    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fb.renderPass = f.renderPass;
    fb.attachmentCount = 1;
    fb.pAttachments = &targetView;
    fb.width = width;
    fb.height = height;
    fb.layers = 1;
    Check(vkCreateFramebuffer(m_impl->device, &fb, nullptr, &f.framebuffer), "vkCreateFramebuffer");

    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = f.Module(vertexSpirv);
    stages[0].pName = "main";
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = f.Module(fragmentSpirv);
    stages[1].pName = "main";
    // Left empty because no vertex buffers are bound; the vertex shader has to derive its
    // positions itself, for example from the vertex index.
    VkPipelineVertexInputStateCreateInfo vertexInput{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Viewport and scissor cover the whole target and are baked into the pipeline, so no dynamic
    // state has to be set while recording.
    VkViewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    VkRect2D scissor{{0, 0}, {width, height}};
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.pViewports = &viewport;
    vp.scissorCount = 1;
    vp.pScissors = &scissor;
    // Solid fill, no culling, clockwise front faces, depth clip on: the Direct3D rasterizer state.
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blendAttachment{};
    // All four channels must be enabled here, since a zero mask would discard the shader's output.
    // Blending stays off through zero initialisation, so fragment values reach the target without
    // being mixed with what was there.
    blendAttachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                     VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = 1;
    blend.pAttachments = &blendAttachment;
    VkGraphicsPipelineCreateInfo gp{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gp.stageCount = 2;
    gp.pStages = stages;
    gp.pVertexInputState = &vertexInput;
    gp.pInputAssemblyState = &assembly;
    gp.pViewportState = &vp;
    gp.pRasterizationState = &raster;
    gp.pMultisampleState = &ms;
    gp.pColorBlendState = &blend;
    gp.layout = f.pipelineLayout;
    gp.renderPass = f.renderPass;
    Check(vkCreateGraphicsPipelines(m_impl->device, VK_NULL_HANDLE, 1, &gp, nullptr, &f.pipeline),
          "vkCreateGraphicsPipelines");

    VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = f.renderPass;
    begin.framebuffer = f.framebuffer;
    begin.renderArea = scissor;
    vkCmdBeginRenderPass(f.cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(f.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, f.pipeline);
    vkCmdBindDescriptorSets(f.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, f.pipelineLayout, 0, 1, &set, 0, nullptr);
    // Three vertices, one instance: a single triangle, which must be large enough to reach past
    // the target's edges if every pixel is to be covered.
    vkCmdDraw(f.cmd, 3, 1, 0, 0);
    vkCmdEndRenderPass(f.cmd);
    // Recorded after the render pass has ended, so that the colour writes are visible to the copy.
    f.Barrier();
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(f.cmd, target, VK_IMAGE_LAYOUT_GENERAL, readback, 1, &copy);
    f.Barrier();
    f.Submit();
    const uint8_t* p = static_cast<const uint8_t*>(readMapped);
    // Copies the texels into the returned vector before f is destroyed and its mapped memory
    // freed.
    return std::vector<uint8_t>(p, p + size);
}

} // namespace SIGWEAVE::TEST
