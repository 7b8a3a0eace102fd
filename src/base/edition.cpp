/*
 * Keeps the build's edition in one process-wide atomic and derives names and identifiers from it.
 * Each name function calls edition() every time, so it follows whatever was last recorded or
 * forced.
 */
#include "base/edition.h"

#include <atomic>
#include <cstdlib>

namespace quillet {
namespace {
// -1 until main records the edition.
std::atomic<int> recorded{-1};

constexpr std::string_view kPlayerId = "io.github.quillet.Quillet";
}  // namespace

void set_edition(Edition e) {
  int expected = -1;
  // Recording the same edition again passes, because the failed exchange loads the stored value
  // into expected and it matches. Recording Player after Studio aborts, because 1 is not 0.
  if (!recorded.compare_exchange_strong(expected, static_cast<int>(e)) &&
      expected != static_cast<int>(e))
    std::abort();  // the edition is a constant of the build
}

void force_edition_for_testing(Edition e) { recorded.store(static_cast<int>(e)); }

Edition edition() {
  return recorded.load(std::memory_order_relaxed) == 1 ? Edition::Studio
                                                        : Edition::Player;
}

std::string_view program_name() { return is_studio() ? "quillet-studio" : "quillet"; }
std::string_view product_name() { return is_studio() ? "Roblox Studio" : "Roblox"; }

std::string application_id(Edition e) {
  return std::string(kPlayerId) + (e == Edition::Studio ? ".studio" : "");
}
std::string application_id() { return application_id(edition()); }

std::string link_handler_id(Edition e) {
  return std::string(kPlayerId) + (e == Edition::Studio ? ".studio.editor" : ".player");
}
std::string link_handler_id() { return link_handler_id(edition()); }

}  // namespace quillet
