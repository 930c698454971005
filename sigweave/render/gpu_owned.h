// One owner per tunnel texture or view: released through the resource port when reset or destroyed.
#pragma once

#include "sigweave/gpu/gpu_resources.h"

#include <utility>

namespace SIGWEAVE {

// Ties a GPU texture or view to a scope: the owner keeps the handle together with the resource
// port that must release it, and gives it back on reset, on destruction or when another handle is
// moved in. Moving empties the source, so one owner at a time holds a handle and it is released
// once. The port is kept as a plain pointer and must outlive the owners.
class CDvOwnedTexture {
public:
    CDvOwnedTexture() = default;
    CDvOwnedTexture(IDvGpuResources& resources, DvGpuTexture texture)
        : m_resources(&resources), m_texture(texture) {}
    ~CDvOwnedTexture() { Reset(); }
    CDvOwnedTexture(CDvOwnedTexture&& other) noexcept
        : m_resources(other.m_resources), m_texture(std::exchange(other.m_texture, DvGpuTexture{})) {}
    CDvOwnedTexture& operator=(CDvOwnedTexture&& other) noexcept {
        // Without this test a self-move would release the texture and then keep nothing.
        if (this != &other) {
            Reset();
            m_resources = other.m_resources;
            m_texture = std::exchange(other.m_texture, DvGpuTexture{});
        }
        return *this;
    }
    CDvOwnedTexture(const CDvOwnedTexture&) = delete;
    CDvOwnedTexture& operator=(const CDvOwnedTexture&) = delete;

    // Clearing the handle makes a second call do nothing, so an explicit Reset followed by the
    // destructor is fine.
    void Reset() {
        if (m_texture && m_resources != nullptr) {
            m_resources->ReleaseTexture(m_texture);
        }
        m_texture = {};
    }
    // Lends the handle without giving up ownership; callers must not release it.
    DvGpuTexture Get() const { return m_texture; }
    explicit operator bool() const { return static_cast<bool>(m_texture); }

private:
    IDvGpuResources* m_resources = nullptr;
    DvGpuTexture m_texture{};
};

class CDvOwnedView {
public:
    CDvOwnedView() = default;
    CDvOwnedView(IDvGpuResources& resources, DvGpuView view) : m_resources(&resources), m_view(view) {}
    ~CDvOwnedView() { Reset(); }
    CDvOwnedView(CDvOwnedView&& other) noexcept
        : m_resources(other.m_resources), m_view(std::exchange(other.m_view, DvGpuView{})) {}
    CDvOwnedView& operator=(CDvOwnedView&& other) noexcept {
        if (this != &other) {
            Reset();
            m_resources = other.m_resources;
            m_view = std::exchange(other.m_view, DvGpuView{});
        }
        return *this;
    }
    CDvOwnedView(const CDvOwnedView&) = delete;
    CDvOwnedView& operator=(const CDvOwnedView&) = delete;

    // Releases the view alone; the texture behind it has its own owner.
    void Reset() {
        if (m_view && m_resources != nullptr) {
            m_resources->ReleaseView(m_view);
        }
        m_view = {};
    }
    DvGpuView Get() const { return m_view; }
    explicit operator bool() const { return static_cast<bool>(m_view); }

private:
    IDvGpuResources* m_resources = nullptr;
    DvGpuView m_view{};
};

} // namespace SIGWEAVE
