/*
 * Turns a finished display check into labelled text lines or a single line of JSON. Both printers
 * take the report in the same order: driver and path facts, the displays, then the recovery
 * journal. They share one escaper, which copies valid UTF-8 and spells out control characters and
 * stray bytes, so an escaped string can neither start a new line nor close a JSON string early.
 * JSON is put together by a small builder that appends members as they are called, so call order
 * is key order.
 */
#include "sigweave/check/check_report.h"

#include "sigweave/output/display/capability_word.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace SIGWEAVE {
namespace {

// The length of the UTF-8 sequence at text[i], 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    // char may be signed; without the cast a byte such as 0xC3 would be negative and pass as ASCII
    // in the comparison with 0x80.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    // The high bits of the first byte give the length: 0xE2 masks to 0xE0 and means 3, while a
    // continuation byte such as 0x82 matches no pattern and gives 0.
    std::size_t n = b < 0x80             ? 1
                    : (b & 0xE0) == 0xC0 ? 2
                    : (b & 0xF0) == 0xE0 ? 3
                    : (b & 0xF8) == 0xF0 ? 4
                                         : 0;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII. The size test must come before the
    // reads below: a text ending in E2 82 claims three bytes but has two, so it is refused here.
    if (n == 0 || (n == 2 && b < 0xC2) || i + n > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // The second byte has a narrower range after four lead bytes: E0 80 and F0 80 would be
    // overlong, ED A0 would encode a surrogate, and F4 90 would lie above U+10FFFF.
    if ((n == 3 && b == 0xE0 && byte(i + 1) < 0xA0) || (n == 3 && b == 0xED && byte(i + 1) >= 0xA0) ||
        (n == 4 && b == 0xF0 && byte(i + 1) < 0x90) ||
        (n == 4 && (b > 0xF4 || (b == 0xF4 && byte(i + 1) >= 0x90)))) {
        return 0;
    }
    return n;
}

// Outside text on one line: control characters, DEL and stray bytes escaped; json: as a JSON string body.
std::string Escape(std::string_view text, bool json) {
    std::string out;
    char hex[8];
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = Utf8Length(text, i);
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        // Quotes and backslashes are escaped only for JSON, so a name like \\.\DISPLAY1 stays
        // readable in the text report.
        if (n == 1 && c >= 0x20 && c != 0x7F) {
            if (json && (c == '"' || c == '\\')) {
                out += '\\';
            }
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (n == 0 && c >= 0x80) {
            // A stray byte: the four characters \xNN (in JSON too, so a reader never takes it for a
            // character it was not).
            std::snprintf(hex, sizeof hex, json ? "\\\\x%02x" : "\\x%02x", c);
            out += hex;
        } else {
            std::snprintf(hex, sizeof hex, json ? "\\u%04x" : "\\x%02x", c);
            out += hex;
        }
        // Only one byte is consumed after a stray one, so the next is judged afresh: E2 41 comes
        // out as \xe2 followed by A.
        ++i;
    }
    return out;
}

std::string Quoted(std::string_view text) {
    return "\"" + Escape(text, true) + "\"";
}
std::string Line(std::string_view text) {
    return Escape(text, false);
}
// Converts without escaping; callers pass the result on to Line or to a JSON text member.
std::string Wide(const std::wstring& text) {
    return DvUtf8FromWide(text);
}
const char* Bool(bool value) {
    return value ? "true" : "false";
}

// A JSON object written key by key, in order.
class CJsonObject {
public:
    // The value goes in unchanged, so it must already be valid JSON; only the key is quoted here.
    // The text starts as "{", so a length above 1 means a member is already present and a comma is
    // due.
    CJsonObject& Raw(std::string_view key, const std::string& value) {
        m_text += m_text.size() > 1 ? "," : "";
        m_text += Quoted(key) + ":" + value;
        return *this;
    }
    CJsonObject& Text(std::string_view key, std::string_view value) { return Raw(key, Quoted(value)); }
    // int64_t holds the full range of both int32_t and uint32_t, so a status of -3 keeps its sign
    // and a large unsigned id stays positive.
    CJsonObject& Number(std::string_view key, int64_t value) { return Raw(key, std::to_string(value)); }
    CJsonObject& Flag(std::string_view key, bool value) { return Raw(key, Bool(value)); }
    std::string Done() const { return m_text + "}"; }

private:
    std::string m_text = "{";
};

std::string Lines(const std::vector<std::string>& lines) {
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += (i != 0 ? "," : "") + Quoted(lines[i]);
    }
    return out + "]";
}

