#pragma once
// Texts from outside for the window tests and benchmarks that try every
// window with them: a piece repeated, after a lead.

#include <cstddef>
#include <string>

namespace quillet::testing::ui {

// A text from outside: `unit` repeated, after `lead`.
struct OutsideText {
  const char* name;
  std::string unit;
  size_t repeats;
  std::string lead = {};

  std::string text() const {
    std::string text = lead;
    text.reserve(lead.size() + unit.size() * repeats);
    for (size_t i = 0; i < repeats; ++i) text += unit;
    return text;
  }
};

}  // namespace quillet::testing::ui
