// Body text decoding through the system's code pages.
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "support/http.h"
#include "support/text.h"

namespace quorvane::support::detail {

namespace {

// Pairs one label with its code page; several labels may share a code page.
struct CodePage {
    std::string_view label;
    UINT code_page;
};

// The common labels (lower-case) and their code pages; UTF-16 is decoded here, not by the system.
constexpr std::array<CodePage, 43> code_pages{{
    {"utf-8", CP_UTF8},     {"utf8", CP_UTF8},      {"unicode-1-1-utf-8", CP_UTF8},
    {"us-ascii", 20127},    {"ascii", 20127},       {"iso-8859-1", 28591},
    {"latin1", 28591},      {"l1", 28591},          {"iso-8859-2", 28592},
    {"iso-8859-3", 28593},  {"iso-8859-4", 28594},  {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},  {"iso-8859-7", 28597},  {"iso-8859-8", 28598},
    {"iso-8859-9", 28599},  {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
    {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"cp1252", 1252},       {"koi8-r", 20866},      {"koi8-u", 21866},
    {"shift_jis", 932},     {"shift-jis", 932},     {"sjis", 932},
    {"windows-31j", 932},   {"euc-jp", 20932},      {"iso-2022-jp", 50220},
    {"gb2312", 936},        {"gbk", 936},           {"gb18030", 54936},
    {"big5", 950},          {"euc-kr", 949},        {"ks_c_5601-1987", 949},
    {"macintosh", 10000},
}};

// Changes A to Z alone, whatever the locale, so that "UTF-8" matches the lower-case labels in the
// table.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// Builds each unit by shifting, independent of the machine's byte order: bytes 20 AC give 0x20AC
// as big-endian and 0xAC20 as little-endian.
std::string utf16_bytes_to_utf8(std::string_view bytes, bool big_endian) {
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    // Comparing i + 1 with the size leaves an odd last byte unread and also holds for empty input,
    // where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
    }
    std::string out = text::utf16_to_utf8(units);
    if (bytes.size() % 2 != 0) text::append_utf8(out, text::replacement_character);  // a cut-off unit
    return out;
}

}  // namespace

// UTF-16 and UTF-8 are decoded by the text functions, which replace bad input and do not fail; the
// other labels go through the system. None means an unknown label, a code page the system refuses,
// or a multi-byte body too long for one call.
std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view encoding_label) {
    const std::string label = lower_ascii(encoding_label);
    // Plain "utf-16" is read as little-endian.
    if (label == "utf-16le" || label == "utf-16") return utf16_bytes_to_utf8(bytes, false);
    if (label == "utf-16be") return utf16_bytes_to_utf8(bytes, true);
    const auto found =
        std::find_if(code_pages.begin(), code_pages.end(), [&](const CodePage& entry) { return entry.label == label; });
    if (found == code_pages.end()) return std::nullopt;
    if (found->code_page == CP_UTF8) return text::utf8_lossy(bytes);
    // MultiByteToWideChar fails on a length of zero, which would be taken below for a missing code
    // page.
    if (bytes.empty()) return std::string();

    // The system maps undecodable bytes to its default character for legacy code pages; a
    // 32-bit length limits one call, so long bodies go in pieces.
    std::string out;
    // 256 MiB, well within the int length the call takes. A 600 MiB single-byte body goes as 256,
    // 256 and 88 MiB.
    constexpr std::size_t piece = std::size_t{1} << 28;
    // These are the table's code pages in which a character can take more than one byte. A new
    // entry of that kind must be added here as well, or a long body could be cut inside a
    // character.
    const bool multi_byte = found->code_page == 932 || found->code_page == 936 || found->code_page == 949 ||
                            found->code_page == 950 || found->code_page == 20932 || found->code_page == 54936 ||
                            found->code_page == 50220;
    if (multi_byte && bytes.size() > piece) return std::nullopt;  // a piece could split a character
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
        const auto part = bytes.substr(offset, piece);
        // The first call has no output buffer and returns the number of UTF-16 units needed; the
        // second fills exactly that many. The explicit input length means no terminating null is
        // counted.
        const int needed =
            ::MultiByteToWideChar(found->code_page, 0, part.data(), static_cast<int>(part.size()), nullptr, 0);
        if (needed <= 0) return std::nullopt;  // the code page is not installed
        std::u16string units(static_cast<std::size_t>(needed), u'\0');
        ::MultiByteToWideChar(found->code_page, 0, part.data(), static_cast<int>(part.size()),
                              reinterpret_cast<wchar_t*>(units.data()), needed);
        out += text::utf16_to_utf8(units);
    }
    return out;
}

}  // namespace quorvane::support::detail
