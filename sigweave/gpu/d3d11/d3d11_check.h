// CDvD3D11Check: the one HRESULT checker of the Direct3D 11 code, used by CDvGpu and by the resource
// port (CDvD3D11Resources).
//
// A failed call is remembered (Last) and logged once as "Dolby Vision tunnel: D3D11 <call> failed
// (0x<code>)."; the same call failing again with the same code, as it does frame after frame once a
// device is lost, is not logged again until another failure came in between.
#pragma once

#include "sigweave/log/log.h"

#include <windows.h>

namespace SIGWEAVE {

// The last HRESULT that failed (the call's name and its code), for diagnostics.
struct DvD3D11Failure {
    const char* call = "";
    HRESULT hr = S_OK;
};

class CDvD3D11Check {
public:
    // Failures are logged into log, which outlives the checker (the tunnel's log).
    explicit CDvD3D11Check(DvLog& log) : m_log(log) {}

    // True on success; a failure is remembered and logged (see above). call names the D3D11 call.
    bool Check(HRESULT hr, const char* call);
    // The same for a call whose own code has already logged its failure in more detail (the shader
    // compiler): remembered, not logged again.
    bool CheckLogged(HRESULT hr, const char* call);
    const DvD3D11Failure& Last() const { return m_last; }
    DvLog& Log() const { return m_log; }

private:
    DvLog& m_log;
    DvD3D11Failure m_last;
};

} // namespace SIGWEAVE
