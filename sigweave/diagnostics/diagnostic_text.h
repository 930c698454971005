// Texts the diagnostics write: names made safe for one log line, the display name of a process, and a
// UTF-8 text cut to a buffer without splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// A name taken from the system (a thread description, a module or symbol name, an adapter description, a
// display name) as it may stand in a log line: control characters and DEL become "\xNN", so a name can
// never split a line. A name that stands in double quotes (quoted) also has its '"' and '\' escaped, so it
// cannot close its quotes and every "\x" in it is an escape.
std::string DvEscapeForLog(std::string_view utf8, bool quoted = false);

// The base name of an executable path (after the last backslash or slash) in UTF-8, escaped; "the player"
// when the path is empty.
std::string DvProcessDisplayName(std::wstring_view imagePath);

// The longest prefix of text of at most maxBytes bytes that ends on a UTF-8 character boundary.
size_t DvUtf8PrefixLength(std::string_view text, size_t maxBytes);

} // namespace SIGWEAVE
