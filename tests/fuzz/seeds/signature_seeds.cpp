// Seeds for the signature targets: real test-signed executables, CMS
// signatures in DER and BER, and certificates.
#include "seeds.h"
#include "support/lib/test_signer.h"

namespace {

using namespace quillet::testing;

// Small executables keep the fuzzer fast: one page of code.
SliceRecipe small_slice() {
  SliceRecipe spec;
  spec.code = std::string(300, '\x90');
  return spec;
}

}  // namespace

QUILLET_FUZZ_SEEDS(fuzz_verify_code_signature) {
  std::vector<std::string> seeds;
  SliceRecipe plain = small_slice();
  seeds.push_back(sign_executable(plain));
  // Fills every optional blob and writes the CMS as indefinite-length BER followed by zero
  // padding, so the signature parser sees those forms as well as plain DER.
  SliceRecipe full = small_slice();
  full.info_plist = "<plist/>";
  full.code_resources = "<plist/>";
  full.entitlements = "<plist/>";
  full.der_entitlements = std::string("\x70\x00", 2);
  full.cms.indefinite_ber = true;
  full.cms.zero_padding = 6;
  seeds.push_back(sign_executable(full));
  SliceRecipe old = small_slice();
  old.directory.version = 0x20100;
  seeds.push_back(sign_executable(old));
  SliceRecipe arm = small_slice();
  arm.cpu_type = CPU_ARM64;
  // A universal binary with two slices, each signed on its own, so the fat-header walk and
  // per-slice checks get input.
  seeds.push_back(universal({{CPU_X86_64, sign_executable(small_slice())}, {CPU_ARM64, sign_executable(arm)}}));
  return seeds;
}

// The same 120-byte directory goes in as both a DER and a BER CMS, and the intermediate goes in
// re-encoded as indefinite-length BER, so the converter sees both encodings.
QUILLET_FUZZ_SEEDS(fuzz_ber_to_der) {
  std::string cd(120, '\x11');
  CmsRecipe ber;
  ber.indefinite_ber = true;
  return {make_cms(cd), make_cms(cd, ber), test_identity().certificate,
          der::to_indefinite_ber(test_identity().intermediate)};
}

// One input for each decoder: a CMS for decode_content_info, and the leaf, intermediate and root
// for decode_certificate.
QUILLET_FUZZ_SEEDS(fuzz_der_reader) {
  std::string cd(120, '\x11');
  return {make_cms(cd), test_identity().certificate, test_identity().intermediate,
          test_root_certificate()};
}
