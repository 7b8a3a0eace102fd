/*
 * Verifies the embedded code signature of a thin 64-bit little-endian or universal Mach-O
 * executable. verify_code_signature cuts the file into slices with next_fat_slice and reads each
 * slice's load commands and superblob with parse_macho_slice. The single x86-64 slice's code
 * directory then goes to verify_code_directory, which checks the header fields, every page hash
 * through first_changed_page, the special slots through special_slot_hash and the team. The CMS
 * signature over that directory is checked last. Other slices only add their cdhash. Slices and
 * blobs are views into the caller's buffer, and CodeInfo copies whatever must outlive it.
 */
#include "integrity/macho.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "integrity/anchors.h"
#include "integrity/cms.h"
#include "base/digest.h"

namespace quillet {
namespace {

constexpr uint32_t FAT_MAGIC = 0xCAFEBABE;
constexpr uint32_t MACHO_64_MAGIC_BYTES = 0xCFFAEDFE;  // MH_MAGIC_64, little-endian
constexpr uint32_t LC_CODE_SIGNATURE = 0x1D;
constexpr uint32_t SUPERBLOB_MAGIC = 0xFADE0CC0;
constexpr uint32_t CODE_DIRECTORY_MAGIC = 0xFADE0C02;
constexpr uint8_t HASH_TYPE_SHA256 = 2;
constexpr size_t CDHASH_SIZE = 20;

// Reads four bytes, most significant first, with no bounds check: the caller must already know
// that `at + 4` fits. read_be32 is the checked form.
uint32_t be32(std::string_view b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

// Least significant byte first and also unchecked. It reads the Mach-O header and load-command
// fields, which are little-endian in the only thin magic accepted here.
uint32_t le32(std::string_view b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
  return u(3) << 24 | u(2) << 16 | u(1) << 8 | u(0);
}

uint8_t byte_at(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }

Error truncated_signature() { return fail("truncated signature"); }

// The hash covers the directory bytes exactly as stored in the superblob, so a directory whose
// length field cuts it short hashes only what is left.
std::string cdhash_of(std::string_view code_directory) {
  return sha256(code_directory).substr(0, CDHASH_SIZE);
}

// The index of the first page whose hash differs, or `count` when none does.
// Large executables are hashed on several threads; the answer is the same as
// a walk from the first page.
uint64_t first_changed_page(std::string_view slice, std::string_view hashes, uint64_t count,
                            uint64_t page_size, uint64_t code_limit) {
  // Returns the first differing index in [begin, end), or `end`. Page i covers [i*page_size,
  // min(start+page_size, code_limit)), so the last page may be short: with code_limit 10000 and
  // 4096-byte pages, page 2 hashes bytes 8192..9999. Its stored hash is the i-th 32-byte entry of
  // `hashes`.
  auto scan = [&](uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) {
      uint64_t start = i * page_size;
      uint64_t stop = std::min(start + page_size, code_limit);
      if (sha256(slice.substr(start, stop - start)) != hashes.substr(i * SHA256_SIZE, SHA256_SIZE))
        return i;
    }
    return end;
  };
  // Below 8 MiB of code, or with fewer than two hardware threads (hardware_concurrency may report
  // 0), a single walk is used.
  constexpr uint64_t parallel_from = 8u << 20;
  unsigned threads = std::min(std::thread::hardware_concurrency(), 8u);
  if (code_limit < parallel_from || threads < 2) return scan(0, count);

  std::vector<uint64_t> found(threads, count);
  std::vector<std::thread> workers;
  // Parts are rounded up, so every page gets an owner. With 3361 pages and 8 threads, per is 421
  // and the last part is 2947..3360. Surplus threads get begin clamped to count and an empty
  // range.
  uint64_t per = (count + threads - 1) / threads;
  for (unsigned t = 0; t < threads; ++t) {
    uint64_t begin = std::min<uint64_t>(t * per, count), end = std::min<uint64_t>(begin + per, count);
    // t, begin and end are captured by value because the loop changes them. Each thread writes
    // only its own element of `found`, so the threads share no written state.
    auto work = [&, t, begin, end] {
      uint64_t at = scan(begin, end);
      // A part with no differing page reports `count` rather than its own end, so it cannot
      // undercut a real hit in a later part.
      found[t] = at == end ? count : at;
    };
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      // If a thread cannot be created, this thread scans the part inline. The result is the same,
      // only slower.
      work();  // no thread to be had: this one does the part
    }
  }
  for (std::thread& w : workers) w.join();
  // Each part reports its own first differing page and the parts are in ascending order. The
  // smallest of them is therefore the page a serial walk from page 0 would stop at.
  return *std::min_element(found.begin(), found.end());
}

struct VerifiedDirectory {
  std::string identifier;
  std::string team_id;
};

// Checks run in a fixed order that decides which message a malformed directory gets, and the tests
// pin those messages. `blobs` is the slice's blob map without the code directory. Fields read:
// version at 8, hash offset at 16, identifier offset at 20, code slots at 28, code limit at 32,
// hash size at 36, hash type at 37 and page shift at 39.
Result<VerifiedDirectory> verify_code_directory(std::string_view cd, const MachSlice& slice,
                                                const SliceSignature& signature,
                                                const std::map<uint32_t, std::string_view>& blobs) {
  if (cd.size() < 4) return truncated_signature();
  if (be32(cd, 0) != CODE_DIRECTORY_MAGIC) return fail("bad code directory");
  // Forty bytes hold every fixed field up to and including the page shift at 39.
  if (cd.size() < 40) return truncated_signature();
  uint32_t version = be32(cd, 8);
  uint32_t hash_offset = be32(cd, 16);
  uint32_t identifier_offset = be32(cd, 20);
  uint32_t code_slots = be32(cd, 28);
  uint32_t code_limit = be32(cd, 32);
  uint8_t page_shift = byte_at(cd, 39);
  // A shift of 12..16 means pages of 4 KiB to 64 KiB.
  if (byte_at(cd, 36) != SHA256_SIZE || byte_at(cd, 37) != HASH_TYPE_SHA256 || page_shift < 12 ||
      page_shift > 16)
    return fail("code directory is not SHA-256 with pages");
  if (version >= 0x20100) {
    if (cd.size() < 48) return truncated_signature();
    if (be32(cd, 44) != 0) return fail("scattered code directory");
  }
  // The 64-bit limit at 56..63 is checked only when the directory is long enough to hold it.
  if (version >= 0x20300 && cd.size() >= 64 && (be32(cd, 56) != 0 || be32(cd, 60) != 0))
    return fail("64-bit code limit");
  // The code limit must equal the signature's data offset, so every byte before the signature
  // falls in some page.
  if (code_limit != signature.signature_offset)
    return fail("code directory does not cover the whole executable");
  uint64_t page_size = uint64_t{1} << page_shift;
  // For example, a code limit of 10000 with 4096-byte pages needs 3 slots.
  if (code_slots != (uint64_t{code_limit} + page_size - 1) / page_size)
    return fail("code directory has the wrong number of pages");

  // Pages whose stored hash lies inside the directory are compared; the first
  // one outside it ends the walk unless an earlier page already differs.
  uint64_t in_directory = 0;
  if (hash_offset <= cd.size()) in_directory = (cd.size() - hash_offset) / SHA256_SIZE;
  uint64_t checked = std::min<uint64_t>(code_slots, in_directory);
  // Clamped so that substr cannot throw when hash_offset lies beyond the directory.
  std::string_view hashes = cd.substr(std::min<size_t>(hash_offset, cd.size()));
  uint64_t changed = first_changed_page(slice.bytes, hashes, checked, page_size, code_limit);
  // A changed page among the hashes present is reported before a table that is too short.
  if (changed < checked) return fail("code page {} was changed", changed);
  if (checked < code_slots) return fail("bad code directory");

  VerifiedDirectory out;
  // An out-of-range identifier offset yields an empty identifier, not an error.
  out.identifier = c_string_at(cd, identifier_offset);
  if (version >= 0x20200) {
    // The team offset at 48 goes through read_be32, so a directory too short to hold it fails as
    // truncated.
    auto team_offset = read_be32(cd, 48);
    if (!team_offset) return team_offset.error();
    if (*team_offset != 0) out.team_id = c_string_at(cd, *team_offset);
  }

  // When both the blob and the slot hash are present, the blob's SHA-256 must equal the hash.
  // Otherwise both must be absent. A hash with no blob, or a blob under a zero slot, is refused.
  for (uint32_t slot : {BLOB_REQUIREMENTS, BLOB_ENTITLEMENTS, BLOB_DER_ENTITLEMENTS}) {
    auto hash = special_slot_hash(cd, slot);
    if (!hash) return hash.error();
    auto blob = blobs.find(slot);
    bool has_blob = blob != blobs.end();
    bool matches = has_blob && *hash ? sha256(blob->second) == **hash : has_blob == hash->has_value();
    if (!matches) return fail("signature slot {} was changed", slot);
  }
  // Slots 4 and 6 must be empty: any non-zero hash there is refused.
  for (uint32_t slot : {4u, 6u}) {
    auto hash = special_slot_hash(cd, slot);
    if (!hash) return hash.error();
    if (*hash) return fail("unknown sealed slot {}", slot);
  }
  // The team is compared whole with the pinned id. A directory without a team field, or with team
  // offset 0, leaves the team empty and fails here.
  if (out.team_id != PINNED_TEAM_ID) return fail("signed by team {}, not Roblox", out.team_id);
  return out;
}

}  // namespace

