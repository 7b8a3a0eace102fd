// ber_to_der on any bytes: never a crash, never more input used than given,
// and its DER output is converted again to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "integrity/cms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string der;
  auto used = quillet::ber_to_der(input, der, 0);
  if (!used) return 0;
  if (*used == 0 || *used > size) std::abort();
  std::string again;
  auto reused = quillet::ber_to_der(der, again, 0);
  if (!reused || *reused != der.size() || again != der) std::abort();
  return 0;
}
