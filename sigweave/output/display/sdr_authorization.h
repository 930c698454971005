// DvSdrAuthorization: the user's word that a display whose Windows colour state cannot be read is in
// SDR, bound to the display's fingerprint (display, adapter, driver and Windows build). Every state
// snapshot reports what it found and learns whether that display and fingerprint are the authorised
// pair; the player's swv_unknown_sdr sets, clears and reads it. One store per process, shared by the
// snapshot callers under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace SIGWEAVE {

inline constexpr std::size_t kDvFingerprintChars = 64; // 32 bytes as lowercase hexadecimal text
inline constexpr uint64_t kDvFingerprintFetchMaxAgeMs = 30000;

// True for exactly 64 lowercase hexadecimal digits.
bool DvIsFingerprintText(std::string_view text);

class DvSdrAuthorization {
public:
    // A snapshot's report: the display, its fingerprint (empty: none was formed), the tick of the
    // snapshot, and whether its class before authorisation was eligible. Remembered as the last
    // snapshot. True only when a fingerprint is given and display and fingerprint are the authorised
    // pair. An authorisation stays in force when that holds, or when no fingerprint was formed for the
    // authorised display while it read as eligible without one; any other report clears it.
    bool Report(std::wstring_view gdiName, std::string_view fingerprint, uint64_t tickMs,
                bool verifiedWithoutToken);

    // The user vouches for display and fingerprint (64 lowercase hex digits; false, nothing changed,
    // for anything else).
    bool Authorize(std::wstring_view gdiName, std::string_view fingerprint);
    void Clear();

    // The last snapshot's fingerprint with its terminating zero, when that snapshot was of this display,
    // had a fingerprint and is at most 30 s old at nowMs.
    bool FetchLast(std::wstring_view gdiName, uint64_t nowMs, std::array<char, kDvFingerprintChars + 1>& out);

    // Whether display and fingerprint are the authorised pair now (for reports and tools).
    bool IsAuthorized(std::wstring_view gdiName, std::string_view fingerprint);

private:
    std::mutex m_lock;
    std::wstring m_authorizedName; // empty: nothing authorised
    std::string m_authorizedToken;
    std::wstring m_lastName;
    std::string m_lastToken; // empty: the last snapshot formed no fingerprint
    uint64_t m_lastTick = 0;
    bool m_haveLast = false;
};

} // namespace SIGWEAVE
