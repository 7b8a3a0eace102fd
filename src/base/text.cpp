/*
 * Provides UTF-8 validation, repair, decoding and encoding, plus trimming, splitting and a few
 * ASCII helpers. Validation and repair share sequence_length, which accepts only well-formed
 * sequences (no overlong forms, surrogates or values past U+10FFFF), and both skip ASCII runs
 * eight bytes at a time with ascii_end. next_code_point and the trimming and splitting built on it
 * do not check their input, so callers must pass valid UTF-8.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quillet {
namespace {

// Length of the well-formed sequence at the start of `s`, or 0. When 0,
// `bad` receives the length of the maximal ill-formed subpart to replace.
size_t sequence_length(std::string_view s, size_t& bad) {
  // Callers only ask for bytes that lie inside s; the loop below checks the bound before each
  // read.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  // A bad lead byte is replaced on its own unless valid continuation bytes extend the bad part
  // below.
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms. Continuation bytes 80–BF and leads F5–FF also fall
  // to the final branch and fail.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    // After E0 the second byte must be A0 or higher to rule out overlong forms; after ED it must
    // be at most 9F to rule out the surrogates U+D800–U+DFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    // After F0, 90 or higher rules out overlong forms; after F4, at most 8F keeps the value at or
    // below U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= s.size()) return 0;
    unsigned char first_lo = i == 1 ? lo : 0x80, first_hi = i == 1 ? hi : 0xBF;
    if (b(i) < first_lo || b(i) > first_hi) return 0;
    // Each accepted continuation widens the bad part. For E2 82 41, bad ends at 2, so E2 82
    // becomes one U+FFFD and 'A' is kept.
    bad = i + 1;
  }
  return need;
}

// Where the run of ASCII bytes that begins at `i` ends, looked at eight
// bytes at a time: most texts are mostly ASCII, and some are megabytes long.
size_t ascii_end(std::string_view s, size_t i) {
  for (uint64_t word; i + 8 <= s.size(); i += 8) {
    // memcpy avoids unaligned reads. The mask tests the high bit of all eight bytes, and the byte
    // loop below then finds the exact end.
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t bad;
  for (size_t i = 0; (i = ascii_end(bytes, i)) < bytes.size();) {
    size_t n = sequence_length(bytes.substr(i), bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t bad;
  for (size_t i = 0; i < bytes.size();) {
    // An ASCII run is copied in one piece.
    if (const size_t end = ascii_end(bytes, i); end > i) {
      out.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    size_t n = sequence_length(bytes.substr(i), bad);
    if (n == 0) {
      // The encoded U+FFFD replaces the whole maximal ill-formed subpart.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  // This is the full Unicode White_Space set; U+200B zero-width space is not in it.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view s, size_t& pos) {
  auto b = [&](size_t i) -> char32_t { return static_cast<unsigned char>(s[i]); };
  char32_t c = b(pos);
  // The lead byte alone decides the length, and continuation bytes are masked but never checked.
  // For example, C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
  if (c < 0x80) {
    pos += 1;
    return c;
  }
  if (c < 0xE0) {
    char32_t r = ((c & 0x1F) << 6) | (b(pos + 1) & 0x3F);
    pos += 2;
    return r;
  }
  if (c < 0xF0) {
    char32_t r = ((c & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
    pos += 3;
    return r;
  }
  char32_t r = ((c & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) |
               ((b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F);
  pos += 4;
  return r;
}

size_t count_code_points(std::string_view text) {
  size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx), which for valid UTF-8 is one per
  // code point.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool has_more_code_points_than(std::string_view text, size_t most) {
  // The count can never exceed the byte count, so a short text is answered without scanning.
  if (text.size() <= most) return false;  // a character has one byte at least
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80 && ++n > most) return true;
  return false;
}

void append_utf8(std::string& out, char32_t c) {
  // The encoding branch is chosen by value alone, with no check for surrogates or values past
  // U+10FFFF. For example, U+00E9 gives C3 A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!is_unicode_whitespace(next_code_point(text, next))) break;
    start = next;
  }
  size_t end = text.size();
  while (end > start) {
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    size_t pos = begin;
    if (!is_unicode_whitespace(next_code_point(text, pos))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string_view trim_unicode_end(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return text.substr(0, 0);
  // Both views share one buffer, so the pointer difference is the trimmed part's offset and
  // leading blanks are kept.
  return text.substr(0, static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    // Blanks are dropped, and consecutive blanks produce no empty words.
    if (is_unicode_whitespace(next_code_point(text, next))) {
      if (pos > start) words.push_back(text.substr(start, pos - start));
      start = next;
    }
    pos = next;
  }
  if (pos > start) words.push_back(text.substr(start, pos - start));
  return words;
}

std::optional<uint64_t> parse_decimal_u64(std::string_view text, LeadingPlus plus) {
  // A lone "+" becomes empty and is refused; a minus sign is never accepted.
  if (plus == LeadingPlus::Allowed && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The value stays in range exactly when value ≤ (max − digit) / 10. For example,
    // 18446744073709551615 parses, but ending in 6 instead fails.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string excerpt(std::string_view text, size_t max_characters) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Counts only lead bytes, and cuts just before character number max_characters + 1:
    // excerpt("abcd", 2) gives "ab…", while a text of exactly two characters comes back whole.
    if (characters++ == max_characters) return std::string(text.substr(0, i)) + "\u2026";
  }
  return std::string(text);
}

std::string escape_controls(std::string_view text) {
  auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; };
  if (std::none_of(text.begin(), text.end(), is_control)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (!is_control(c)) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Other controls, including DEL, become lowercase \xNN, for example ESC becomes \x1b. Bytes
      // 0x80 and above pass unchanged.
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
      }
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Comparing sizes first skips both lowered copies when the lengths differ.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace quillet
