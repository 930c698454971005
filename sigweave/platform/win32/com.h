// Com<T>: the one owner of a COM reference.
//
// A field of type Com<T> holds exactly one reference and releases it when it is reset, reassigned or
// destroyed. Copies take their own reference; moves steal it. Put() hands the field to a COM
// out-parameter after releasing what it held, so a failed call leaves it empty.
#pragma once

#include <unknwn.h>

#include <utility>

namespace SIGWEAVE {

template <typename T>
class Com {
public:
    Com() = default;
    Com(std::nullptr_t) {}
    // Takes a new reference on p.
    explicit Com(T* p) : m_ptr(p) { AddRef(); }
    Com(const Com& other) : m_ptr(other.m_ptr) { AddRef(); }
    Com(Com&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ~Com() { Reset(); }

    Com& operator=(const Com& other) {
        if (this != &other) {
            Com copy(other);
            Swap(copy);
        }
        return *this;
    }
    Com& operator=(Com&& other) noexcept {
        if (this != &other) {
            Reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }

    // Releases the reference (if any).
    void Reset() {
        if (T* p = std::exchange(m_ptr, nullptr)) {
            p->Release();
        }
    }

    // Releases what is held and returns the address for a COM out-parameter.
    T** Put() {
        Reset();
        return &m_ptr;
    }

    // Borrowed pointer: no reference changes hands.
    T* Get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    // QueryInterface into another owner.
    template <typename U>
    HRESULT As(Com<U>& out) const {
        if (!m_ptr) {
            out.Reset();
            return E_POINTER;
        }
        return m_ptr->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.Put()));
    }

    void Swap(Com& other) noexcept { std::swap(m_ptr, other.m_ptr); }

private:
    void AddRef() {
        if (m_ptr) {
            m_ptr->AddRef();
        }
    }

    T* m_ptr = nullptr;
};

} // namespace SIGWEAVE
