/*
 * Verifies the CMS signature inside a code signature. verify_cms_signature converts the blob from
 * BER to DER and decodes ContentInfo and SignedData with small readers built on der::Reader. It
 * requires exactly one signer whose signed message digest equals the SHA-256 of the code
 * directory, and checks the RSA signature over the re-encoded signed attributes with the signer
 * certificate's key. It then verifies the chain from signer to intermediate to the compiled-in
 * root, each link with SHA-256 and RSA. Last, it requires the expected extensions on the
 * intermediate and the signer, and the pinned team among the signer's organizational units.
 */
#include "integrity/cms.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>

#include "base/text.h"
#include "integrity/anchors.h"
#include "base/digest.h"
#include "integrity/macho.h"

namespace quillet {
namespace {

using der::Element;
using der::Reader;

// MAX_BER_DEPTH bounds the recursion of ber_to_der. MAX_RSA_BITS caps the modulus size that
// rsa_key_of accepts.
constexpr int MAX_BER_DEPTH = 32;
constexpr int MAX_RSA_BITS = 4096;

// ---- BER to DER -----------------------------------------------------------

Error bad_encoding() { return fail("bad signature encoding"); }

// ---- decoding -------------------------------------------------------------

Result<std::string_view> read_oid(Reader& r, std::string_view what) {
  auto e = r.expect(der::OBJECT_IDENTIFIER, what);
  if (!e) return e.error();
  std::string_view c = e->content;
  // In an OBJECT IDENTIFIER the last byte must have its continuation bit clear; otherwise the
  // final sub-identifier never ends.
  if (c.empty() || (static_cast<uint8_t>(c.back()) & 0x80))
    return fail("{}: malformed OBJECT IDENTIFIER", what);
  return c;
}

Result<std::string_view> read_integer(Reader& r, std::string_view what) {
  auto e = r.expect(der::INTEGER, what);
  if (!e) return e.error();
  // An empty INTEGER is refused here, which also lets unsigned_magnitude read the first byte
  // without a check.
  if (e->content.empty()) return fail("{}: empty INTEGER", what);
  return e->content;
}

Result<BitString> read_bit_string(Reader& r, std::string_view what) {
  auto e = r.expect(der::BIT_STRING, what);
  if (!e) return e.error();
  if (e->content.empty()) return fail("{}: empty BIT STRING", what);
  // The first content byte is the count of unused bits. It must be 0 to 7, and it must be 0 when
  // no bytes follow it.
  BitString out{static_cast<uint8_t>(e->content[0]), e->content.substr(1)};
  if (out.unused_bits > 7 || (out.bytes.empty() && out.unused_bits != 0))
    return fail("{}: malformed BIT STRING", what);
  return out;
}

Result<AlgorithmIdentifier> read_algorithm(Reader& r, std::string_view what) {
  auto e = r.expect(der::SEQUENCE, what);
  if (!e) return e.error();
  Reader inner(e->content);
  auto id = read_oid(inner, what);
  if (!id) return id.error();
  // Parameters are optional. They are read as one element and ignored, and anything after them
  // makes finish fail.
  if (!inner.at_end()) {
    auto parameters = inner.next(what);
    if (!parameters) return parameters.error();
  }
  if (Status s = inner.finish(what); !s) return s.error();
  return AlgorithmIdentifier{*id};
}

// A Name is a SEQUENCE of non-empty SETs of (OID, value). Each value is kept as a whole element so
// that operator== can compare full encodings.
Result<Name> read_name(Reader& r, std::string_view what) {
  auto e = r.expect(der::SEQUENCE, what);
  if (!e) return e.error();
  Name name;
  Reader rdns(e->content);
  while (!rdns.at_end()) {
    auto rdn = rdns.expect(der::SET, what);
    if (!rdn) return rdn.error();
    std::vector<AttributeTypeAndValue> attributes;
    Reader items(rdn->content);
    if (items.at_end()) return fail("{}: empty relative distinguished name", what);
    while (!items.at_end()) {
      auto item = items.expect(der::SEQUENCE, what);
      if (!item) return item.error();
      Reader fields(item->content);
      auto type = read_oid(fields, what);
      if (!type) return type.error();
      auto value = fields.next(what);
      if (!value) return value.error();
      if (Status s = fields.finish(what); !s) return s.error();
      attributes.push_back({*type, *value});
    }
    name.rdns.push_back(std::move(attributes));
  }
  return name;
}

// The [3] wrapper must hold exactly one SEQUENCE. The critical flag is optional and skipped, and
// only the extension OIDs are kept; their values are read and dropped.
Result<std::vector<std::string_view>> read_extensions(const Element& wrapper) {
  constexpr std::string_view what = "certificate extensions";
  Reader outer(wrapper.content);
  auto list = outer.expect(der::SEQUENCE, what);
  if (!list) return list.error();
  if (Status s = outer.finish(what); !s) return s.error();
  std::vector<std::string_view> ids;
  Reader items(list->content);
  while (!items.at_end()) {
    auto extension = items.expect(der::SEQUENCE, what);
    if (!extension) return extension.error();
    Reader fields(extension->content);
    auto id = read_oid(fields, what);
    if (!id) return id.error();
    if (fields.next_is(der::BOOLEAN)) {
      auto critical = fields.expect(der::BOOLEAN, what);
      if (!critical) return critical.error();
    }
    auto value = fields.expect(der::OCTET_STRING, what);
    if (!value) return value.error();
    if (Status s = fields.finish(what); !s) return s.error();
    ids.push_back(*id);
  }
  return ids;
}

Result<Certificate> read_certificate(const Element& whole) {
  constexpr std::string_view what = "certificate";
  Certificate cert;
  Reader outer(whole.content);
  auto tbs = outer.expect(der::SEQUENCE, what);
  if (!tbs) return tbs.error();
  // Keeps the whole encoding, tag and length included, because that is what the issuer's signature
  // covers.
  cert.tbs = tbs->encoded;
  auto signature_algorithm = read_algorithm(outer, what);
  if (!signature_algorithm) return signature_algorithm.error();
  cert.signature_algorithm = *signature_algorithm;
  auto signature = read_bit_string(outer, what);
  if (!signature) return signature.error();
  cert.signature = *signature;
  if (Status s = outer.finish(what); !s) return s.error();

  Reader r(tbs->content);
  if (r.next_is(der::context(0, true))) {
    auto version = r.next(what);
    if (!version) return version.error();
  }
  auto serial = read_integer(r, what);
  if (!serial) return serial.error();
  cert.serial = *serial;
  // The inner algorithm is only checked for form; the outer signature_algorithm is the one used
  // when verifying.
  auto tbs_algorithm = read_algorithm(r, what);
  if (!tbs_algorithm) return tbs_algorithm.error();
  auto issuer = read_name(r, what);
  if (!issuer) return issuer.error();
  cert.issuer = std::move(*issuer);
  auto validity = r.expect(der::SEQUENCE, what);
  if (!validity) return validity.error();
  auto subject = read_name(r, what);
  if (!subject) return subject.error();
  cert.subject = std::move(*subject);
  auto key_info = r.expect(der::SEQUENCE, what);
  if (!key_info) return key_info.error();
  Reader key_fields(key_info->content);
  auto key_algorithm = read_algorithm(key_fields, what);
  if (!key_algorithm) return key_algorithm.error();
  cert.key_algorithm = *key_algorithm;
  auto key = read_bit_string(key_fields, what);
  if (!key) return key.error();
  cert.public_key = *key;
  if (Status s = key_fields.finish(what); !s) return s.error();
  // Both unique IDs, [1] and [2], are skipped whether they are tagged primitive or constructed.
  for (uint8_t unique_id : {uint8_t{1}, uint8_t{2}}) {
    if (r.next_is(der::context(unique_id, false)) || r.next_is(der::context(unique_id, true))) {
      auto skipped = r.next(what);
      if (!skipped) return skipped.error();
    }
  }
  if (r.next_is(der::context(3, true))) {
    auto wrapper = r.next(what);
    if (!wrapper) return wrapper.error();
    auto ids = read_extensions(*wrapper);
    if (!ids) return ids.error();
    // has_extensions separates "no [3] block" from "an empty list"; has_extension requires the
    // block.
    cert.has_extensions = true;
    cert.extension_ids = std::move(*ids);
  }
  if (Status s = r.finish(what); !s) return s.error();
  return cert;
}

Result<SignerInfo> read_signer_info(const Element& whole) {
  constexpr std::string_view what = "SignerInfo";
  SignerInfo signer;
  Reader r(whole.content);
  auto version = read_integer(r, what);
  if (!version) return version.error();
  // The signer is named either by issuer and serial (a SEQUENCE) or by a [0] key identifier. The
  // second form parses but is refused later by verify_cms_signature.
  if (r.next_is(der::SEQUENCE)) {
    auto sid = r.expect(der::SEQUENCE, what);
    if (!sid) return sid.error();
    Reader fields(sid->content);
    auto issuer = read_name(fields, what);
    if (!issuer) return issuer.error();
    auto serial = read_integer(fields, what);
    if (!serial) return serial.error();
    if (Status s = fields.finish(what); !s) return s.error();
    signer.by_issuer_and_serial = true;
    signer.issuer = std::move(*issuer);
    signer.serial = *serial;
  } else {
    auto sid = r.expect(der::context(0, false), what);
    if (!sid) return fail("{}: bad signer identifier", what);
  }
  auto digest = read_algorithm(r, what);
  if (!digest) return digest.error();
  signer.digest_algorithm = *digest;
  if (r.next_is(der::context(0, true))) {
    auto attributes = r.next(what);
    if (!attributes) return attributes.error();
    // The raw content of the [0] block is kept because the signature covers it re-tagged as a SET
    // (see encode_signed_attributes).
    signer.signed_attributes_content = attributes->content;
    std::vector<Attribute> list;
    Reader items(attributes->content);
    while (!items.at_end()) {
      auto attribute = items.expect(der::SEQUENCE, "signed attribute");
      if (!attribute) return attribute.error();
      Reader fields(attribute->content);
      auto type = read_oid(fields, "signed attribute");
      if (!type) return type.error();
      auto values = fields.expect(der::SET, "signed attribute");
      if (!values) return values.error();
      if (Status s = fields.finish("signed attribute"); !s) return s.error();
      Attribute a{*type, {}};
      Reader value_reader(values->content);
      while (!value_reader.at_end()) {
        auto value = value_reader.next("signed attribute");
        if (!value) return value.error();
        a.values.push_back(*value);
      }
      list.push_back(std::move(a));
    }
    signer.signed_attributes = std::move(list);
  }
  auto signature_algorithm = read_algorithm(r, what);
  if (!signature_algorithm) return signature_algorithm.error();
  signer.signature_algorithm = *signature_algorithm;
  auto signature = r.expect(der::OCTET_STRING, what);
  if (!signature) return signature.error();
  signer.signature = signature->content;
  // Unsigned attributes are skipped unread.
  if (r.next_is(der::context(1, true))) {
    auto unsigned_attributes = r.next(what);
    if (!unsigned_attributes) return unsigned_attributes.error();
  }
  if (Status s = r.finish(what); !s) return s.error();
  return signer;
}

// ---- RSA ------------------------------------------------------------------

std::string openssl_error_text() {
  // Takes the oldest queued error and clears the rest, so later calls do not report stale entries.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// RSASSA-PKCS1-v1_5 with SHA-256.
bool rsa_sha256_verifies(EVP_PKEY* key, std::string_view data, std::string_view signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) std::abort();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // A failed verification leaves entries on the queue; clearing them keeps them out of later
  // openssl_error_text calls.
  ERR_clear_error();
  return ok;
}

// An unsigned big-endian integer from INTEGER content bytes.
Result<std::string_view> unsigned_magnitude(std::string_view content, std::string_view what) {
  // INTEGER content is two's complement, so a set top bit means negative. Leading zero bytes are
  // stripped but one byte is always kept; for example 00 C3 .. becomes C3 .., and 00 becomes 00.
  if (static_cast<uint8_t>(content[0]) & 0x80) return fail("negative {}", what);
  while (content.size() > 1 && content[0] == 0) content.remove_prefix(1);
  return content;
}

// Counts significant bits after skipping zero bytes. For example, 01 00 gives 8 for the lower byte
// plus 1 for the top byte, which is 9. A 512-byte modulus whose top byte is 0x80 or more gives
// 4096.
size_t bit_length(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude[0] == 0) magnitude.remove_prefix(1);
  if (magnitude.empty()) return 0;
  size_t bits = 8 * (magnitude.size() - 1);
  for (unsigned top = static_cast<uint8_t>(magnitude[0]); top; top >>= 1) ++bits;
  return bits;
}

Result<RsaKey> make_rsa_key(std::string_view modulus, std::string_view exponent) {
  auto bn = [](std::string_view bytes) {
    return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<int>(bytes.size()), nullptr);
  };
  BIGNUM* n = bn(modulus);
  BIGNUM* e = bn(exponent);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  EVP_PKEY* key = nullptr;
  // Each step runs only if the one before it succeeded, and the handles are declared beforehand so
  // that every one of them can be freed below whichever step failed.
  bool ok = n && e && build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) &&
            OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) &&
            (params = OSSL_PARAM_BLD_to_param(build)) &&
            (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) &&
            EVP_PKEY_fromdata_init(ctx) == 1 &&
            EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  // The error text is taken before anything is freed, so it describes the step that failed.
  std::string why = ok ? std::string() : openssl_error_text();
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  if (!ok) {
    EVP_PKEY_free(key);
    return fail("bad certificate key: {}", why);
  }
  // RsaKey owns the key and frees it through EvpKeyFree.
  return RsaKey(key);
}

}  // namespace

void EvpKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

// Compares RDN by RDN and attribute by attribute, in order. Each value is compared by its full
// encoding, so the same text as PrintableString and as UTF8String does not match.
bool operator==(const Name& a, const Name& b) {
  if (a.rdns.size() != b.rdns.size()) return false;
  for (size_t i = 0; i < a.rdns.size(); ++i) {
    const auto& x = a.rdns[i];
    const auto& y = b.rdns[i];
    if (x.size() != y.size()) return false;
    for (size_t j = 0; j < x.size(); ++j)
      if (x[j].type != y[j].type || x[j].value.encoded != y[j].value.encoded) return false;
  }
  return true;
}

// Converts the one BER element at the start of `input` to DER, appends it to `out` and returns the
// bytes consumed. Children are converted recursively and the length is recomputed from the new
// content. For example, 30 80 02 01 05 00 00 becomes 30 03 02 01 05 and consumes 7 bytes, counting
// the two end-of-contents zeros.
Result<size_t> ber_to_der(std::string_view input, std::string& out, int depth) {
  if (depth > MAX_BER_DEPTH || input.empty()) return bad_encoding();
  uint8_t first = static_cast<uint8_t>(input[0]);
  size_t at = 1;
  // High-tag-number form: the tag continues in bytes with their top bit set and ends at the first
  // byte without it. The identifier is copied exactly as found.
  if ((first & 0x1F) == 0x1F) {
    while (at < input.size() && (static_cast<uint8_t>(input[at]) & 0x80)) ++at;
    if (at >= input.size()) return bad_encoding();
    ++at;
  }
  if (at >= input.size()) return bad_encoding();
  std::string_view identifier = input.substr(0, at);
  bool constructed = (first & 0x20) != 0;
  uint8_t length_byte = static_cast<uint8_t>(input[at++]);

  std::string content;
  size_t consumed = 0;
  if (length_byte == 0x80) {
    // Indefinite length is only valid on a constructed element, and there must be room for at
    // least the two end-of-contents bytes.
    if (!constructed || input.size() - at < 2) return bad_encoding();
    for (;;) {
      // Two bytes must remain, either for the end-of-contents marker or for the start of another
      // child.
      if (input.size() - at < 2) return bad_encoding();
      if (input[at] == 0 && input[at + 1] == 0) break;
      auto child = ber_to_der(input.substr(at), content, depth + 1);
      if (!child) return child;
      at += *child;
    }
    consumed = at + 2;
  } else {
    size_t length = length_byte;
    if (length_byte > 0x80) {
      size_t count = length_byte & 0x7F;
      // At most four length bytes are allowed. For example, 82 01 00 gives 256.
      if (count > 4 || input.size() - at < count) return bad_encoding();
      length = 0;
      for (size_t i = 0; i < count; ++i) length = length << 8 | static_cast<uint8_t>(input[at + i]);
      at += count;
    }
    if (input.size() - at < length) return bad_encoding();
    std::string_view body = input.substr(at, length);
    if (constructed) {
      while (!body.empty()) {
        auto child = ber_to_der(body, content, depth + 1);
        if (!child) return child;
        body.remove_prefix(*child);
      }
    } else {
      content.assign(body);
    }
    consumed = at + length;
  }
  out += identifier;
  der::append_length(out, content.size());
  out += content;
  return consumed;
}

