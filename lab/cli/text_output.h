// The one rule by which the lab writes text that it did not write itself (paths, names and lines from
// files, values the user typed) to a terminal, in every command's text and JSON output and its error
// lines. Nothing such a text holds can end a line, move the cursor, start a terminal escape or turn the
// direction of what follows:
// - a line feed, a carriage return: "\n", "\r"; any other C0 control character and DEL: "\xNN";
// - a C1 control character (U+0080 to U+009F; U+009B starts a terminal escape on its own): "\u00NN";
// - a bidirectional embedding, override or isolate (U+202A to U+202E, U+2066 to U+2069): "\u20NN";
// - a byte that is not part of a valid UTF-8 sequence: "\xNN".
// Other text, UTF-8 included, stands as it is.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace SIGWEAVE::LAB {

// The text escaped by the whole rule, for text output and error lines: it stays on one line.
std::string OneLine(std::string_view text);

// The text as it may stand in a JSON string: valid UTF-8 unchanged; each byte that is not part of a
// valid UTF-8 sequence becomes the four characters "\xNN" (a path that is not UTF-8 stays readable and
// distinct, and the JSON writer never fails on it). The JSON writer escapes control characters;
// JsonOutput the rest of the rule.
std::string JsonText(std::string_view text);

// A JSON document as the lab prints it: dumped (indent < 0: on one line) with every C1 control and
// bidirectional character written as its \u escape, so the document's values are unchanged.
std::string JsonOutput(const nlohmann::ordered_json& document, int indent = -1);
std::string JsonOutput(const nlohmann::json& document, int indent = -1);

} // namespace SIGWEAVE::LAB
