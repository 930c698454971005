#include "lab/cli/json_document.h"

#include "lab/cli/lab_error.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SIGWEAVE::LAB {

using nlohmann::json;

namespace {

// A key or path as it stands in an error line: a long one cut short, so that the line stays readable.
std::string Shown(std::string_view text) {
    constexpr std::size_t kMaxShown = 120;
    return text.size() <= kMaxShown ? std::string(text) : std::string(text.substr(0, kMaxShown)) + "...";
}

// Builds the document from the parser's events, checking each as it comes. The open objects and arrays
// are a stack of at most kMaxJsonDepth levels; each new value goes into the innermost one, so no level is
// ever searched again once it is closed.
class CDvStrictJsonBuilder final : public json::json_sax_t {
public:
    json& Document() { return m_document; }
    const std::string& Error() const { return m_error; }

    bool null() override { return Place(json(nullptr)) != nullptr; }
    bool boolean(bool value) override { return Place(json(value)) != nullptr; }
    bool number_integer(number_integer_t value) override { return Place(json(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return Place(json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) override {
        return Place(json(value)) != nullptr;
    }
    bool string(string_t& value) override { return Place(json(std::move(value))) != nullptr; }
    bool binary(binary_t& value) override { return Place(json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) override { return Open(json::object()); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

    bool key(string_t& key) override {
        Level& level = m_open.back();
        if (level.value->contains(key)) {
            const std::string path = Path();
            return Fail("duplicate key '" + Shown(key) + "' in " + (path.empty() ? "the document" : path));
        }
        level.key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        return Fail(std::string("not JSON (") + error.what() + ")");
    }

private:
    struct Level {
        json* value = nullptr;
        string_t key; // objects: the key of the member being read
    };

    bool Fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    // Where the innermost open value lies: "mapping.curves[0]", empty for the document itself.
    std::string Path() const {
        std::string path;
        for (std::size_t i = 0; i + 1 < m_open.size(); ++i) {
            const Level& level = m_open[i];
            if (level.value->is_array()) {
                path += "[" + std::to_string(level.value->size() - 1) + "]";
            } else {
                path += (path.empty() ? "" : ".") + Shown(level.key);
            }
        }
        return path;
    }

    std::string Where() const {
        const std::string path = Path();
        return path.empty() ? "the document" : path;
    }

    // Puts a value into the innermost open level (or makes it the document); nullptr when refused.
    json* Place(json&& value) {
        if (m_open.empty()) {
            m_document = std::move(value);
            return &m_document;
        }
        Level& level = m_open.back();
        if (level.value->size() >= kMaxJsonMembers) {
            Fail(Where() + ": more than " + std::to_string(kMaxJsonMembers) + " " +
                 (level.value->is_array() ? "values in an array" : "members in an object") +
                 " (a description has no larger one)");
            return nullptr;
        }
        if (level.value->is_array()) {
            level.value->push_back(std::move(value));
            return &level.value->back();
        }
        json& member = (*level.value)[level.key];
        member = std::move(value);
        return &member;
    }

    bool Open(json&& container) {
        if (m_open.size() >= kMaxJsonDepth) {
            return Fail(Where() + ": nested deeper than " + std::to_string(kMaxJsonDepth) +
                        " levels (a description has at most 8)");
        }
        json* placed = Place(std::move(container));
        if (placed == nullptr) {
            return false;
        }
        m_open.push_back({placed, {}});
        return true;
    }

    bool Close() {
        m_open.pop_back();
        return true;
    }

    json m_document;
    std::vector<Level> m_open;
    std::string m_error;
};

} // namespace

json ParseJsonDocument(std::span<const uint8_t> text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 0) {
            throw LabInputError("not JSON (a NUL byte at offset " + std::to_string(i) + ")");
        }
    }
    CDvStrictJsonBuilder builder;
    if (!json::sax_parse(text.begin(), text.end(), &builder)) {
        throw LabInputError(builder.Error().empty() ? std::string("not JSON") : builder.Error());
    }
    return std::move(builder.Document());
}

} // namespace SIGWEAVE::LAB
