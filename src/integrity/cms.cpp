#include "integrity/cms.h"

#include <openssl/evp.h>

namespace quillet {

void EvpKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Status verify_cms_signature(const std::map<uint32_t, std::string>& blobs, std::string_view) {
  if (!blobs.count(0x10000)) return fail("not signed");
  return fail("signature check not built yet");
}

}  // namespace quillet