// An empty fingerprint is written as null, which keeps "not formed" apart from a value. The
// authorized key is null in every report.
std::string StateJson(const DvCheckDisplay& d) {
    return CJsonObject()
        .Number("eligibility", d.state.eligibility)
        .Number("colourSource", d.state.colourSource)
        .Number("windowsColourMode", d.state.windowsColourMode)
        .Number("driverHdrMode", d.state.driverHdrMode)
        .Number("driverOutputMode", d.state.driverOutputMode)
        .Number("dxgiColourSpace", d.state.dxgiColourSpace)
        .Text("target", d.state.target)
        .Text("reason", d.state.reason)
        .Raw("fingerprint", d.fingerprint.empty() ? "null" : Quoted(d.fingerprint))
        .Raw("authorized", "null")
        .Done();
}

std::string EdidJson(const DvCheckDisplay& d) {
    CJsonObject j;
    j.Flag("read", d.edid.read).Number("status", d.edid.status).Number("kind", d.edid.kind);
    const DvEdidEvidence& e = d.edid.evidence;
    // An unread EDID still gets the keys of the full object, in the same order, each as null, so
    // default zeros are not mistaken for readings. A key added to the chain below belongs in this
    // list too.
    if (!d.edid.read) {
        for (const char* key :
             {"valid", "rgb50", "rgb60", "scdc", "dolbyBlocks", "vsvdbVersion", "vsvdbInterface",
              "maxTmdsMhz", "maxFrl", "baseDeclared", "effectiveDeclared", "eeodbCount", "reason", "bytes"}) {
            j.Raw(key, "null");
        }
        return j.Done();
    }
    return j.Flag("valid", e.valid)
        .Flag("rgb50", e.rgb50)
        .Flag("rgb60", e.rgb60)
        .Flag("scdc", e.scdc)
        .Number("dolbyBlocks", e.dolbyBlocks)
        .Number("vsvdbVersion", e.vsvdbVersion)
        .Number("vsvdbInterface", e.vsvdbInterface)
        .Number("maxTmdsMhz", e.maxTmdsMhz)
        .Number("maxFrl", e.maxFrl)
        .Number("baseDeclared", static_cast<int64_t>(e.baseDeclared))
        .Number("effectiveDeclared", static_cast<int64_t>(e.effectiveDeclared))
        .Number("eeodbCount", e.eeodbCount)
        .Text("reason", e.reason)
        .Number("bytes", static_cast<int64_t>(d.edid.bytes.size()))
        .Done();
}

std::string ModeJson(const DvCheckDisplay& d, const DvCheckQuery& query) {
    const DvCheckMode& m = d.mode;
    char fps[32];
    // Six significant digits, without trailing zeros: 23.976 stays 23.976 and 60.0 becomes 60. The
    // result is inserted unquoted as a JSON number.
    std::snprintf(fps, sizeof fps, "%.6g", query.fps);
    return CJsonObject()
        .Raw("fps", fps)
        .Number("size", query.sizeRequest)
        .Raw("row", m.row ? std::to_string(*m.row) : "null")
        .Number("width", m.width)
        .Number("height", m.height)
        .Number("refreshMilliHz", m.refreshMilliHz)
        .Number("pixelClock", m.pixelClock)
        .Number("windowsRefresh", m.windowsRefresh)
        .Flag("alreadySelected", m.alreadySelected)
        .Raw("refused", m.refused ? Quoted(*m.refused) : "null")
        .Number("lastEntryResult", m.lastEntryResult)
        .Raw("log", Lines(d.log))
        .Done();
}