Result<uint32_t> read_be32(std::string_view bytes, uint64_t offset) {
  // Comparing offset with the size before subtracting avoids wrap-around for huge offsets such as
  // UINT64_MAX - 1.
  if (offset > bytes.size() || bytes.size() - offset < 4) return truncated_signature();
  return be32(bytes, offset);
}

std::string c_string_at(std::string_view bytes, uint64_t offset) {
  if (offset >= bytes.size()) return {};
  std::string_view rest = bytes.substr(offset);
  return lossy_utf8(rest.substr(0, rest.find('\0')));
}

// The record count is at 4, and 20-byte records start at 8, holding the cpu type at +0, the offset
// at +8 and the size at +12, all big-endian. `index` moves only when a record is returned.
Result<std::optional<MachSlice>> next_fat_slice(std::string_view file, uint32_t& index) {
  auto count = read_be32(file, 4);
  if (!count) return count.error();
  if (index >= *count) return std::optional<MachSlice>{};
  uint64_t record = 8 + uint64_t{20} * index;
  if (record + 16 > file.size()) return truncated_signature();
  uint64_t offset = be32(file, record + 8), size = be32(file, record + 12);
  // offset and size are 64-bit here, so their sum cannot wrap.
  if (offset + size > file.size()) return fail("truncated universal binary");
  ++index;
  return std::optional<MachSlice>{MachSlice{be32(file, record), file.substr(offset, size)}};
}

