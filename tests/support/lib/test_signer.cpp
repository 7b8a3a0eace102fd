/*
 * Builds signed Mach-O test binaries, and the certificates and CMS signatures inside them, from
 * hand-written DER, so tests can hand a verifier exact and deliberately malformed input. The der
 * helpers each encode one element, and callers nest them. name, make_certificate and make_identity
 * use them to grow a root, intermediate and leaf chain from the key and certificate files under
 * TEST_ANCHORS_DIR, and make_cms signs a code directory with that identity. sign_slice hashes the
 * header and code into a code directory, wraps it with optional blobs and the CMS into a superblob
 * placed after the code, and repeats until the superblob's size stops changing. universal packs
 * finished slices into one fat file.
 */
#include "support/lib/test_signer.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quillet::testing {
namespace {

// Every failure here means a broken test fixture, so it aborts with a message rather than
// returning an error.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test signer: %s\n", what);
  std::abort();
}

// Big-endian 32-bit bytes, the byte order of the signing blobs; le32 below gives the little-endian
// order of the Mach-O header. For example, be32(0x01020304) yields 01 02 03 04.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// Returns the raw digest bytes, not hex: 32 bytes for SHA-256 and 20 for SHA-1.
std::string sha(std::string_view bytes, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr)) die("digest");
  return std::string(reinterpret_cast<char*>(out), size);
}

std::string read_file_or_die(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) die(("cannot open " + path).c_str());
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

Key wrap(EVP_PKEY* key) { return Key(key, EVP_PKEY_free); }

// Reads PEM private keys one after another until none is left, so one file can hold several keys
// in a fixed order. An empty file gives an empty vector, and a later at(0) on it throws.
std::vector<Key> load_keys(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) die(("cannot open " + path).c_str());
  std::vector<Key> keys;
  while (EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)) keys.push_back(wrap(key));
  std::fclose(f);
  return keys;
}

std::string anchors_file(const char* name) { return std::string(TEST_ANCHORS_DIR) + "/" + name; }

// A DER element's header and content bounds (the input is our own DER).
struct Tlv {
  size_t header = 0, length = 0;
};
// Expects b to begin with a whole element. Returns the identifier-plus-length byte count as header
// and the content size as length, following multi-byte tags (continuation bit 0x80) and long-form
// lengths. For example, 30 82 01 2C gives a header of 4 and a length of 300.
Tlv read_tlv(std::string_view b) {
  size_t at = 1;
  if ((static_cast<uint8_t>(b[0]) & 0x1F) == 0x1F)
    while (static_cast<uint8_t>(b[at++]) & 0x80) {
    }
  uint8_t first = static_cast<uint8_t>(b[at++]);
  size_t length = first;
  if (first & 0x80) {
    length = 0;
    for (int i = 0; i < (first & 0x7F); ++i) length = length << 8 | static_cast<uint8_t>(b[at++]);
  }
  return {at, length};
}

}  // namespace

