/*
 * Parses DER tag-length-value framing: read_element checks one element's identifier and length,
 * then returns views of its whole encoding and of its content without copying. Reader steps
 * through consecutive elements by trimming its remaining view only after a successful read, so a
 * failed or mismatched read leaves its position unchanged. read_single requires one element to
 * fill the buffer exactly, and append_length writes lengths in the shortest form the reader
 * demands.
 */
#include "integrity/der.h"

namespace quillet::der {
namespace {

// Reads one element's framing from the front of `bytes`.
Result<Element> read_element(std::string_view bytes, std::string_view what) {
  if (bytes.empty()) return fail("{}: missing", what);
  Element e;
  e.identifier = static_cast<uint8_t>(bytes[0]);
  size_t at = 1;
  // Low five bits all set mean the tag number continues in the following bytes, each with the high
  // bit set except the last; a leading 0x80 byte would be a padding zero.
  if ((e.identifier & 0x1F) == 0x1F) {
    e.high_tag = true;
    if (at < bytes.size() && static_cast<uint8_t>(bytes[at]) == 0x80)
      return fail("{}: tag number not in shortest form", what);
    while (at < bytes.size() && (static_cast<uint8_t>(bytes[at]) & 0x80)) ++at;
    if (at >= bytes.size()) return fail("{}: truncated tag", what);
    ++at;
  }
  if (at >= bytes.size()) return fail("{}: truncated length", what);
  uint8_t first = static_cast<uint8_t>(bytes[at++]);
  size_t length = first;
  // A lone 0x80 announces an indefinite length, which DER forbids.
  if (first == 0x80) return fail("{}: indefinite length", what);
  if (first > 0x80) {
    size_t count = first & 0x7F;
    // At most four length bytes, so a length fits in 32 bits and the shift cannot overflow size_t.
    if (count > 4) return fail("{}: length too large", what);
    if (bytes.size() - at < count) return fail("{}: truncated length", what);
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | static_cast<uint8_t>(bytes[at + i]);
    at += count;
    // The long form must be needed: 81 7f encodes 127, which fits the short form, and 82 00 81 has
    // a leading zero byte; both are refused.
    if (length < 0x80 || (count > 1 && static_cast<uint8_t>(bytes[at - count]) == 0))
      return fail("{}: length not in shortest form", what);
  }
  // Compared by subtraction so that at + length cannot overflow.
  if (bytes.size() - at < length) return fail("{}: length runs past the end", what);
  e.encoded = bytes.substr(0, at + length);
  e.content = bytes.substr(at, length);
  return e;
}

}  // namespace

std::string tag_name(uint8_t tag) {
  switch (tag) {
    case BOOLEAN: return "BOOLEAN";
    case INTEGER: return "INTEGER";
    case BIT_STRING: return "BIT STRING";
    case OCTET_STRING: return "OCTET STRING";
    case NULL_TAG: return "NULL";
    case OBJECT_IDENTIFIER: return "OBJECT IDENTIFIER";
    case SEQUENCE: return "SEQUENCE";
    case SET: return "SET";
  }
  // Context-specific class with a low tag number prints as "[n]"; 0xA0, for example, gives "[0]".
  if ((tag & 0xC0) == 0x80 && (tag & 0x1F) != 0x1F) return fmt::format("[{}]", tag & 0x1F);
  return fmt::format("tag 0x{:02x}", tag);
}

Result<Element> Reader::next(std::string_view what) {
  auto e = read_element(rest_, what);
  if (!e) return e;
  rest_.remove_prefix(e->encoded.size());
  return e;
}

Result<Element> Reader::expect(uint8_t tag, std::string_view what) {
  // Empty input names the expected tag instead of the plain "missing" from read_element.
  if (rest_.empty()) return fail("{}: missing {}", what, tag_name(tag));
  auto e = read_element(rest_, what);
  if (!e) return e;
  if (!e->is(tag))
    return fail("{}: expected {}, found {}", what, tag_name(tag),
                e->high_tag ? std::string("a high tag number") : tag_name(e->identifier));
  rest_.remove_prefix(e->encoded.size());
  return e;
}

bool Reader::next_is(uint8_t tag) const {
  // High-tag identifiers never match here, in line with Element::is.
  return !rest_.empty() && static_cast<uint8_t>(rest_[0]) == tag && (tag & 0x1F) != 0x1F;
}

Status Reader::finish(std::string_view what) const {
  if (!rest_.empty()) return fail("{}: unexpected data at the end", what);
  return {};
}

Result<Element> read_single(std::string_view bytes, std::string_view what) {
  auto e = read_element(bytes, what);
  if (!e) return e;
  if (e->encoded.size() != bytes.size()) return fail("{}: unexpected data at the end", what);
  return e;
}

void append_length(std::string& out, size_t length) {
  if (length < 0x80) {
    out += static_cast<char>(length);
    return;
  }
  int count = 0;
  // Counts the bytes needed: 256 gives a count of 2 and emits 82 01 00.
  for (size_t rest = length; rest; rest >>= 8) ++count;
  out += static_cast<char>(0x80 | count);
  for (int i = count - 1; i >= 0; --i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
}

}  // namespace quillet::der