Result<SliceSignature> parse_macho_slice(std::string_view slice) {
  if (slice.size() < 20) return fail("truncated executable");
  // The command count is at 16 and load commands start after the 32-byte header.
  uint32_t commands = le32(slice, 16);
  if (commands == 0) return fail("not signed");
  std::optional<std::pair<uint32_t, uint32_t>> code_signature;
  uint64_t at = 32;
  for (uint32_t i = 0; i < commands; ++i) {
    if (at + 8 > slice.size()) return fail("truncated executable");
    uint32_t command = le32(slice, at), size = le32(slice, at + 4);
    if (command == LC_CODE_SIGNATURE) {
      if (at + 16 > slice.size()) return fail("truncated executable");
      // If several code-signature commands appear, the last one wins.
      code_signature = {le32(slice, at + 8), le32(slice, at + 12)};
    }
    // Sizes under 8 are refused, so each step moves `at` forward and the walk cannot loop in
    // place.
    if (size < 8) return fail("bad load command");
    at += size;
  }
  if (!code_signature) return fail("not signed");
  auto [data_offset, data_size] = *code_signature;
  // The signature must end the slice exactly, which also keeps data_offset within the slice for
  // the substr below.
  if (uint64_t{data_offset} + data_size != slice.size()) return fail("data after the signature");

  std::string_view superblob = slice.substr(data_offset);
  auto magic = read_be32(superblob, 0);
  if (!magic) return magic.error();
  if (*magic != SUPERBLOB_MAGIC) return fail("bad signature");
  auto count = read_be32(superblob, 8);
  if (!count) return count.error();
  SliceSignature out;
  out.signature_offset = data_offset;
  // Index entries are 8 bytes each, starting at 12: the type, then the blob offset. A blob's
  // length is read from its own header at offset + 4.
  for (uint64_t i = 0; i < *count; ++i) {
    auto type = read_be32(superblob, 12 + 8 * i);
    if (!type) return type.error();
    auto offset = read_be32(superblob, 16 + 8 * i);
    if (!offset) return offset.error();
    auto length = read_be32(superblob, uint64_t{*offset} + 4);
    if (!length) return length.error();
    if (uint64_t{*offset} + *length > superblob.size()) return truncated_signature();
    // A repeated type overwrites the earlier entry, so the later blob counts.
    out.blobs[*type] = superblob.substr(*offset, *length);
  }
  return out;
}

