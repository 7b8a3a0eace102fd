#include "integrity/plist_read.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <plist/plist.h>

namespace quillet {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
const Error kNotPlist{"not an XML or binary property list"};
const Error kTooDeep{"property list nested too deep"};
const Error kTooLarge{"property list too large"};
// What one node costs libplist besides its bytes, roughly.
constexpr uint64_t kNodeCost = 64;

uint64_t read_be(std::string_view bytes, uint64_t offset, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

// The deepest nesting of <array> and <dict> elements. Anything that looks like
// an opening tag counts (in a comment too), so this can only overestimate.
size_t xml_depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::string_view rest = text.substr(at + 1);
    bool closing = !rest.empty() && rest.front() == '/';
    if (closing) rest.remove_prefix(1);
    size_t name = rest.rfind("array", 0) == 0 ? 5 : rest.rfind("dict", 0) == 0 ? 4 : 0;
    if (name == 0 || name >= rest.size()) continue;
    char after = rest[name];
    if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\r' && after != '\n')
      continue;
    if (closing) {
      if (depth > 0) --depth;
      continue;
    }
    size_t end = rest.find('>');
    if (end != std::string_view::npos && end > 0 && rest[end - 1] == '/') continue;  // <array/>
    deepest = std::max(deepest, ++depth);
  }
  return deepest;
}

// Walks the object graph of a binary list from its top object, without
// recursion, and measures its depth and what libplist would allocate for it
// (a shared object counts once per reference, as libplist copies it).
Status check_binary(std::string_view bytes) {
  if (bytes.size() < kBinaryMagic.size() + 32) return kNotPlist;
  const uint64_t trailer = bytes.size() - 32;
  const unsigned offset_size = static_cast<uint8_t>(bytes[trailer + 6]);
  const unsigned ref_size = static_cast<uint8_t>(bytes[trailer + 7]);
  const uint64_t count = read_be(bytes, trailer + 8, 8);
  const uint64_t top = read_be(bytes, trailer + 16, 8);
  const uint64_t table = read_be(bytes, trailer + 24, 8);
  if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8) return kNotPlist;
  if (count == 0 || top >= count || table > trailer || count > (trailer - table) / offset_size)
    return kNotPlist;

  // The references of a container object (none for a scalar), and what
  // libplist allocates for one copy of the object itself.
  struct Refs {
    uint64_t start = 0, count = 0;
    uint64_t cost = kNodeCost;
    bool dictionary = false;   // the first half of the references are keys
    bool nul_in_text = false;  // a string holding a NUL character
  };
  auto refs_of = [&](uint64_t object) -> Result<Refs> {
    uint64_t offset = read_be(bytes, table + object * offset_size, offset_size);
    if (offset >= table) return kNotPlist;
    const uint8_t marker = static_cast<uint8_t>(bytes[offset]);
    const unsigned type = marker >> 4;
    const bool container = type == 0xA || type == 0xC || type == 0xD;
    const bool sized = type == 0x4 || type == 0x5 || type == 0x6;  // data and strings
    if (!container && !sized) return Refs{};
    uint64_t items = marker & 0x0F;
    uint64_t at = offset + 1;
    if (items == 0x0F) {
      if (at >= table) return kNotPlist;
      const uint8_t size_marker = static_cast<uint8_t>(bytes[at]);
      if ((size_marker >> 4) != 0x1 || (size_marker & 0x0F) > 3) return kNotPlist;
      const unsigned width = 1u << (size_marker & 0x0F);
      if (width > table - at - 1) return kNotPlist;
      items = read_be(bytes, at + 1, width);
      at += 1 + width;
    }
    if (sized) {
      // Each copy holds the bytes; a length beyond the file is libplist's to refuse.
      const unsigned unit = type == 0x6 ? 2 : 1;
      const uint64_t length = std::min<uint64_t>(items, table) * unit;
      Refs refs{0, 0, kNodeCost + length};
      if (type != 0x4 && at <= table && length <= table - at) {
        for (uint64_t i = 0; i < length && !refs.nul_in_text; i += unit)
          refs.nul_in_text = read_be(bytes, at + i, unit) == 0;
      }
      return refs;
    }
    if (type == 0xD) {
      if (items > std::numeric_limits<uint64_t>::max() / 2) return kNotPlist;
      items *= 2;  // keys, then values
    }
    if (at > table || items > (table - at) / ref_size) return kNotPlist;
    return Refs{at, items, kNodeCost, type == 0xD};
  };

  enum : uint8_t { Unseen, Open, Done };
  std::vector<uint8_t> state(count, Unseen);
  std::vector<uint32_t> depth(count, 0);
  std::vector<uint64_t> cost(count, 0);
  std::vector<bool> key_checked(count, false);
  struct Frame {
    uint64_t object;
    Refs refs;
    uint64_t next = 0;
    uint32_t depth = 1;
    uint64_t cost = 0;
  };
  std::vector<Frame> stack;
  auto open = [&](uint64_t object) -> Status {
    auto refs = refs_of(object);
    if (!refs) return refs.error();
    state[object] = Open;
    stack.push_back(Frame{object, *refs, 0, 1, refs->cost});
    if (stack.size() > MAX_PLIST_DEPTH) return kTooDeep;
    return {};
  };
  if (auto s = open(top); !s) return s;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.refs.count) {
      uint64_t child = read_be(bytes, frame.refs.start + frame.next * ref_size, ref_size);
      const bool key = frame.refs.dictionary && frame.next < frame.refs.count / 2;
      ++frame.next;
      if (child >= count || state[child] == Open) return kNotPlist;  // dangling or a cycle
      if (key && !key_checked[child]) {
        // libplist aborts on a key with a NUL inside.
        auto key_refs = refs_of(child);
        if (!key_refs) return key_refs.error();
        if (key_refs->nul_in_text) return kNotPlist;
        key_checked[child] = true;
      }
      if (state[child] == Unseen) {
        if (auto s = open(child); !s) return s;
        continue;
      }
      frame.depth = std::max(frame.depth, depth[child] + 1);
      frame.cost += cost[child];
      if (frame.depth > MAX_PLIST_DEPTH) return kTooDeep;
      if (frame.cost > MAX_PLIST_COST) return kTooLarge;
      continue;
    }
    state[frame.object] = Done;
    depth[frame.object] = frame.depth;
    cost[frame.object] = frame.cost;
    const Frame done = frame;
    stack.pop_back();
    if (!stack.empty()) {
      Frame& parent = stack.back();
      parent.depth = std::max(parent.depth, done.depth + 1);
      parent.cost += done.cost;
      if (parent.depth > MAX_PLIST_DEPTH) return kTooDeep;
      if (parent.cost > MAX_PLIST_COST) return kTooLarge;
    }
  }
  return {};
}

}  // namespace

void PlistDeleter::operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }

Result<PlistHandle> read_property_list(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return kTooLarge;
  if (bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic) {
    if (auto s = check_binary(bytes); !s) return s.error();
  } else if (xml_depth(bytes) > MAX_PLIST_DEPTH) {
    return kTooDeep;
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return kNotPlist;
  return PlistHandle(root);
}

}  // namespace quillet
