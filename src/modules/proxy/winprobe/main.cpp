// winprobe: tells a player proxy whether a PotPlayer instance runs and where its playback stands.
//
//   winprobe find   ->  {"found":true,"hwnd":<handle>}  or  {"found":false}
//   winprobe info   ->  {"found":true,"position":P,"duration":D,"state":S,
//                        "rect":{"Left":l,"Top":t,"Right":r,"Bottom":b}}  or  {"found":false}
//
// It asks the player's main window through window messages, writes exactly one line of compact JSON to
// standard output (ending in a single '\n', no '\r'), never writes to standard error and always exits 0.
// Only the first argument counts; further ones are ignored.
//
// Strings in the JSON (only the echoed argument of an unknown command can hold arbitrary text) are
// written as pure ASCII: '"' and '\' are backslash-escaped, control characters and DEL use the short
// escapes (\b \f \n \r \t) or \u00XX, and every non-ASCII character is a \uXXXX escape of its UTF-16
// code unit, a character outside the BMP therefore a surrogate pair of two escapes. An unpaired
// surrogate (Windows command lines may hold one) becomes \ufffd, so the line is always valid JSON and
// reads the same whatever the console's code page.
//
// The three user32 functions are looked up by name at first use, so the program imports only kernel32
// and the C runtime.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace SIGWEAVE {
namespace {

constexpr UINT kPlayerMessage = 0x0400; // WM_USER: the first private message number
constexpr WPARAM kCmdPosition = 0x5004;
constexpr WPARAM kCmdDuration = 0x5002;
constexpr WPARAM kCmdState = 0x5006;
constexpr const char* kNullHwnd = "hwnd is null";

// The window rectangle in screen coordinates, as the window system reports it.
struct winRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

// The answer of `info`. Rect is omitted when null, Error when empty, Hwnd when zero.
struct infoResult {
    bool Found = true;
    int64_t Position = 0;
    int64_t Duration = 0;
    int64_t State = 0;
    const winRect* Rect = nullptr;
    std::string Error;
    int64_t Hwnd = 0;
};

struct cmdResult {
    uint64_t Value = 0;
    std::string Error;
};

struct rectResult {
    winRect Rect;
    std::string Error;
};

// user32, taken by name when first needed. A missing DLL or function leaves the pointer null, which the
// callers treat like "no window".
class CDvUser32 {
public:
    using FindWindowWFn = HWND(WINAPI*)(LPCWSTR, LPCWSTR);
    using SendMessageWFn = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
    using GetWindowRectFn = BOOL(WINAPI*)(HWND, LPRECT);

    static const CDvUser32& Get() {
        static const CDvUser32 s_user32;
        return s_user32;
    }

    FindWindowWFn m_findWindowW = nullptr;
    SendMessageWFn m_sendMessageW = nullptr;
    GetWindowRectFn m_getWindowRect = nullptr;

private:
    CDvUser32() {
        HMODULE module = LoadLibraryW(L"user32.dll");
        if (module == nullptr) {
            return;
        }
        m_findWindowW = Lookup<FindWindowWFn>(module, "FindWindowW");
        m_sendMessageW = Lookup<SendMessageWFn>(module, "SendMessageW");
        m_getWindowRect = Lookup<GetWindowRectFn>(module, "GetWindowRect");
        // The module stays loaded for the life of the process: the pointers above point into it.
    }

    template <typename Fn>
    static Fn Lookup(HMODULE module, const char* name) {
        // Through void(*)() because GetProcAddress's FARPROC has no real signature.
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    }
};

HWND findPotPlayer() {
    const auto findWindow = CDvUser32::Get().m_findWindowW;
    if (findWindow == nullptr) {
        return nullptr;
    }
    for (const wchar_t* className : {L"PotPlayer64", L"PotPlayer"}) {
        if (HWND hwnd = findWindow(className, nullptr); hwnd != nullptr) {
            return hwnd;
        }
    }
    return nullptr;
}

// Sends synchronously and waits as long as the player takes; errors of the send itself are not looked at.
cmdResult sendCmd(HWND hwnd, WPARAM cmd) {
    if (hwnd == nullptr) {
        return {0, kNullHwnd};
    }
    const auto sendMessage = CDvUser32::Get().m_sendMessageW;
    if (sendMessage == nullptr) {
        return {0, "SendMessageW is not available"};
    }
    return {static_cast<uint64_t>(sendMessage(hwnd, kPlayerMessage, cmd, 0)), {}};
}

rectResult getWindowRect(HWND hwnd) {
    if (hwnd == nullptr) {
        return {{}, kNullHwnd};
    }
    const auto query = CDvUser32::Get().m_getWindowRect;
    if (query == nullptr) {
        return {{}, "GetWindowRect is not available"};
    }
    RECT rect{};
    rectResult result;
    if (!query(hwnd, &rect)) {
        result.Error = "GetWindowRect failed with error " + std::to_string(GetLastError());
    }
    result.Rect = {rect.left, rect.top, rect.right, rect.bottom};
    return result;
}

// Compact JSON, written in call order: members are separated by commas as they come.
class CDvJsonWriter {
public:
    void BeginObject() {
        Separate();
        m_text += '{';
        m_needComma = false;
    }
    void EndObject() {
        m_text += '}';
        m_needComma = true;
    }
    void Key(std::string_view key) {
        Separate();
        m_text += '"';
        m_text += key; // keys are fixed ASCII names
        m_text += "\":";
        m_needComma = false;
    }
    void Bool(bool value) {
        Separate();
        m_text += value ? "true" : "false";
        m_needComma = true;
    }
    void Int(int64_t value) {
        Separate();
        m_text += std::to_string(value);
        m_needComma = true;
    }
    void String(std::string_view ascii) {
        Separate();
        m_text += '"';
        for (const char c : ascii) {
            AppendEscaped(static_cast<unsigned char>(c));
        }
        m_text += '"';
        m_needComma = true;
    }
    // UTF-16 text, escaped as described at the top of this file.
    void String(std::string_view asciiPrefix, std::wstring_view text) {
        Separate();
        m_text += '"';
        for (const char c : asciiPrefix) {
            AppendEscaped(static_cast<unsigned char>(c));
        }
        for (size_t i = 0; i < text.size(); ++i) {
            const auto unit = static_cast<uint16_t>(text[i]);
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                static_cast<uint16_t>(text[i + 1]) >= 0xDC00 &&
                static_cast<uint16_t>(text[i + 1]) <= 0xDFFF) {
                AppendUnicodeEscape(unit);
                AppendUnicodeEscape(static_cast<uint16_t>(text[++i]));
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                AppendUnicodeEscape(0xFFFD);
            } else {
                AppendEscaped(unit);
            }
        }
        m_text += '"';
        m_needComma = true;
    }

