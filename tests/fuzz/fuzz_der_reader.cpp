// The DER reader and the CMS and certificate decoders on any bytes, with the
// chain helpers run over whatever decodes.
#include <cstdint>
#include <string>

#include "integrity/cms.h"

using namespace quillet;

namespace {

// Runs each certificate helper on one decoded certificate and drops the results. The last call
// passes the certificate as its own issuer, so the signature check runs even when no chain
// decodes.
void exercise(const Certificate& cert, const std::vector<Certificate>& all) {
  (void)rsa_key_of(cert);
  (void)organizational_units(cert.subject);
  (void)organizational_units(cert.issuer);
  (void)has_extension(cert, oid::DEVELOPER_ID_APPLICATION);
  (void)find_certificate_by_subject(all, cert.issuer);
  (void)verify_certificate_signed_by(cert, cert);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Each decoder runs only on what the one before it accepted, so the SignedData and signer code
  // is reached only through a content info that decoded.
  if (auto info = decode_content_info(input)) {
    if (auto signed_data = decode_signed_data(info->content)) {
      for (const Certificate& c : signed_data->certificates) exercise(c, signed_data->certificates);
      for (const SignerInfo& s : signed_data->signers) {
        if (s.signed_attributes) (void)find_message_digest(*s.signed_attributes);
        (void)encode_signed_attributes(s);
        (void)is_rsa_signature(s.signature_algorithm);
        (void)find_certificate_by_serial(signed_data->certificates, s.issuer, s.serial);
      }
    }
  }
  // The same bytes are also tried as a bare certificate, looked up in a list that holds only that
  // certificate.
  if (auto cert = decode_certificate(input)) exercise(*cert, {*cert});
  return 0;
}