Result<ContentInfo> decode_content_info(std::string_view bytes) {
  constexpr std::string_view what = "ContentInfo";
  auto whole = der::read_single(bytes, what);
  if (!whole) return whole.error();
  // ContentInfo is a SEQUENCE holding a content type and one [0] element, and that element must
  // itself hold exactly one element.
  if (!whole->is(der::SEQUENCE)) return fail("{}: expected SEQUENCE", what);
  Reader r(whole->content);
  auto type = read_oid(r, what);
  if (!type) return type.error();
  auto wrapper = r.expect(der::context(0, true), what);
  if (!wrapper) return wrapper.error();
  if (Status s = r.finish(what); !s) return s.error();
  auto content = der::read_single(wrapper->content, what);
  if (!content) return content.error();
  return ContentInfo{*type, *content};
}

Result<SignedData> decode_signed_data(const der::Element& content) {
  constexpr std::string_view what = "SignedData";
  if (!content.is(der::SEQUENCE)) return fail("{}: expected SEQUENCE", what);
  SignedData out;
  Reader r(content.content);
  auto version = read_integer(r, what);
  if (!version) return version.error();
  // The version, the digest-algorithm set and the encapsulated content are read only for their
  // form; the code-directory binding comes from the message-digest attribute.
  auto digest_algorithms = r.expect(der::SET, what);
  if (!digest_algorithms) return digest_algorithms.error();
  auto encapsulated = r.expect(der::SEQUENCE, what);
  if (!encapsulated) return encapsulated.error();
  if (r.next_is(der::context(0, true))) {
    auto certificates = r.next(what);
    if (!certificates) return certificates.error();
    Reader items(certificates->content);
    while (!items.at_end()) {
      auto item = items.next("certificate");
      if (!item) return item.error();
      if (!item->is(der::SEQUENCE)) continue;  // attribute and other certificate kinds
      auto cert = read_certificate(*item);
      if (!cert) return cert.error();
      out.certificates.push_back(std::move(*cert));
    }
  }
  // CRLs are skipped unread.
  if (r.next_is(der::context(1, true))) {
    auto crls = r.next(what);
    if (!crls) return crls.error();
  }
  auto signers = r.expect(der::SET, what);
  if (!signers) return signers.error();
  if (Status s = r.finish(what); !s) return s.error();
  Reader items(signers->content);
  while (!items.at_end()) {
    auto item = items.expect(der::SEQUENCE, "SignerInfo");
    if (!item) return item.error();
    auto signer = read_signer_info(*item);
    if (!signer) return signer.error();
    out.signers.push_back(std::move(*signer));
  }
  return out;
}