// ---- DER and BER ----------------------------------------------------------
namespace der {

// Uses the short form for fewer than 128 content bytes. Otherwise it writes 0x80 ORed with the
// byte count, then the minimal big-endian length bytes, so 300 bytes under tag 0x30 start 30 82 01
// 2C.
std::string tlv(uint8_t tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string bytes;
    for (; n; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    out += static_cast<char>(0x80 | bytes.size());
    out += bytes;
  }
  out += content;
  return out;
}

// Concatenates items in the given order; set does the same without DER's sorting of SET OF
// members, and default_signed_attributes depends on that.
std::string seq(const std::vector<std::string>& items) {
  std::string content;
  for (const std::string& i : items) content += i;
  return tlv(0x30, content);
}

std::string set(const std::vector<std::string>& items) {
  std::string content;
  for (const std::string& i : items) content += i;
  return tlv(0x31, content);
}

std::string integer(std::string_view big_endian) { return tlv(0x02, big_endian); }

// Minimal two's-complement form of a non-negative value. Zero gives one 00 byte because the
// do-while runs once. A leading 00 is added when the top bit is set, so 128 encodes as 02 02 00
// 80.
std::string small_integer(unsigned value) {
  std::string bytes;
  do {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (value);
  if (static_cast<uint8_t>(bytes[0]) & 0x80) bytes.insert(bytes.begin(), '\0');
  return integer(bytes);
}

std::string oid(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  uint64_t current = 0;
  for (char c : dotted) {
    if (c == '.') {
      arcs.push_back(current);
      current = 0;
    } else {
      current = current * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  arcs.push_back(current);
  std::string content;
  auto put = [&](uint64_t arc) {
    std::string bytes(1, static_cast<char>(arc & 0x7F));
    for (arc >>= 7; arc; arc >>= 7) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (arc & 0x7F)));
    content += bytes;
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return tlv(0x06, content);
}

std::string octets(std::string_view bytes) { return tlv(0x04, bytes); }
// NULL has no content, so its two bytes are written directly.
std::string null() { return std::string("\x05\x00", 2); }
std::string utf8(std::string_view text) { return tlv(0x0C, text); }
std::string printable(std::string_view text) { return tlv(0x13, text); }
std::string ia5(std::string_view text) { return tlv(0x16, text); }
std::string generalized_time(std::string_view text) { return tlv(0x18, text); }
// The first content byte counts the unused bits of the last byte; callers pass nonzero counts to
// build unusual bit strings.
std::string bit_string(std::string_view bytes, uint8_t unused_bits) {
  return tlv(0x03, std::string(1, static_cast<char>(unused_bits)) + std::string(bytes));
}
// Context-specific constructed tag [number], for example 0xA3 for 3, wrapping inner as content;
// this one-byte form only fits numbers below 31.
std::string explicit_tag(uint8_t number, std::string_view inner) {
  return tlv(static_cast<uint8_t>(0xA0 | number), inner);
}

// Re-encodes DER as BER with indefinite lengths. Each constructed element (bit 0x20) gets length
// byte 0x80, then its rewritten children, then a 00 00 end-of-contents marker; primitive elements
// are copied unchanged. Siblings are walked too, so 30 03 02 01 05 becomes 30 80 02 01 05 00 00.
std::string to_indefinite_ber(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    Tlv t = read_tlv(in);
    // Identifier bytes: everything before the first length byte.
    size_t id_size = 1;
    // Repeats read_tlv's tag walk because Tlv keeps only the combined header size, and only the
    // identifier may be copied, without its definite length.
    if ((static_cast<uint8_t>(in[0]) & 0x1F) == 0x1F)
      while (static_cast<uint8_t>(in[id_size++]) & 0x80) {
      }
    std::string_view identifier = in.substr(0, id_size);
    std::string_view content = in.substr(t.header, t.length);
    if (static_cast<uint8_t>(in[0]) & 0x20) {
      out += identifier;
      out += '\x80';
      out += to_indefinite_ber(content);
      out += std::string(2, '\0');
    } else {
      out += in.substr(0, t.header + t.length);
    }
    in.remove_prefix(t.header + t.length);
  }
  return out;
}

}  // namespace der

// ---- keys -----------------------------------------------------------------

std::string test_team_id() { return QUILLET_TEST_TEAM_ID; }

// Function-local statics read each anchor file once per process, on first use.
const std::string& test_root_certificate() {
  static const std::string root = read_file_or_die(anchors_file("root.der"));
  return root;
}

Key test_root_key() {
  static const Key key = load_keys(anchors_file("root-key.pem")).at(0);
  return key;
}

// Indexes keys.pem in file order; an index past the end throws from at().
Key test_key(int index) {
  static const std::vector<Key> keys = load_keys(anchors_file("keys.pem"));
  return keys.at(static_cast<size_t>(index));
}

// A fresh P-256 key on every call, for tests that need a key that is not among the anchors.
Key ec_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) die("EC key");
  return wrap(key);
}

// The key's DER SubjectPublicKeyInfo, in the form make_certificate places in a certificate.
std::string public_key_info(const Key& key) {
  unsigned char* out = nullptr;
  int size = i2d_PUBKEY(key.get(), &out);
  if (size <= 0) die("i2d_PUBKEY");
  std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(size));
  OPENSSL_free(out);
  return bytes;
}

