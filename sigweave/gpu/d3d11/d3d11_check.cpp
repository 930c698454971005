/*
 * Turns an HRESULT into a bool and keeps the latest failure, which also serves to suppress
 * repeated log lines.
 */
#include "sigweave/gpu/d3d11/d3d11_check.h"

#include <cstring>

namespace SIGWEAVE {

bool CDvD3D11Check::Check(HRESULT hr, const char* call) {
    if (SUCCEEDED(hr)) {
        return true;
    }
    // Must be worked out before m_last is overwritten. Names are compared by text.
    const bool repeated = m_last.hr == hr && std::strcmp(m_last.call, call) == 0;
    m_last = {call, hr};
    if (!repeated) {
        m_log.Format("Dolby Vision tunnel: D3D11 %s failed (0x%08x).", call, static_cast<unsigned>(hr));
    }
    return false;
}

bool CDvD3D11Check::CheckLogged(HRESULT hr, const char* call) {
    if (SUCCEEDED(hr)) {
        return true;
    }
    m_last = {call, hr};
    return false;
}

} // namespace SIGWEAVE
