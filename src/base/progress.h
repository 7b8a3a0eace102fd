#pragma once
// The one shape in which long jobs report progress: a text and, when the
// extent of the work is known, a fraction between 0 and 1 (none: the extent is
// not known).
//
// A ProgressFn may be empty, for a caller that wants no reports; long jobs
// call it through report(), which skips an empty one.

#include <functional>
#include <optional>
#include <string_view>

namespace quillet {

using ProgressFn = std::function<void(std::string_view text, std::optional<double> fraction)>;

inline void report(const ProgressFn& progress, std::string_view text,
                   std::optional<double> fraction = std::nullopt) {
  if (progress) progress(text, fraction);
}

}  // namespace quillet