    const std::string& Text() const { return m_text; }

private:
    void Separate() {
        if (m_needComma) {
            m_text += ',';
        }
    }
    void AppendEscaped(uint16_t unit) {
        switch (unit) {
        case '"':
            m_text += "\\\"";
            return;
        case '\\':
            m_text += "\\\\";
            return;
        case '\b':
            m_text += "\\b";
            return;
        case '\f':
            m_text += "\\f";
            return;
        case '\n':
            m_text += "\\n";
            return;
        case '\r':
            m_text += "\\r";
            return;
        case '\t':
            m_text += "\\t";
            return;
        default:
            break;
        }
        if (unit < 0x20 || unit >= 0x7F) {
            AppendUnicodeEscape(unit);
        } else {
            m_text += static_cast<char>(unit);
        }
    }
    void AppendUnicodeEscape(uint16_t unit) {
        static constexpr char kHex[] = "0123456789abcdef";
        m_text += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            m_text += kHex[(unit >> shift) & 0xF];
        }
    }

    std::string m_text;
    bool m_needComma = false;
};

std::string ToJson(const infoResult& info) {
    CDvJsonWriter json;
    json.BeginObject();
    json.Key("found");
    json.Bool(info.Found);
    json.Key("position");
    json.Int(info.Position);
    json.Key("duration");
    json.Int(info.Duration);
    json.Key("state");
    json.Int(info.State);
    if (info.Rect != nullptr) {
        json.Key("rect");
        json.BeginObject();
        json.Key("Left");
        json.Int(info.Rect->Left);
        json.Key("Top");
        json.Int(info.Rect->Top);
        json.Key("Right");
        json.Int(info.Rect->Right);
        json.Key("Bottom");
        json.Int(info.Rect->Bottom);
        json.EndObject();
    }
    if (!info.Error.empty()) {
        json.Key("error");
        json.String(info.Error);
    }
    if (info.Hwnd != 0) {
        json.Key("hwnd");
        json.Int(info.Hwnd);
    }
    json.EndObject();
    return json.Text();
}

std::string NotFoundJson(std::string_view error = {}, std::wstring_view detail = {}) {
    CDvJsonWriter json;
    json.BeginObject();
    json.Key("found");
    json.Bool(false);
    if (!error.empty()) {
        json.Key("error");
        json.String(error, detail);
    }
    json.EndObject();
    return json.Text();
}

std::string FoundJson(HWND hwnd) {
    CDvJsonWriter json;
    json.BeginObject();
    json.Key("found");
    json.Bool(true);
    json.Key("hwnd");
    json.Int(static_cast<int64_t>(reinterpret_cast<intptr_t>(hwnd)));
    json.EndObject();
    return json.Text();
}

std::string Info() {
    HWND hwnd = findPotPlayer();
    if (hwnd == nullptr) {
        return NotFoundJson();
    }
    infoResult info;
    info.Position = static_cast<int64_t>(sendCmd(hwnd, kCmdPosition).Value);
    info.Duration = static_cast<int64_t>(sendCmd(hwnd, kCmdDuration).Value);
    // Only the low 32 bits of the state reply count, sign-extended: 0xFFFFFFFF is -1.
    const auto state = static_cast<uint32_t>(sendCmd(hwnd, kCmdState).Value & 0xFFFFFFFFu);
    info.State = static_cast<int64_t>(static_cast<int32_t>(state));
    // A failed query still gives a rect, with whatever values came back.
    const rectResult rect = getWindowRect(hwnd);
    info.Rect = &rect.Rect;
    return ToJson(info);
}

std::string Dispatch(int argc, wchar_t** argv) {
    if (argc < 2) {
        return NotFoundJson("usage: winprobe <find|info>");
    }
    const std::wstring_view command = argv[1];
    if (command == L"find") {
        HWND hwnd = findPotPlayer();
        return hwnd != nullptr ? FoundJson(hwnd) : NotFoundJson();
    }
    if (command == L"info") {
        return Info();
    }
    return NotFoundJson("unknown command ", command);
}

// Writes the bytes as they are (no text-mode "\r\n"); a closed or missing stdout is not an error here.
void WriteLine(std::string line) {
    line += '\n';
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return;
    }
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(out, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        left -= written;
    }
}

} // namespace
} // namespace SIGWEAVE

int wmain(int argc, wchar_t** argv) {
    try {
        SIGWEAVE::WriteLine(SIGWEAVE::Dispatch(argc, argv));
    } catch (...) {
        // Only allocation can throw here; the exit status stays 0 whatever happens.
    }
    return 0;
}
