#pragma once
// A small DER reader: walks tag-length-value elements of one buffer without
// copying. It refuses what DER forbids in the framing (indefinite lengths,
// lengths longer than needed, elements running past their parent) and leaves
// the meaning of contents to the structures in cms.h. Error texts describe
// the fault ("SignedData: expected SEQUENCE"); callers prefix them.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::der {

// Universal and context tags as their first identifier byte.
inline constexpr uint8_t BOOLEAN = 0x01;
inline constexpr uint8_t INTEGER = 0x02;
inline constexpr uint8_t BIT_STRING = 0x03;
inline constexpr uint8_t OCTET_STRING = 0x04;
inline constexpr uint8_t NULL_TAG = 0x05;
inline constexpr uint8_t OBJECT_IDENTIFIER = 0x06;
inline constexpr uint8_t UTF8_STRING = 0x0C;
inline constexpr uint8_t PRINTABLE_STRING = 0x13;
inline constexpr uint8_t IA5_STRING = 0x16;
inline constexpr uint8_t SEQUENCE = 0x30;
inline constexpr uint8_t SET = 0x31;
inline constexpr uint8_t context(uint8_t number, bool constructed) {
  return static_cast<uint8_t>(0x80 | (constructed ? 0x20 : 0) | number);
}

struct Element {
  uint8_t identifier = 0;  // the first identifier byte
  bool high_tag = false;   // tag number 31 or more (identifier bytes follow)
  std::string_view encoded;  // identifier, length and content
  std::string_view content;

  bool is(uint8_t tag) const { return !high_tag && identifier == tag; }
  bool constructed() const { return (identifier & 0x20) != 0; }
};

// Reads consecutive elements of `bytes`.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool at_end() const { return rest_.empty(); }
  // The next element, whatever its tag.
  Result<Element> next(std::string_view what);
  // The next element, which must carry `tag`.
  Result<Element> expect(uint8_t tag, std::string_view what);
  // True when another element follows and carries `tag` (its framing unchecked).
  bool next_is(uint8_t tag) const;
  // Fails unless everything was read.
  Status finish(std::string_view what) const;

 private:
  std::string_view rest_;
};

// The content of an element that must be alone in `bytes`.
Result<Element> read_single(std::string_view bytes, std::string_view what);

// A tag's name for messages ("SEQUENCE", "[0]", "tag 0x1f").
std::string tag_name(uint8_t tag);

// Appends a DER length in its shortest form.
void append_length(std::string& out, size_t length);

}  // namespace quillet::der
