/*
 * Tests for read_property_list that build XML and binary property lists by hand: nested arrays of
 * a chosen depth, chains where each level refers to the next one or several times, cycles,
 * dangling references and a few malformed inputs. Lists that sit just within MAX_PLIST_DEPTH must
 * load through libplist. Every other case must be refused with the reader's exact error message.
 */
#include "integrity/plist_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <plist/plist.h>

namespace quillet {
namespace {

// Big-endian encoding of the low `width` bytes of `value`, most significant first: be(0x0102, 4)
// gives the bytes 00 00 01 02, and higher bytes are dropped.
std::string be(uint64_t value, unsigned width) {
  std::string out;
  for (unsigned i = width; i-- > 0;) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A binary list of arrays: object i refers to the objects in refs[i]; objects
// without references are empty arrays, except the last, an empty string.
std::string binary_list(const std::vector<std::vector<uint32_t>>& refs) {
  std::string bytes = "bplist00", offsets;
  for (size_t i = 0; i < refs.size(); ++i) {
    // Every offset and every reference is four bytes wide, matching the sizes of 4 written into
    // the trailer, so the offset is recorded before the object is appended.
    offsets += be(bytes.size(), 4);
    if (i + 1 == refs.size() && refs[i].empty()) {
      bytes += '\x50';  // ASCII string of length 0
      continue;
    }
    // Counts up to 14 fit in the marker's low nibble. From 15 on, the nibble is 0xF and a separate
    // integer marker (0x12, a four-byte width) carries the count, which is the form refs_of
    // accepts.
    if (refs[i].size() < 15) {
      bytes += static_cast<char>(0xA0 | refs[i].size());
    } else {
      bytes += '\xAF';
      bytes += '\x12';
      bytes += be(refs[i].size(), 4);
    }
    for (uint32_t r : refs[i]) bytes += be(r, 4);
  }
  const uint64_t table = bytes.size();
  bytes += offsets;
  // The trailer, read by check_binary from trailer+6 onward: six zero bytes, offset and reference
  // sizes of 4, the object count, top object 0 and the position of the offset table.
  bytes += std::string(6, '\0') + '\x04' + '\x04' + be(refs.size(), 8) + be(0, 8) + be(table, 8);
  return bytes;
}

std::string xml_arrays(size_t depth) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  // Alternating "<array >" and "<array>" exercises two of the characters xml_depth accepts after
  // the name. The self-closing "<array/>" adds no level, so xml_arrays(d) scans as depth d.
  for (size_t i = 0; i < depth; ++i) text += i % 2 ? "<array>" : "<array >";
  text += "<array/>";
  for (size_t i = 0; i < depth; ++i) text += "</array>";
  return text + "</plist>";
}

// Object i refers to object i+1 `fan_out` times, and the last object is the empty string. The top
// object is therefore depth+1 levels deep, and with fan_out 2 the leaf is counted 2^depth times.
std::vector<std::vector<uint32_t>> chain(size_t depth, unsigned fan_out = 1) {
  std::vector<std::vector<uint32_t>> refs(depth + 1);
  for (size_t i = 0; i < depth; ++i) refs[i].assign(fan_out, static_cast<uint32_t>(i + 1));
  return refs;
}

// Both inputs sit at the edge: the XML scans as 255 levels, and the binary chain opens 256 frames,
// which is not more than MAX_PLIST_DEPTH.
TEST(PropertyLists, ReadsXmlAndBinaryWithinTheLimits) {
  auto xml = read_property_list(xml_arrays(MAX_PLIST_DEPTH - 1));
  ASSERT_TRUE(xml.ok()) << xml.error().message;
  EXPECT_EQ(plist_get_node_type(xml->get()), PLIST_ARRAY);
  auto binary = read_property_list(binary_list(chain(MAX_PLIST_DEPTH - 1)));
  ASSERT_TRUE(binary.ok()) << binary.error().message;
  EXPECT_EQ(plist_get_node_type(binary->get()), PLIST_ARRAY);
  // Shared objects are fine while the copies stay small: 2^10 leaves.
  EXPECT_TRUE(read_property_list(binary_list(chain(10, 2))).ok());
}

TEST(PropertyLists, RefusesWhatLibplistCouldNotSurvive) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  // In `cycle`, object 1 refers back to object 0 while 0 is still Open. `dangling` is a one-object
  // list whose array refers to object 7, which is past the count.
  std::vector<std::vector<uint32_t>> cycle = {{1}, {0}};
  std::vector<std::vector<uint32_t>> dangling = {{7}};
  // The 300'000- and 200'000-level inputs are refused by the same looping scans as the near-edge
  // ones. A short "bplist00" is under 40 bytes, and the 0xff trailer has sizes above 8.
  const Case cases[] = {
      {xml_arrays(MAX_PLIST_DEPTH + 1), "property list nested too deep"},
      {xml_arrays(300'000), "property list nested too deep"},
      {binary_list(chain(MAX_PLIST_DEPTH + 1)), "property list nested too deep"},
      {binary_list(chain(200'000)), "property list nested too deep"},
      // Each level refers to the next one twice: 2^60 copies of the leaf.
      {binary_list(chain(60, 2)), "property list too large"},
      {binary_list(chain(40, 40)), "property list too large"},
      {binary_list(cycle), "not an XML or binary property list"},
      {binary_list(dangling), "not an XML or binary property list"},
      // A UTF-16 dictionary key with a NUL inside, which libplist aborts on.
      {std::string("bplist00\xd1\x01\x02\x63\0k\0\0\0y\x09\0\x08\0\x0b\0\x12", 25) +
           std::string(6, '\0') + "\x02\x01" + be(3, 8) + be(0, 8) + be(19, 8),
       "not an XML or binary property list"},
      {"bplist00", "not an XML or binary property list"},
      {"bplist00" + std::string(32, '\xff'), "not an XML or binary property list"},
      {"", "not an XML or binary property list"},
      {"<plist><dict><key>a</key>", "not an XML or binary property list"},
  };
  // The size is printed instead of the bytes, since several inputs are binary or hundreds of
  // kilobytes long.
  for (const Case& c : cases) {
    auto read = read_property_list(c.bytes);
    ASSERT_FALSE(read.ok()) << c.message << " " << c.bytes.size();
    EXPECT_EQ(read.error().message, c.message) << c.bytes.size();
  }
}

}  // namespace
}  // namespace quillet