// Any digest name other than "sha1" selects SHA-256. The first EVP_DigestSign call only gives an
// upper bound on the size, so out is trimmed to the length the second call writes.
std::string rsa_sign(const Key& key, std::string_view data, const char* digest) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t size = 0;
  const EVP_MD* md = std::string_view(digest) == "sha1" ? EVP_sha1() : EVP_sha256();
  if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key.get()) != 1) die("sign init");
  auto in = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSign(ctx, nullptr, &size, in, data.size()) != 1) die("sign size");
  std::string out(size, '\0');
  if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &size, in, data.size()) != 1)
    die("sign");
  out.resize(size);
  EVP_MD_CTX_free(ctx);
  return out;
}

// ---- certificates ---------------------------------------------------------

std::string name(const std::vector<NameEntry>& entries) {
  // Each entry becomes its own one-member RDN set, in the given order, and the entry's tag picks
  // its string type.
  std::vector<std::string> rdns;
  for (const NameEntry& e : entries)
    rdns.push_back(der::set({der::seq({der::oid(e.type), der::tlv(e.tag, e.value)})}));
  return der::seq(rdns);
}

// Parses the certificate with OpenSSL and re-encodes its subject Name, so an issuer built from it
// matches that subject byte for byte.
std::string subject_of(std::string_view certificate) {
  auto p = reinterpret_cast<const unsigned char*>(certificate.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (!cert) die("d2i_X509");
  unsigned char* out = nullptr;
  int size = i2d_X509_NAME(X509_get_subject_name(cert), &out);
  std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(size));
  OPENSSL_free(out);
  X509_free(cert);
  return bytes;
}

// Fields follow X.509 order, starting with version [0] INTEGER 2. The same signature_algorithm OID
// goes into the TBS and the outer field, while signature_digest alone picks the hash rsa_sign
// uses. key_info, when set, replaces the subject key's encoding, and omit_extensions drops the
// whole [3] block.
std::string make_certificate(const CertificateRecipe& spec) {
  auto algorithm = [](const char* dotted) { return der::seq({der::oid(dotted), der::null()}); };
  std::vector<std::string> tbs = {
      der::explicit_tag(0, der::small_integer(2)),
      der::integer(spec.serial),
      algorithm(spec.signature_algorithm),
      spec.issuer,
      der::seq({der::generalized_time(spec.not_before), der::generalized_time(spec.not_after)}),
      spec.subject,
      spec.key_info ? *spec.key_info : public_key_info(spec.subject_key),
  };
  if (!spec.omit_extensions) {
    std::vector<std::string> extensions;
    // Something every certificate carries, to show that others are skipped.
    extensions.push_back(der::seq({der::oid("2.5.29.15"), der::tlv(0x01, "\xff"),
                                   der::octets(der::bit_string("\x80", 7))}));
    // Only the OID varies between requested extensions; each value is an OCTET STRING wrapping
    // NULL.
    for (const std::string& id : spec.extensions)
      extensions.push_back(der::seq({der::oid(id), der::octets(der::null())}));
    tbs.push_back(der::explicit_tag(3, der::seq(extensions)));
  }
  // The signature covers exactly these TBS bytes, so every change must be made through the recipe
  // before this point.
  std::string tbs_der = der::seq(tbs);
  std::string signature = rsa_sign(spec.signer, tbs_der, spec.signature_digest);
  return der::seq({tbs_der, algorithm(spec.signature_algorithm),
                   der::bit_string(signature, spec.signature_unused_bits)});
}

