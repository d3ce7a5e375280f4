/*
 * Gives the program's UTF-8 helpers: trimming, lower-casing, validation, UTF-16 conversion and
 * ASCII-insensitive comparison. Decoding and the White_Space property come from ICU's macros and
 * property lookup, while UTF-8 is encoded by hand in append_utf8. Invalid input never makes a call
 * fail: trimming stops at it, lower-casing falls back to the ASCII rule when ICU reports a
 * failure, and the converters put U+FFFD in its place. utf8_with_replacements chains the two
 * converters, and a text goes through UTF-16 only when is_valid_utf8 rejects it.
 */
#include "common/text.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace velm {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_white_space(UChar32 code_point) { return u_hasBinaryProperty(code_point, UCHAR_WHITE_SPACE) != 0; }

// Writes one code point as 1 to 4 bytes, chosen by its range; e.g. U+00E9 is under 0x800, so it
// becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9. Callers pass only BMP
// non-surrogates, combined pairs up to U+10FFFF or U+FFFD, so there is no range check.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Lets a unique_ptr close the ICU case map on every return path of to_lower_full.
struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::string trim_white_space(std::string_view text) {
    // Most texts start and end with a visible ASCII character: nothing to trim.
    const auto visible_ascii = [](char c) { return c > 0x20 && c < 0x7F; };
    // An empty text also returns here; white space or a non-ASCII byte at either end takes the
    // decoding path below.
    if (text.empty() || (visible_ascii(text.front()) && visible_ascii(text.back()))) return std::string(text);

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());

    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 code_point;
        // U8_NEXT moves next past one code point, or past an ill-formed sequence and sets a
        // negative code_point, which stops the trim there.
        U8_NEXT(bytes, next, length, code_point);
        if (code_point < 0 || !is_white_space(code_point)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 code_point;
        // U8_PREV moves previous back to the start of the last code point and never below begin,
        // so the two scans cannot cross; e.g. a text ending in C2 A0 decodes U+00A0 (White_Space)
        // and moves end back two bytes.
        U8_PREV(bytes, begin, previous, code_point);
        if (code_point < 0 || !is_white_space(code_point)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string to_lower_full(std::string_view text) {
    // ASCII maps to ASCII under the full rules too, and needs no case map.
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return to_lower_ascii(text);

    UErrorCode status = U_ZERO_ERROR;
    // The root locale: language-neutral mappings, with the final-sigma context rule.
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    // When the map cannot be opened, the ASCII rule is used instead, so non-ASCII letters keep
    // their case.
    if (U_FAILURE(status)) return to_lower_ascii(text);

    const auto length = static_cast<std::int32_t>(text.size());
    // Lower-casing grows a text by at most a factor of three (U+0130 takes two
    // bytes and gives three); one retry covers any estimate that falls short.
    std::string out(text.size() + text.size() / 2 + 16, '\0');
    status = U_ZERO_ERROR;
    std::int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                                text.data(), length, &status);
    // E.g. a 10-byte text first gets 10 + 5 + 16 = 31 bytes; on overflow ICU answers the needed
    // length in written, and the retry gets exactly that many.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(written), '\0');
        status = U_ZERO_ERROR;
        written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                       length, &status);
    }
    // Any other failure, including one on the retry, gives the ASCII result rather than a partial
    // ICU result.
    if (U_FAILURE(status)) return to_lower_ascii(text);
    // The buffer holds NULs past what ICU wrote; this cuts it to the written length.
    out.resize(static_cast<std::size_t>(written));
    return out;
}

char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower_ascii(c);
    return out;
}

// Accepts only well-formed sequences: the lead byte sets the trail count, and only the second
// byte's range narrows (for E0, ED, F0, F4). Leads C0, C1 and F5 to FF fail, and so does a trail
// byte with no lead.
bool is_valid_utf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        const std::uint8_t lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int trail_count;
        std::uint8_t second_low = 0x80, second_high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail_count = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail_count = 2;
            if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
            if (lead == 0xED) second_high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail_count = 3;
            if (lead == 0xF0) second_low = 0x90;   // no overlong forms
            if (lead == 0xF4) second_high = 0x8F;  // nothing beyond U+10FFFF
        } else {
            return false;
        }
        // The lead needs trail_count bytes after it: with three bytes left at i and a three-trail
        // lead, 3 <= 3 fails before anything past the end is read.
        if (length - i <= trail_count) return false;
        if (data[i + 1] < second_low || data[i + 1] > second_high) return false;
        for (int k = 2; k <= trail_count; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) return false;
        }
        i += trail_count + 1;
    }
    return true;
}

// A lead surrogate pairs only with a trail that directly follows it. A lead at the end, a lead
// before a non-trail, or a lone trail gives one U+FFFD, and decoding goes on at the next unit.
std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    // Each unit gives at least one byte; longer output just grows the string.
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (U16_IS_LEAD(unit) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
            append_utf8(out, static_cast<char32_t>(U16_GET_SUPPLEMENTARY(unit, units[i + 1])));
            ++i;
        } else if (U16_IS_SURROGATE(unit)) {
            append_utf8(out, replacement_character);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::u16string out;
    out.reserve(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 code_point;
        // Each maximal ill-formed subsequence becomes one U+FFFD.
        U8_NEXT(bytes, i, length, code_point);
        if (code_point < 0) code_point = replacement_character;
        // Code points above the BMP take two units: U+1F600 becomes D83D DE00.
        if (code_point >= 0x10000) {
            out.push_back(static_cast<char16_t>(U16_LEAD(code_point)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(code_point)));
        } else {
            out.push_back(static_cast<char16_t>(code_point));
        }
    }
    return out;
}

// Valid text is copied unchanged; only invalid text makes the round trip, where each negative
// U8_NEXT result becomes U+FFFD in the UTF-8 output.
std::string utf8_with_replacements(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    return utf16_to_utf8(utf8_to_utf16(text));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// Sizes are compared first, so a prefix match of equal length is a full match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_ignoring_ascii_case(a, b);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Both bytes go through the same ASCII rule, so non-ASCII bytes must match exactly.
        if (to_lower_ascii(text[i]) != to_lower_ascii(prefix[i])) return false;
    }
    return true;
}

}  // namespace velm
