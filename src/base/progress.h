#pragma once
// The one shape in which long jobs report progress: a text and, when the
// extent of the work is known, a fraction between 0 and 1.

#include <functional>
#include <optional>
#include <string_view>

namespace quillet {

using ProgressFn = std::function<void(std::string_view text, std::optional<double> fraction)>;

}  // namespace quillet