// Special slots sit just before the code hashes: slot n starts at hash_offset - n * hash_size.
// With hash offset 200 and 32-byte hashes, slot 3 is bytes 104..135. The special-slot count is at
// 24.
Result<std::optional<std::string>> special_slot_hash(std::string_view cd, uint32_t slot) {
  if (cd.size() < 28) return truncated_signature();
  // A slot past the count is absent, and this answer needs only 28 bytes.
  if (slot > be32(cd, 24)) return std::optional<std::string>{};
  // A directory that passed the check always has its hash size; a shorter one
  // cannot name any slot.
  if (cd.size() < 37) return truncated_signature();
  uint64_t hash_size = byte_at(cd, 36);
  uint64_t back = hash_size * slot, hash_offset = be32(cd, 16);
  // back > hash_offset would place the slot before the directory's start.
  if (back > hash_offset || hash_offset - back + hash_size > cd.size())
    return fail("bad code directory");
  std::string_view hash = cd.substr(hash_offset - back, hash_size);
  if (std::all_of(hash.begin(), hash.end(), [](char c) { return c == 0; }))
    return std::optional<std::string>{};
  return std::optional<std::string>{std::string(hash)};
}

Result<CodeInfo> verify_code_signature(std::string_view executable) {
  if (executable.size() < 4) return truncated_signature();
  std::vector<MachSlice> slices;
  uint32_t magic = be32(executable, 0);
  if (magic == FAT_MAGIC) {
    if (executable.size() < 8) return truncated_signature();
    uint32_t index = 0;
    for (;;) {
      auto slice = next_fat_slice(executable, index);
      if (!slice) return slice.error();
      if (!*slice) break;
      slices.push_back(**slice);
    }
  } else if (magic == MACHO_64_MAGIC_BYTES) {
    if (executable.size() < 8) return fail("truncated executable");
    // In a thin file the cpu type is the little-endian word at 4, and the whole file is the slice.
    slices.push_back({le32(executable, 4), executable});
  } else {
    return fail("not a Mach-O executable");
  }

  CodeInfo info;
  bool found_x86 = false;
  // Every slice is parsed, so a broken superblob in any architecture fails the whole file.
  for (const MachSlice& slice : slices) {
    auto signature = parse_macho_slice(slice.bytes);
    if (!signature) return signature.error();
    auto directory = signature->blobs.find(BLOB_CODE_DIRECTORY);
    // Other architectures add a cdhash only when a directory exists and its hash-type byte says
    // SHA-256. Nothing else about them is checked.
    if (slice.cpu_type != CPU_TYPE_X86_64) {
      if (directory != signature->blobs.end() && directory->second.size() >= 38 &&
          byte_at(directory->second, 37) == HASH_TYPE_SHA256)
        info.cdhashes.push_back(cdhash_of(directory->second));
      continue;
    }
    // A loader runs the first slice that suits it, and the CMS signature
    // covers one code directory: a second x86-64 slice could be anyone's.
    if (found_x86) return fail("more than one slice of x86_64 code in it");
    if (directory == signature->blobs.end()) return fail("no code directory");
    std::string_view cd = directory->second;
    // The directory is removed from the map before the slot checks, and so never appears among the
    // copied blobs.
    signature->blobs.erase(directory);
    auto verified = verify_code_directory(cd, slice, *signature, signature->blobs);
    if (!verified) return verified.error();
    info.cdhashes.push_back(cdhash_of(cd));
    // Copied because `cd` views the caller's buffer.
    info.code_directory = std::string(cd);
    info.identifier = std::move(verified->identifier);
    info.team_id = std::move(verified->team_id);
    info.blobs.clear();
    for (uint32_t type : {BLOB_REQUIREMENTS, BLOB_ENTITLEMENTS, BLOB_DER_ENTITLEMENTS, BLOB_CMS_SIGNATURE}) {
      auto blob = signature->blobs.find(type);
      if (blob != signature->blobs.end()) info.blobs.emplace(type, std::string(blob->second));
    }
    found_x86 = true;
  }
  if (!found_x86) return fail("no x86_64 code in it");
  // The CMS check runs once, after the loop, over the only x86-64 directory and its copied blobs.
  if (Status cms = verify_cms_signature(info.blobs, info.code_directory); !cms) return cms.error();
  return info;
}

}  // namespace quillet