// The root from the anchors signs the intermediate with test_root_key. The intermediate's key,
// test_key(0), then signs the leaf, whose issuer reuses intermediate_subject so the names link
// byte for byte. The edit hooks run after all defaults are set and before encoding, so they can
// override any field of a recipe.
Identity make_identity(const IdentityRecipe& spec) {
  static const std::string intermediate_subject =
      name({{oids::COMMON_NAME, "Developer ID Certification Authority"},
            {oids::ORGANIZATIONAL_UNIT, "Quillet Test Certification Authority"},
            {oids::ORGANIZATION, "Quillet Test"},
            {oids::COUNTRY, "US"}});
  Identity id;
  id.root = test_root_certificate();

  CertificateRecipe ca;
  ca.subject = intermediate_subject;
  ca.issuer = subject_of(id.root);
  ca.serial = std::string("\x18\x8a\x3c\x4f", 4);
  ca.subject_key = test_key(0);
  ca.signer = test_root_key();
  if (spec.intermediate_marker) ca.extensions.push_back(oids::DEVELOPER_ID_CA);
  if (spec.edit_intermediate) spec.edit_intermediate(ca);
  id.intermediate = make_certificate(ca);

  std::vector<NameEntry> subject = spec.leaf_subject;
  // Used only when the recipe gives no leaf subject. The common name is a UTF8String (0x0C), and
  // the other entries keep NameEntry's default tag.
  if (subject.empty())
    subject = {{oids::USER_ID, spec.team},
               {oids::COMMON_NAME, "Developer ID Application: Quillet Test (" + spec.team + ")", 0x0C},
               {oids::ORGANIZATIONAL_UNIT, spec.team},
               {oids::ORGANIZATION, "Quillet Test"},
               {oids::COUNTRY, "US"}};
  CertificateRecipe leaf;
  leaf.subject = name(subject);
  leaf.issuer = intermediate_subject;
  leaf.serial = spec.leaf_serial;
  // A validity window wholly in the past.
  if (spec.expired) {
    leaf.not_before = "19990101000000Z";
    leaf.not_after = "20010101000000Z";
  }
  leaf.subject_key = test_key(spec.leaf_key);
  leaf.signer = test_key(0);
  if (spec.leaf_marker) leaf.extensions.push_back(oids::DEVELOPER_ID_APPLICATION);
  if (spec.edit_leaf) spec.edit_leaf(leaf);
  id.certificate = make_certificate(leaf);
  // The identity keeps the leaf's key, issuer and serial so make_cms can build an
  // issuer-and-serial signer identifier that points at the leaf.
  id.key = leaf.subject_key;
  id.issuer = leaf.issuer;
  id.serial = leaf.serial;
  return id;
}

const Identity& test_identity() {
  static const Identity identity = make_identity();
  return identity;
}

// ---- CMS ------------------------------------------------------------------

std::string attribute(std::string_view dotted, const std::vector<std::string>& values) {
  return der::seq({der::oid(dotted), der::set(values)});
}

// The message digest is SHA-256 over the code directory bytes. The SHA-1 entry of the second hash
// attribute holds the first 20 bytes of that same SHA-256 digest, not a SHA-1 hash. The plist's
// data element is left empty.
std::vector<std::string> default_signed_attributes(std::string_view code_directory) {
  std::string digest = sha(code_directory, EVP_sha256());
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>cdhashes</key>\n\t<array>\n\t\t<data>\n\t\t</data>\n\t</array>\n</dict>\n</plist>\n";
  return {
      attribute(oids::CONTENT_TYPE, {der::oid(oids::DATA)}),
      attribute(oids::SIGNING_TIME, {der::tlv(0x17, "250101120000Z")}),
      attribute(oids::MESSAGE_DIGEST, {der::octets(digest)}),
      attribute(oids::APPLE_CD_HASHES, {der::octets(plist)}),
      // Two values, the longer first: a sorting encoder would swap them.
      attribute(oids::APPLE_CD_HASHES2,
                {der::seq({der::oid(oids::SHA256), der::octets(digest)}),
                 der::seq({der::oid(oids::SHA1), der::octets(digest.substr(0, 20))})}),
  };
}

