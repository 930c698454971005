// GDI device names compare without regard to case ("\\.\DISPLAY1" and "\\.\display1" name the same
// source), as Windows compares them.
#pragma once

#include <string_view>

namespace SIGWEAVE {

bool DvSameGdiName(std::wstring_view a, std::wstring_view b);

} // namespace SIGWEAVE
