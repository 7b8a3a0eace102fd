#pragma once
// The Mach-O code signature: finds the embedded signature of a thin 64-bit or
// universal executable, checks the x86-64 code directory (every page hash, the
// requirements and entitlements slots, the team) and the CMS signature over it.
// Code of other architectures is only parsed for its code-directory hash.
//
// Byte buffers are std::string (owned) or std::string_view (borrowed) holding
// raw bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet {

inline constexpr uint32_t CPU_TYPE_X86_64 = 0x01000007;

// Blob types of the embedded signature (superblob).
inline constexpr uint32_t BLOB_CODE_DIRECTORY = 0;
inline constexpr uint32_t BLOB_REQUIREMENTS = 2;
inline constexpr uint32_t BLOB_ENTITLEMENTS = 5;
inline constexpr uint32_t BLOB_DER_ENTITLEMENTS = 7;
inline constexpr uint32_t BLOB_CMS_SIGNATURE = 0x10000;

// Special slots of a code directory that the bundle check compares.
inline constexpr uint32_t SLOT_INFO_PLIST = 1;
inline constexpr uint32_t SLOT_RESOURCES = 3;

// One architecture of an executable; `bytes` is a view into the caller's buffer
// (for a thin file, the whole file).
struct MachSlice {
  uint32_t cpu_type = 0;
  std::string_view bytes;
};

// The embedded signature of one slice. The blobs are views into the slice.
struct SliceSignature {
  uint32_t signature_offset = 0;  // the code-signature command's data offset
  std::map<uint32_t, std::string_view> blobs;
};

// What a verified executable yields.
struct CodeInfo {
  std::string code_directory;  // the x86-64 code directory
  std::string identifier;      // signing identifier
  std::string team_id;         // empty when the directory names no team
  // Copies of the x86-64 slice's other blobs that the check reads
  // (requirements, entitlements, DER entitlements, CMS signature).
  std::map<uint32_t, std::string> blobs;
  // The first 20 bytes of the SHA-256 of every slice's SHA-256 code directory,
  // in slice order (every architecture). Nested code is sealed by one of these.
  std::vector<std::string> cdhashes;
};

// Checks the whole bytes of an executable: its x86-64 code must be exactly what
// Roblox signed, with a certificate chain up to the build's root certificate.
// A universal file must hold exactly one x86-64 slice.
// Errors are short sentences ("code page 3 was changed"); the caller prefixes
// the executable's path.
Result<CodeInfo> verify_code_signature(std::string_view executable);

// Steps over the records of a universal file: returns the slice of record
// `index` and advances it, nothing after the last record.
Result<std::optional<MachSlice>> next_fat_slice(std::string_view file, uint32_t& index);

// Finds the code-signature load command of a 64-bit little-endian Mach-O slice
// and splits its superblob into blobs.
Result<SliceSignature> parse_macho_slice(std::string_view slice);

// The hash in special slot `slot` of a code directory, nothing when the slot
// is absent (beyond the directory's special slot count, or all zero bytes).
Result<std::optional<std::string>> special_slot_hash(std::string_view code_directory, uint32_t slot);

// The big-endian u32 at `offset`; "truncated signature" when it does not fit.
Result<uint32_t> read_be32(std::string_view bytes, uint64_t offset);

// The text from `offset` up to the first NUL byte or the end, invalid UTF-8
// replaced by U+FFFD; empty when `offset` lies beyond the end.
std::string c_string_at(std::string_view bytes, uint64_t offset);

}  // namespace quillet
