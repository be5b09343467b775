/*
 * Validates, converts, trims and shortens UTF-8 text. Nearly everything goes through decode_at,
 * which reads one sequence and reports how many bytes it used, at least one even for bad input, so
 * the loops always advance. Bad bytes do not stop the conversions: they become U+FFFD, while the
 * functions that return views or collapse spaces leave them as they were. append_utf8 is the
 * counterpart that encodes, shared by the repair and the UTF-16 conversion.
 */
#include "support/text.h"

#include <cstdint>

namespace quorvane::support::text {

namespace {

struct Decoded {
    char32_t scalar;     // replacement_character when invalid
    std::size_t length;  // bytes consumed: the sequence, or its maximal invalid subpart (>= 1)
    bool valid;
};

// Decodes one scalar at `pos` following the Unicode table of well-formed UTF-8 byte sequences.
// For an ill-formed sequence, consumes its maximal subpart: the longest prefix that could start
// a well-formed sequence, at least one byte.
Decoded decode_at(std::string_view bytes, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need = 0;
    // The range allowed for the second byte, narrowed below for some lead bytes; later bytes may
    // be anything from 0x80 to 0xBF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t scalar = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        scalar = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        scalar = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        scalar = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // A stray continuation byte, 0xC0 or 0xC1 (which could only start overlong forms), or a
        // byte above 0xF4: skipped alone.
        return {replacement_character, 1, false};
    }

    std::size_t i = 1;
    for (; i <= need; ++i) {
        // The text ends inside the sequence: for E2 82 at the end, i is 2, so both bytes count as
        // one error.
        if (pos + i >= bytes.size()) return {replacement_character, i, false};
        const unsigned char b = byte(pos + i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // The offending byte is not consumed, as it may start a sequence of its own: E2 41 gives
        // one error of length 1, then the letter A.
        if (b < min || b > max) return {replacement_character, i, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        scalar = (scalar << 6) | (b & 0x3F);
    }
    return {scalar, need + 1, true};
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII runs are the common case.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Decoded d = decode_at(bytes, pos);
        if (!d.valid) return pos;
        pos += d.length;
    }
    return bytes.size();
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string utf8_lossy(std::string_view bytes) {
    std::size_t valid = valid_utf8_prefix(bytes);
    if (valid == bytes.size()) return std::string(bytes);
    // The valid prefix is copied in one go; only the rest is decoded piece by piece. The bytes 61
    // FF 62 become 61 EF BF BD 62.
    std::string out(bytes.substr(0, valid));
    std::size_t pos = valid;
    while (pos < bytes.size()) {
        const Decoded d = decode_at(bytes, pos);
        if (d.valid) {
            out.append(bytes.substr(pos, d.length));
        } else {
            append_utf8(out, replacement_character);
        }
        pos += d.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so the output stays valid whatever
    // is passed in.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement_character;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC gives E2 82 AC: the top four bits, then two groups of six.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // The bounds check comes before units[i + 1] is read, so a high surrogate at the end
        // counts as lone.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            const char32_t c =
                0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00);
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            append_utf8(out, c);
            ++i;
        } else {
            // A lone surrogate of either kind maps to U+FFFD inside append_utf8.
            append_utf8(out, u);
        }
    }
    return out;
}

// Looks for a lone surrogate first and converts only when there is none, so U+FFFD in the result
// can only come from the input itself.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return utf16_to_utf8(units);
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: a sequence never yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const Decoded d = decode_at(utf8, pos);
        pos += d.length;
        // Invalid input needs no case of its own, because decode_at already returns the
        // replacement character. U+1F600 leaves v = 0xF600, which splits into D83D and DE00.
        if (d.scalar >= 0x10000) {
            const char32_t v = d.scalar - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(d.scalar));
        }
    }
    return out;
}

// The result is a view into the argument, so it must not outlive that text. An invalid byte ends
// the trimming and is kept.
std::string_view trim_start(std::string_view utf8) {
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const Decoded d = decode_at(utf8, pos);
        if (!d.valid || !is_white_space(d.scalar)) break;
        pos += d.length;
    }
    return utf8.substr(pos);
}

std::string_view trim_end(std::string_view utf8) {
    std::size_t end = utf8.size();
    while (end > 0) {
        // Step back to the start of the last sequence (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) {
            --start;
        }
        const Decoded d = decode_at(utf8, start);
        // The decoded sequence must end exactly at `end`. For a space followed by a stray 0x80,
        // the step back lands on the space, whose length of 1 falls short, so nothing is trimmed.
        if (!d.valid || start + d.length != end || !is_white_space(d.scalar)) break;
        end = start;
    }
    return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

std::string collapse_white_space(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    bool gap = false;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const Decoded d = decode_at(utf8, pos);
        if (d.valid && is_white_space(d.scalar)) {
            // Stays false until something has been written, which drops leading white space.
            gap = !out.empty();
        } else {
            // A run becomes one space only when more text follows, so trailing white space
            // vanishes too: "  a \t b " gives "a b".
            if (gap) out.push_back(' ');
            gap = false;
            out.append(utf8.substr(pos, d.length));
        }
        pos += d.length;
    }
    return out;
}

std::u32string to_scalars(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Decoded d = decode_at(utf8, pos);
        out.push_back(d.scalar);
        pos += d.length;
    }
    return out;
}

// Counts an invalid subpart as one, so the result equals the length of to_scalars() for the same
// text.
std::size_t count_scalars(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < utf8.size(); pos += decode_at(utf8, pos).length) ++count;
    return count;
}

// Cuts only between decoded sequences, so no character is split; a text with fewer scalars comes
// back whole. The view points into the argument.
std::string_view truncate_scalars(std::string_view utf8, std::size_t max_scalars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_scalars && pos < utf8.size(); ++n) {
        pos += decode_at(utf8, pos).length;
    }
    return utf8.substr(0, pos);
}

}  // namespace quorvane::support::text
