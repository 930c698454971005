/*
 * Holds two pairs of display name and fingerprint under one lock: the last one a snapshot reported
 * and the one the user vouched for. Report overwrites the first, compares it with the second and
 * drops the second when they disagree. Authorize replaces only the second and does not compare it
 * with the last report, so a pair that does not fit lasts until the next Report.
 */
#include "sigweave/output/display/sdr_authorization.h"

#include "sigweave/output/display/topology.h"

namespace SIGWEAVE {

bool DvIsFingerprintText(std::string_view text) {
    if (text.size() != kDvFingerprintChars) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool DvSdrAuthorization::Report(std::wstring_view gdiName, std::string_view fingerprint, uint64_t tickMs,
                                bool verifiedWithoutToken) {
    const std::lock_guard<std::mutex> lock(m_lock);
    m_lastName.assign(gdiName);
    m_lastToken.assign(fingerprint);
    m_lastTick = tickMs;
    m_haveLast = true;

    const bool sameDisplay = !m_authorizedName.empty() && DvSameDisplayText(gdiName, m_authorizedName);
    if (!fingerprint.empty() && sameDisplay && fingerprint == m_authorizedToken) {
        return true;
    }
    // Reached with no fingerprint to compare, so the answer is false even though the stored pair
    // is kept.
    if (fingerprint.empty() && verifiedWithoutToken && sameDisplay) {
        return false; // the authorisation stays for when the fingerprint is needed again
    }
    // A report for a different display also ends up here and clears the pair, even if nothing
    // changed on the authorised display.
    m_authorizedName.clear();
    m_authorizedToken.clear();
    return false;
}

bool DvSdrAuthorization::Authorize(std::wstring_view gdiName, std::string_view fingerprint) {
    if (gdiName.empty() || !DvIsFingerprintText(fingerprint)) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(m_lock);
    m_authorizedName.assign(gdiName);
    m_authorizedToken.assign(fingerprint);
    return true;
}

void DvSdrAuthorization::Clear() {
    const std::lock_guard<std::mutex> lock(m_lock);
    m_authorizedName.clear();
    m_authorizedToken.clear();
}

bool DvSdrAuthorization::FetchLast(std::wstring_view gdiName, uint64_t nowMs,
                                   std::array<char, kDvFingerprintChars + 1>& out) {
    const std::lock_guard<std::mutex> lock(m_lock);
    // The order test comes before the subtraction because the unsigned difference would wrap. With
    // a last tick of 1000, 31000 is still accepted and 31001 is refused.
    if (!m_haveLast || m_lastToken.size() != kDvFingerprintChars || !DvSameDisplayText(gdiName, m_lastName) ||
        nowMs < m_lastTick || nowMs - m_lastTick > kDvFingerprintFetchMaxAgeMs) {
        return false;
    }
    for (std::size_t i = 0; i < kDvFingerprintChars; ++i) {
        out[i] = m_lastToken[i];
    }
    out[kDvFingerprintChars] = '\0';
    return true;
}

bool DvSdrAuthorization::IsAuthorized(std::wstring_view gdiName, std::string_view fingerprint) {
    const std::lock_guard<std::mutex> lock(m_lock);
    return !fingerprint.empty() && !m_authorizedName.empty() &&
           DvSameDisplayText(gdiName, m_authorizedName) && fingerprint == m_authorizedToken;
}

} // namespace SIGWEAVE