Result<Certificate> decode_certificate(std::string_view bytes) {
  auto whole = der::read_single(bytes, "certificate");
  if (!whole) return whole.error();
  if (!whole->is(der::SEQUENCE)) return fail("certificate: expected SEQUENCE");
  return read_certificate(*whole);
}

// Returns the first message-digest attribute only, or null if there is none.
const Attribute* find_message_digest(const std::vector<Attribute>& attributes) {
  for (const Attribute& a : attributes)
    if (a.type == oid::MESSAGE_DIGEST) return &a;
  return nullptr;
}

// Either OID is accepted as the signer's algorithm; verification always uses SHA-256 with PKCS#1
// v1.5.
bool is_rsa_signature(const AlgorithmIdentifier& algorithm) {
  return algorithm.algorithm == oid::RSA_ENCRYPTION || algorithm.algorithm == oid::SHA256_WITH_RSA;
}

const std::vector<Certificate>& embedded_certificates(const SignedData& signed_data) {
  return signed_data.certificates;
}

// Serials are compared as raw INTEGER content bytes, and the first match wins.
const Certificate* find_certificate_by_serial(const std::vector<Certificate>& certificates,
                                              const Name& issuer, std::string_view serial) {
  for (const Certificate& c : certificates)
    if (c.issuer == issuer && c.serial == serial) return &c;
  return nullptr;
}

