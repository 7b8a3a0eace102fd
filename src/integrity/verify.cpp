#include "integrity/verify.h"

namespace quillet {

Status verify_app(const Path&) { return fail("the app check is not built yet"); }

std::string modified_install_message(std::string_view error) {
  return fmt::format(
      "Quillet only runs Roblox exactly as Roblox signed it, and this install was modified: {}. "
      "Run `quillet repair` to download a clean copy.",
      error);
}

}  // namespace quillet
