// Body text decoding through ICU's converters.

#include <memory>
#include <string>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include "support/http.h"

namespace quorvane::support::detail {

namespace {

// ICU's own substitute callback may write U+001A for some legacy code pages; always write U+FFFD.
void write_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
    const UChar replacement = 0xFFFD;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view encoding_label) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(std::string(encoding_label).c_str(), &err));
    if (U_FAILURE(err) || !conv) return std::nullopt;
    ucnv_setToUCallBack(conv.get(), write_replacement, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return std::nullopt;

    std::u16string utf16;
    utf16.resize(bytes.size() * 2 + 16);
    UChar* target = utf16.data();
    const char* source = bytes.data();
    for (;;) {
        err = U_ZERO_ERROR;
        ucnv_toUnicode(conv.get(), &target, utf16.data() + utf16.size(), &source, bytes.data() + bytes.size(), nullptr,
                       /*flush=*/true, &err);
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        const auto used = static_cast<std::size_t>(target - utf16.data());
        utf16.resize(utf16.size() * 2);
        target = utf16.data() + used;
    }
    if (U_FAILURE(err)) return std::nullopt;
    utf16.resize(static_cast<std::size_t>(target - utf16.data()));

    // UTF-16 to UTF-8; lone surrogates cannot come out of a converter, but map them to U+FFFD anyway.
    std::string out;
    int32_t needed = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(nullptr, 0, &needed, utf16.data(), static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
    out.resize(static_cast<std::size_t>(needed));
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), needed, &needed, utf16.data(), static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr,
                       &err);
    if (U_FAILURE(err)) return std::nullopt;
    return out;
}

}  // namespace quorvane::support::detail