// The signature covers the attributes tagged as a SET (0x31), while the SignerInfo stores the same
// bytes under [0] (0xA0), as CMS requires. no_signed_attributes therefore drops them from the
// SignerInfo without changing what was signed.
std::string make_cms(std::string_view code_directory, const CmsRecipe& spec) {
  auto algorithm = [](const char* dotted) { return der::seq({der::oid(dotted), der::null()}); };
  std::vector<std::string> attributes =
      spec.signed_attributes ? *spec.signed_attributes : default_signed_attributes(code_directory);
  std::string attributes_content;
  for (const std::string& a : attributes) attributes_content += a;
  std::string signature = rsa_sign(spec.identity.key, der::tlv(0x31, attributes_content));
  // Flipping one bit of the middle byte keeps the length and encoding intact but makes
  // verification fail.
  if (spec.corrupt_signature) signature[signature.size() / 2] ^= 0x01;

  // The key-identifier form, [0] holding twenty 0x42 bytes, pairs with SignerInfo version 3;
  // issuer-and-serial pairs with version 1.
  std::string sid = spec.signer_by_key_identifier
                        ? der::tlv(0x80, std::string(20, '\x42'))
                        : der::seq({spec.identity.issuer, der::integer(spec.identity.serial)});
  std::vector<std::string> signer = {der::small_integer(spec.signer_by_key_identifier ? 3 : 1), sid,
                                     algorithm(spec.digest_algorithm)};
  if (!spec.no_signed_attributes) signer.push_back(der::tlv(0xA0, attributes_content));
  signer.push_back(algorithm(spec.signature_algorithm));
  signer.push_back(der::octets(signature));
  std::string signer_info = der::seq(signer);

  // By default the certificates are leaf, intermediate, root. Any given list keeps its order,
  // because the set content is concatenated unsorted.
  std::vector<std::string> certificates = spec.certificates.value_or(std::vector<std::string>{
      spec.identity.certificate, spec.identity.intermediate, spec.identity.root});
  std::string certificate_set;
  for (const std::string& c : certificates) certificate_set += c;
  // signer_count repeats one identical SignerInfo; a count of zero gives an empty signer set.
  std::vector<std::string> signers(static_cast<size_t>(spec.signer_count), signer_info);

  std::string signed_data = der::seq({
      der::small_integer(1),
      der::set({algorithm(oids::SHA256)}),
      der::seq({der::oid(oids::DATA)}),
      der::tlv(0xA0, certificate_set),
      der::set(signers),
  });
  std::string content_info =
      der::seq({der::oid(spec.content_type), der::explicit_tag(0, signed_data)});
  // Converted only after the whole DER exists, so every nesting level turns indefinite.
  // zero_padding adds zero bytes after the structure.
  if (spec.indefinite_ber) content_info = der::to_indefinite_ber(content_info);
  return content_info + std::string(spec.zero_padding, '\0');
}

// The length field counts the 8-byte magic-and-length header as well as the CMS.
std::string cms_blob(std::string_view cms) {
  return be32(0xFADE0B01) + be32(static_cast<uint32_t>(cms.size() + 8)) + std::string(cms);
}

// ---- Mach-O ---------------------------------------------------------------

std::string cdhash_of(std::string_view code_directory) {
  // Always SHA-256 cut to 20 bytes, whatever hash the code directory itself uses.
  return sha(code_directory, EVP_sha256()).substr(0, 20);
}