// Without a word the status decides the message: 0 means the driver answered and the display
// reports no Dolby Vision, anything else means the read did not succeed.
std::string CapabilityText(const DvCheckDisplay& d) {
    if (!d.capabilityWord) {
        return d.capabilityStatus == 0 ? "the display does not report Dolby Vision"
                                       : "unread (driver status " + std::to_string(d.capabilityStatus) + ")";
    }
    char text[160];
    std::snprintf(text, sizeof text, "0x%08" PRIx32 " (VSVDB v%u, 2160p60 %s, interface %u)",
                  *d.capabilityWord, CapabilityVsvdbVersion(*d.capabilityWord),
                  CapabilitySupports2160p60(*d.capabilityWord) ? "yes" : "no",
                  CapabilityInterface(*d.capabilityWord));
    return text;
}

} // namespace

std::string DvCheckEdidFileName(const DvCheckDisplay& display) {
    std::string name = Wide(display.identity.gdiName);
    // rfind with position 0 tests only the start of the name, so the four-character device prefix
    // is removed there and nowhere else.
    if (name.rfind("\\\\.\\", 0) == 0) {
        name.erase(0, 4);
    }
    // Works on UTF-8 bytes, so a two-byte letter such as é becomes two underscores. Dots, colons
    // and path separators are replaced as well.
    for (char& c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        c = keep ? c : '_';
    }
    // \\.\DISPLAY1 with id 5 gives DISPLAY1-5.bin. The id also separates displays whose names
    // become equal after the replacement.
    return (name.empty() ? std::string("display") : name) + "-" + std::to_string(display.identity.displayId) +
           ".bin";
}

std::string DvCheckReportJson(const DvCheckReport& report, const DvCheckQuery& query) {
    // The builder makes only objects, so the array is joined by hand; with no displays it is [].
    // Nested objects go in through Raw, because Text would turn them into quoted strings.
    std::string displays = "[";
    for (std::size_t i = 0; i < report.displays.size(); ++i) {
        const DvCheckDisplay& d = report.displays[i];
        displays += (i != 0 ? "," : "") +
                    CJsonObject()
                        .Text("gdiName", Wide(d.identity.gdiName))
                        .Text("physicalPath", Wide(d.identity.physicalPath))
                        .Number("displayId", d.identity.displayId)
                        .Number("edidManufactureId", d.identity.edidManufactureId)
                        .Number("edidProductCodeId", d.identity.edidProductCodeId)
                        .Number("connectorInstance", d.identity.connectorInstance)
                        .Number("outputTechnology", d.identity.outputTechnology)
                        .Flag("nvidia", d.nvidia)
                        .Flag("uniqueHdmi", d.uniqueHdmi)
                        .Raw("capabilityWord", d.capabilityWord ? std::to_string(*d.capabilityWord) : "null")
                        .Number("capabilityStatus", d.capabilityStatus)
                        .Raw("state", StateJson(d))
                        .Raw("edid", EdidJson(d))
                        .Raw("mode", ModeJson(d, query))
                        .Done();
    }
    displays += "]";
    return CJsonObject()
               .Flag("driver", report.driver)
               .Flag("pathsRead", report.pathsRead)
               .Raw("log", Lines(report.log))
               .Raw("displays", displays)
               .Raw("journal", CJsonObject()
                                   .Flag("present", report.journalPresent)
                                   .Raw("restore", Lines(report.recovery))
                                   .Done())
               .Done() +
           "\n";
}

