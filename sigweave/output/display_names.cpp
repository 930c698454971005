/*
 * Compares two GDI device names by upper-casing them character by character; unequal lengths are
 * rejected first, so one index serves both.
 */
#include "sigweave/output/display_names.h"

#include <cwctype>

namespace SIGWEAVE {

bool DvSameGdiName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace SIGWEAVE