namespace {

constexpr uint32_t LC_UUID = 0x1B;
constexpr uint32_t LC_CODE_SIGNATURE = 0x1D;

// Deterministic filler from a linear congruential generator with a fixed seed, keeping the top
// byte of each step, so equal sizes give equal bytes and signatures repeat across runs.
std::string pattern_code(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 0x9E3779B9;
  for (char& c : out) {
    x = x * 1664525 + 1013904223;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Mach-O header and load commands; `signature` is (offset, size) or none.
std::string macho_header(uint32_t cpu_type, std::optional<std::pair<uint32_t, uint32_t>> signature) {
  // The UUID command is 24 bytes with a fixed 16-byte value. The signature command, when present,
  // is 16 bytes holding the offset and size, and the total command length goes into the header.
  std::string commands = le32(LC_UUID) + le32(24) + std::string(16, '\x5a');
  if (signature)
    commands += le32(LC_CODE_SIGNATURE) + le32(16) + le32(signature->first) + le32(signature->second);
  uint32_t count = signature ? 2 : 1;
  return le32(0xFEEDFACF) + le32(cpu_type) + le32(3) + le32(2) + le32(count) +
         le32(static_cast<uint32_t>(commands.size())) + le32(0x00200085) + le32(0) + commands;
}

// The header grows with the version, matching what code_directory appends: 44 base bytes, 48 with
// scatter, 52 with team, 64 with 12 more bytes, 88 with 24 more.
size_t code_directory_header_size(uint32_t version) {
  if (version < 0x20100) return 44;
  if (version < 0x20200) return 48;
  if (version < 0x20300) return 52;
  if (version < 0x20400) return 64;
  return 88;
}

std::string requirements_blob() {
  // A requirement set with no requirements.
  return be32(0xFADE0C01) + be32(12) + be32(0);
}

std::string blob(uint32_t magic, std::string_view payload) {
  return be32(magic) + be32(static_cast<uint32_t>(payload.size() + 8)) + std::string(payload);
}

// Special slots sit in descending order just before hash_offset, so slot n is at hash_offset -
// n*hash_size, and gaps up to the highest slot hold zero hashes. With SHA-256, slots {2,5} give
// special 5 and 160 bytes, of which slots 1, 3 and 4 are zeros. Each page gets one code hash and
// the last page may be short, so a 14416-byte signed part with page_shift 12 gives 4 code slots.
std::string code_directory(const CodeDirectoryRecipe& spec, std::string_view signed_part,
                           const std::map<uint32_t, std::string>& slots) {
  const EVP_MD* md = spec.hash_type == 1 ? EVP_sha1() : EVP_sha256();
  size_t hash_size = static_cast<size_t>(EVP_MD_get_size(md));
  size_t page = size_t{1} << spec.page_shift;
  uint32_t code_slots = static_cast<uint32_t>((signed_part.size() + page - 1) / page);
  uint32_t special = slots.empty() ? 0 : slots.rbegin()->first;

  size_t header = code_directory_header_size(spec.version);
  std::string strings = spec.identifier + '\0';
  uint32_t identifier_offset = static_cast<uint32_t>(header);
  uint32_t team_offset = 0;
  if (spec.team) {
    team_offset = static_cast<uint32_t>(header + strings.size());
    strings += *spec.team + '\0';
  }
  uint32_t hash_offset = static_cast<uint32_t>(header + strings.size() + special * hash_size);

  std::string hashes;
  for (uint32_t slot = special; slot >= 1; --slot) {
    auto it = slots.find(slot);
    hashes += it == slots.end() ? std::string(hash_size, '\0') : it->second;
  }
  for (uint32_t i = 0; i < code_slots; ++i) hashes += sha(signed_part.substr(i * page, page), md);

  std::string cd = be32(0xFADE0C02) + be32(0) + be32(spec.version) + be32(0x10000 /* runtime */) +
                   be32(hash_offset) + be32(identifier_offset) + be32(special) + be32(code_slots) +
                   be32(static_cast<uint32_t>(signed_part.size()));
  cd += static_cast<char>(hash_size);
  cd += static_cast<char>(spec.hash_type);
  cd += '\0';  // platform
  cd += static_cast<char>(spec.page_shift);
  cd += be32(0);                                  // spare2
  // Each optional field is appended only when the version's header size includes it, which keeps
  // identifier_offset equal to the real header length.
  if (header >= 48) cd += be32(0);                // scatter
  if (header >= 52) cd += be32(team_offset);      // team
  if (header >= 64) cd += be32(0) + std::string(8, '\0');  // spare3, 64-bit code limit
  if (header >= 88) cd += std::string(8, '\0') + be32(0) + be32(0x4000) + std::string(8, '\x01');
  cd += strings + hashes;
  // The length at bytes 4 to 7 was written as 0 and is patched here, once strings and hashes give
  // the final size.
  std::string length = be32(static_cast<uint32_t>(cd.size()));
  cd.replace(4, 4, length);
  return cd;
}

}  // namespace

// Info.plist and code resources are only hashed into slots 1 and 3. Requirements and entitlements
// are also stored as blobs, and their slots hold the hash of the whole blob. extra_slots are
// applied last and override any computed slot. An empty spec.code becomes 14336 bytes of filler.
SignedSlice sign_slice(const SliceRecipe& spec) {
  std::string code = spec.code.empty() ? pattern_code(4096 * 3 + 2048) : spec.code;
  std::map<uint32_t, std::string> slots;
  std::vector<std::pair<uint32_t, std::string>> blobs;
  auto digest = [&](std::string_view b) {
    return sha(b, spec.directory.hash_type == 1 ? EVP_sha1() : EVP_sha256());
  };
  if (spec.info_plist) slots[1] = digest(*spec.info_plist);
  if (spec.requirements) {
    blobs.emplace_back(2, requirements_blob());
    slots[2] = digest(blobs.back().second);
  }
  if (spec.code_resources) slots[3] = digest(*spec.code_resources);
  if (spec.entitlements) {
    blobs.emplace_back(5, blob(0xFADE7171, *spec.entitlements));
    slots[5] = digest(blobs.back().second);
  }
  if (spec.der_entitlements) {
    blobs.emplace_back(7, blob(0xFADE7172, *spec.der_entitlements));
    slots[7] = digest(blobs.back().second);
  }
  for (const auto& [slot, hash] : spec.directory.extra_slots) slots[slot] = hash;

  // The signature's size must be known before the pages are hashed (the
  // header holds it); the code directory and CMS are built once with a guess
  // and again with the real size, which no longer changes.
  uint32_t signature_size = 0;
  SignedSlice out;
  // Round 0 uses size 0, and round 1 uses the size round 0 produced. Round 2 is the last try and
  // aborts if the size still differs.
  for (int round = 0; round < 3; ++round) {
    // Built first with placeholder values only to measure its length. The rebuilt header has the
    // same two commands, so its length does not change.
    std::string header = macho_header(spec.cpu_type, std::pair<uint32_t, uint32_t>{0, 0});
    size_t unpadded = header.size() + code.size();
    // The signature starts at the next multiple of 16. With the default code, the 72-byte header
    // plus 14336 bytes gives 14408, so the offset is 14416 after 8 zero bytes.
    uint32_t offset = static_cast<uint32_t>((unpadded + 15) / 16 * 16);
    header = macho_header(spec.cpu_type, std::pair<uint32_t, uint32_t>{offset, signature_size});
    std::string signed_part = header + code + std::string(offset - unpadded, '\0');

    std::vector<std::pair<uint32_t, std::string>> all;
    std::string cd = code_directory(spec.directory, signed_part, slots);
    if (spec.edit_code_directory) spec.edit_code_directory(cd);
    if (spec.with_code_directory) all.emplace_back(0, cd);
    for (const auto& b : blobs) all.push_back(b);
    // The CMS signs the code directory after edit_code_directory has run, so edited directories
    // still carry a matching signature.
    if (spec.with_cms) all.emplace_back(0x10000, cms_blob(make_cms(cd, spec.cms)));
    if (spec.edit_blobs) spec.edit_blobs(all);

    std::string index, body;
    // The superblob header is 12 bytes (magic, length, count) plus an 8-byte index entry per blob,
    // and offsets count from the superblob's start. With three blobs, the first body begins at 36.
    size_t start = 12 + 8 * all.size();
    for (const auto& [type, bytes] : all) {
      index += be32(type) + be32(static_cast<uint32_t>(start + body.size()));
      body += bytes;
    }
    std::string superblob = be32(0xFADE0CC0) + be32(static_cast<uint32_t>(start + body.size())) +
                            be32(static_cast<uint32_t>(all.size())) + index + body;
    if (superblob.size() == signature_size || round == 2) {
      out.bytes = signed_part + superblob;
      out.code_directory = cd;
      out.cdhash = cdhash_of(cd);
      out.signature_offset = offset;
      if (superblob.size() != signature_size) die("signature size does not settle");
      return out;
    }
    signature_size = static_cast<uint32_t>(superblob.size());
  }
  return out;
}

std::string sign_executable(const SliceRecipe& spec) { return sign_slice(spec).bytes; }

// The fat header has 8 bytes plus 20 per slice and is zero-filled to 4096. The first slice starts
// at 4096 and each later one at the next 4096 boundary, so a 14500-byte first slice puts the
// second at 20480.
std::string universal(const std::vector<std::pair<uint32_t, std::string>>& slices) {
  std::string header = be32(0xCAFEBABE) + be32(static_cast<uint32_t>(slices.size()));
  size_t offset = 4096;
  std::string body;
  for (const auto& [cpu, bytes] : slices) {
    if (!body.empty()) body += std::string((4096 - body.size() % 4096) % 4096, '\0');
    header += be32(cpu) + be32(3) + be32(static_cast<uint32_t>(offset + body.size())) +
              be32(static_cast<uint32_t>(bytes.size())) + be32(12);
    body += bytes;
  }
  header.resize(offset, '\0');
  return header + body;
}

// No signature load command and 5000 filler bytes.
std::string unsigned_executable(uint32_t cpu_type) {
  return macho_header(cpu_type, std::nullopt) + pattern_code(5000);
}

}  // namespace quillet::testing
