#pragma once
// Reading XML and binary property lists (told apart by their content) through
// libplist. The bytes may come from anyone who can write into a bundle, and
// libplist recurses once per nesting level and copies an object each time a
// binary list refers to it, so lists nested deeper than any real one, or that
// would expand beyond any real size, are refused before libplist sees them.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace quillet {

inline constexpr size_t MAX_PLIST_DEPTH = 256;
// Bytes libplist may allocate for a binary list, counting every copy.
inline constexpr uint64_t MAX_PLIST_COST = uint64_t{1} << 28;

struct PlistDeleter {
  void operator()(void* node) const;
};
// The root node (a plist_t) with everything below it.
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

// Errors are the reader's own description ("not an XML or binary property list").
Result<PlistHandle> read_property_list(std::string_view bytes);

}  // namespace quillet