std::string DvCheckReportText(const DvCheckReport& report, const DvCheckQuery& query) {
    std::string out;
    // snprintf cuts a line formatted here at 511 characters instead of running past the buffer.
    // Log lines are joined as std::string and have no such limit.
    char buffer[512];
    const auto add = [&](const std::string& line) { out += line + "\n"; };
    add(std::string("NVIDIA driver: ") +
        (report.driver ? "available" : "not available (no NVIDIA card or driver)"));
    // A count of 0 means Windows reported no active path, which is a different result from a
    // failed read.
    add(std::string("active display paths: ") +
        (report.pathsRead ? std::to_string(report.displays.size()) : std::string("cannot be read")));
    for (const std::string& line : report.log) {
        add("  log: " + Line(line));
    }
    for (const DvCheckDisplay& d : report.displays) {
        add("");
        add("display " + Line(Wide(d.identity.gdiName)) + " (NVIDIA display id " +
            std::to_string(d.identity.displayId) + ")");
        // The string that Line returns lives until the whole call ends, so its c_str() is valid
        // here but must not be kept in a variable for later.
        std::snprintf(buffer, sizeof buffer,
                      "  physical target: %s, EDID ids %04x:%04x, connector %u, output technology %u",
                      d.identity.physicalPath.empty() ? "unread"
                                                      : Line(Wide(d.identity.physicalPath)).c_str(),
                      d.identity.edidManufactureId, d.identity.edidProductCodeId,
                      d.identity.connectorInstance, d.identity.outputTechnology);
        add(buffer);
        add(std::string("  unique HDMI target on NVIDIA: ") + (d.uniqueHdmi ? "yes" : "no"));
        add("  Dolby Vision capability word: " + CapabilityText(d));
        // The evidence is filled only after a successful read; otherwise the status is all there
        // is to print.
        if (d.edid.read) {
            const DvEdidEvidence& e = d.edid.evidence;
            std::snprintf(
                buffer, sizeof buffer,
                "  EDID: %zu bytes (kind %u), VIC 96 %s, VIC 97 %s, max TMDS %u MHz, max FRL %u, SCDC %s, "
                "Dolby VSVDB %u block(s) v%u interface %u",
                d.edid.bytes.size(), d.edid.kind, e.rgb50 ? "listed" : "not listed",
                e.rgb60 ? "listed" : "not listed", e.maxTmdsMhz, e.maxFrl, e.scdc ? "present" : "absent",
                e.dolbyBlocks, e.vsvdbVersion, e.vsvdbInterface);
            add(buffer);
            add(std::string("  EDID verdict: ") + e.reason);
        } else {
            add("  EDID: unread (driver status " + std::to_string(d.edid.status) + ")");
        }
        std::snprintf(
            buffer, sizeof buffer,
            "  display state: %d (%s); Windows colour %d (source %d), driver HDR %d, driver output %d, "
            "DXGI colour space %d",
            d.state.eligibility, Line(d.state.reason).c_str(), d.state.windowsColourMode,
            d.state.colourSource, d.state.driverHdrMode, d.state.driverOutputMode, d.state.dxgiColourSpace);
        add(buffer);
        add("  state target: " + Line(d.state.target) +
            (d.fingerprint.empty() ? std::string() : ", fingerprint " + d.fingerprint));
        // Only the first half of the line: both branches below append to it, so buffer must not be
        // reused before then. That is why the row details get an array of their own.
        std::snprintf(buffer, sizeof buffer, "  mode for %.3f fps, size %d: ", query.fps, query.sizeRequest);
        if (d.mode.row) {
            char mode[200];
            // Dividing by 1000.0 keeps the fraction: 23976 mHz prints as 23.976 Hz. The pixel
            // clock counts 10 kHz units, so 59400 prints as 594.00 MHz.
            std::snprintf(mode, sizeof mode,
                          "row %zu, %ux%u at %.3f Hz, pixel clock %.2f MHz, Windows refresh %d, %s",
                          *d.mode.row, d.mode.width, d.mode.height, d.mode.refreshMilliHz / 1000.0,
                          d.mode.pixelClock / 100.0, d.mode.windowsRefresh,
                          d.mode.alreadySelected ? "already selected" : "not selected now");
            add(buffer + std::string(mode));
        } else {
            add(buffer + std::string("refused: ") +
                (d.mode.refused ? Line(*d.mode.refused) : std::string("(without a message)")));
        }
        for (const std::string& line : d.log) {
            add("  log: " + Line(line));
        }
    }
    add("");
    add(std::string("recovery journal: ") + (report.journalPresent ? "present" : "none"));
    // Printed with or without a journal, since the check logs a line of its own when there is
    // nothing to restore.
    for (const std::string& line : report.recovery) {
        add("  " + Line(line));
    }
    return out;
}

} // namespace SIGWEAVE