const Certificate* find_certificate_by_subject(const std::vector<Certificate>& certificates,
                                               const Name& subject) {
  for (const Certificate& c : certificates)
    if (c.subject == subject) return &c;
  return nullptr;
}

// The signed attributes carry a [0] tag inside SignerInfo, but the signature covers them under the
// universal SET tag. The same content is therefore rewrapped as SET, then the length, then the
// bytes.
Result<std::string> encode_signed_attributes(const SignerInfo& signer) {
  std::string out(1, static_cast<char>(der::SET));
  der::append_length(out, signer.signed_attributes_content.size());
  out += signer.signed_attributes_content;
  return out;
}

// Builds the key from the certificate's public-key BIT STRING. It must be RSA with whole bytes and
// hold a SEQUENCE of modulus and exponent, both non-negative, with a modulus of at most 4096 bits.
Result<RsaKey> rsa_key_of(const Certificate& certificate) {
  if (certificate.key_algorithm.algorithm != oid::RSA_ENCRYPTION)
    return fail("certificate key is not RSA");
  if (certificate.public_key.unused_bits != 0) return fail("bad certificate key");
  constexpr std::string_view what = "RSA public key";
  auto whole = der::read_single(certificate.public_key.bytes, what);
  if (!whole) return fail("bad certificate key: {}", whole.error());
  if (!whole->is(der::SEQUENCE)) return fail("bad certificate key: {}: expected SEQUENCE", what);
  Reader r(whole->content);
  auto modulus = read_integer(r, what);
  if (!modulus) return fail("bad certificate key: {}", modulus.error());
  auto exponent = read_integer(r, what);
  if (!exponent) return fail("bad certificate key: {}", exponent.error());
  if (Status s = r.finish(what); !s) return fail("bad certificate key: {}", s.error());
  auto n = unsigned_magnitude(*modulus, "modulus");
  if (!n) return fail("bad certificate key: {}", n.error());
  auto e = unsigned_magnitude(*exponent, "exponent");
  if (!e) return fail("bad certificate key: {}", e.error());
  if (bit_length(*n) > MAX_RSA_BITS)
    return fail("bad certificate key: modulus longer than {} bits", MAX_RSA_BITS);
  return make_rsa_key(*n, *e);
}

