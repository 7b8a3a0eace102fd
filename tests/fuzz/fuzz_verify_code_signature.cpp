// The whole executable check (Mach-O, code directory, CMS and chain) on any
// bytes, with the test anchors so that signed seeds reach every step.
#include <cstdint>

#include "integrity/macho.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quillet::verify_code_signature(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