// The issuer's subject must equal this certificate's issuer name, and only SHA-256 with RSA is
// accepted. The signature is checked over the kept tbs encoding.
Status verify_certificate_signed_by(const Certificate& certificate, const Certificate& issuer) {
  if (!(certificate.issuer == issuer.subject)) return fail("certificate chain does not link up");
  if (certificate.signature_algorithm.algorithm != oid::SHA256_WITH_RSA)
    return fail("certificate is not signed with SHA-256 and RSA");
  if (certificate.signature.unused_bits != 0) return fail("bad certificate signature");
  auto key = rsa_key_of(issuer);
  if (!key) return key.error();
  if (!rsa_sha256_verifies(key->get(), certificate.tbs, certificate.signature.bytes))
    return fail("certificate signature does not verify");
  return {};
}

bool has_extension(const Certificate& certificate, std::string_view id) {
  return certificate.has_extensions &&
         std::find(certificate.extension_ids.begin(), certificate.extension_ids.end(), id) !=
             certificate.extension_ids.end();
}

// An OU value is kept only as valid UTF-8 in a UTF8String, or as a PrintableString within that
// type's character set. Values of every other string type are ignored.
std::vector<std::string> organizational_units(const Name& name) {
  auto printable = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
  };
  std::vector<std::string> out;
  for (const auto& rdn : name.rdns) {
    for (const AttributeTypeAndValue& a : rdn) {
      if (a.type != oid::ORGANIZATIONAL_UNIT) continue;
      std::string_view text = a.value.content;
      if (a.value.is(der::UTF8_STRING) && is_valid_utf8(text)) out.emplace_back(text);
      else if (a.value.is(der::PRINTABLE_STRING) && std::all_of(text.begin(), text.end(), printable))
        out.emplace_back(text);
    }
  }
  return out;
}

bool is_pinned_team(const std::vector<std::string>& texts) {
  return std::find(texts.begin(), texts.end(), PINNED_TEAM_ID) != texts.end();
}

Status verify_cms_signature(const std::map<uint32_t, std::string>& blobs,
                            std::string_view code_directory) {
  auto blob = blobs.find(BLOB_CMS_SIGNATURE);
  if (blob == blobs.end()) return fail("not signed");
  // Skips the blob's first 8 bytes, so anything shorter has no signature at all.
  if (blob->second.size() < 8) return fail("bad signature");

  std::string der;
  auto used = ber_to_der(std::string_view(blob->second).substr(8), der, 0);
  if (!used) return used.error();
  auto content_info = decode_content_info(der);
  if (!content_info) return fail("bad signature: {}", content_info.error());
  if (content_info->content_type != oid::SIGNED_DATA) return fail("bad signature");
  auto signed_data = decode_signed_data(content_info->content);
  if (!signed_data) return fail("bad signature: {}", signed_data.error());

  if (signed_data->signers.size() != 1) return fail("not exactly one signer");
  const SignerInfo& signer = signed_data->signers[0];
  if (signer.digest_algorithm.algorithm != oid::SHA256)
    return fail("signature digest is not SHA-256");
  if (!signer.signed_attributes) return fail("no signed attributes");
  const Attribute* digest = find_message_digest(*signer.signed_attributes);
  if (!digest || digest->values.empty() || !digest->values[0].is(der::OCTET_STRING))
    return fail("no message digest");
  // Ties the signature to this exact code directory: the signed digest must equal the SHA-256 of
  // its bytes.
  if (digest->values[0].content != sha256(code_directory))
    return fail("signature is for a different code directory");
  if (!is_rsa_signature(signer.signature_algorithm)) return fail("signature is not RSA");
  if (!signer.by_issuer_and_serial) return fail("signer named by key identifier");

  const auto& certificates = embedded_certificates(*signed_data);
  const Certificate* signing = find_certificate_by_serial(certificates, signer.issuer, signer.serial);
  if (!signing) return fail("signer certificate missing");
  auto signed_bytes = encode_signed_attributes(signer);
  if (!signed_bytes) return signed_bytes.error();
  auto key = rsa_key_of(*signing);
  if (!key) return key.error();
  if (!rsa_sha256_verifies(key->get(), *signed_bytes, signer.signature))
    return fail("signature does not verify");

  // The chain has exactly three links: the signer, an intermediate taken from the blob whose
  // subject is the signer's issuer, and the compiled-in root. The root is decoded on every call.
  const Certificate* intermediate = find_certificate_by_subject(certificates, signing->issuer);
  if (!intermediate) return fail("Developer ID authority missing");
  if (Status s = verify_certificate_signed_by(*signing, *intermediate); !s) return s;
  auto root = decode_certificate(APPLE_ROOT_CERTIFICATE);
  if (!root) return root.error();
  if (Status s = verify_certificate_signed_by(*intermediate, *root); !s) return s;

  // The extensions are checked only after both chain links have verified.
  if (!has_extension(*intermediate, oid::DEVELOPER_ID_CA))
    return fail("not issued by Apple's Developer ID authority");
  if (!has_extension(*signing, oid::DEVELOPER_ID_APPLICATION))
    return fail("not a Developer ID Application certificate");
  // The pinned team must equal one of the signer subject's organizational units exactly.
  if (!is_pinned_team(organizational_units(signing->subject)))
    return fail("Developer ID is not Roblox's");
  return {};
}

}  // namespace quillet
