/*
 * Finds a ZIP archive's central directory from the end of the file and walks its records for their
 * raw names. find_central_directory reads the file's tail once and scans it backwards for the end
 * record. When that record's fields are at their maximum, it follows the ZIP64 locator to the
 * larger end record. for_each_raw_name then reads the directory through a buffer that is refilled
 * as records are used, never past the directory's declared end.
 */
#include "provision/central_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quillet {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr uint32_t kRecordSignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kLocator64Size = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kRecordSize = 46;

// Little-endian: it starts from the last byte, so p[0] ends lowest. The bytes {0x01, 0x02} give
// 0x0201. At most 8 bytes fit.
uint64_t little(const unsigned char* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Loops because pread may return fewer bytes. End of file (0) and errors both give false, so a
// short file is never a success.
bool read_at(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

std::optional<CentralDirectory> find_central_directory(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndSize)) return std::nullopt;
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  // The end record sits within the last 64 KiB of comment plus its own size.
  const uint64_t tail_size = std::min<uint64_t>(file_size, 65535 + kEndSize + kLocator64Size);
  // Counting the locator's 20 bytes keeps it in the buffer even behind a maximal comment: 65535 +
  // 22 + 20 = 65577 bytes, or the whole file when it is smaller.
  const uint64_t tail_start = file_size - tail_size;
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, tail.data(), tail.size(), tail_start)) return std::nullopt;

  // The record whose comment ends the file; else the last one found (a
  // comment may hold the record's signature, or the file may go on).
  std::optional<size_t> found;
  // Starts at the last offset where a whole record fits and moves backwards. For a 100-byte tail
  // the first candidate is 78. `pos-- > 0` stops after offset 0 without underflow.
  for (size_t pos = tail.size() - kEndSize + 1; pos-- > 0;) {
    const unsigned char* end = tail.data() + pos;
    if (little(end, 4) != kEndSignature) continue;
    // The record plus its comment length (at offset 20) must reach exactly the tail's end.
    if (pos + kEndSize + little(end + 20, 2) == tail.size()) {
      found = pos;
      break;
    }
    if (!found) found = pos;
  }
  if (!found) return std::nullopt;
  const unsigned char* end = tail.data() + *found;
  CentralDirectory cd;
  cd.entries = little(end + 10, 2);
  cd.size = little(end + 12, 4);
  cd.offset = little(end + 16, 4);
  // A field at its all-ones maximum means the true values are in the ZIP64 end record.
  if (cd.entries != 0xffff && cd.size != 0xffffffff && cd.offset != 0xffffffff) return cd;
  // The ZIP64 end record, found through its locator just before.
  if (*found < kLocator64Size) return cd;
  const unsigned char* locator = end - kLocator64Size;
  if (little(locator, 4) != kLocator64Signature) return cd;
  unsigned char end64[kEnd64Size];
  if (!read_at(fd, end64, sizeof end64, little(locator + 8, 8)) ||
      little(end64, 4) != kEnd64Signature)
    return cd;
  cd.entries = little(end64 + 32, 8);
  cd.size = little(end64 + 40, 8);
  cd.offset = little(end64 + 48, 8);
  return cd;
}

bool for_each_raw_name(int fd, const CentralDirectory& directory,
                       const std::function<bool(std::string_view name)>& name) {
  std::vector<unsigned char> block(1 << 20);
  size_t have = 0, at = 0;  // bytes in block, and the next one to use
  uint64_t next = directory.offset;  // file offset of block's end
  const uint64_t end = directory.offset + directory.size;
  // Makes `size` bytes available at block[at].
  auto need = [&](size_t size) {
    if (have - at >= size) return true;
    // The unused bytes move to the front before refilling, so a record is always contiguous in the
    // buffer.
    std::memmove(block.data(), block.data() + at, have - at);
    have -= at;
    at = 0;
    if (block.size() < size) block.resize(size);
    const uint64_t want = std::min<uint64_t>(block.size() - have, end - next);
    if (want > 0 && !read_at(fd, block.data() + have, static_cast<size_t>(want), next)) return false;
    have += static_cast<size_t>(want);
    next += want;
    return have - at >= size;
  };
  std::string raw;
  for (uint64_t i = 0; i < directory.entries; ++i) {
    if (!need(kRecordSize)) return false;
    const unsigned char* record = block.data() + at;
    if (little(record, 4) != kRecordSignature) return false;
    const size_t name_size = static_cast<size_t>(little(record + 28, 2));
    const size_t rest = name_size + static_cast<size_t>(little(record + 30, 2)) +
                        static_cast<size_t>(little(record + 32, 2));
    // The name, extra field and comment (lengths at offsets 28, 30 and 32) must all be buffered
    // before the cursor can skip past them.
    if (!need(kRecordSize + rest)) return false;
    raw.assign(reinterpret_cast<const char*>(block.data() + at + kRecordSize), name_size);
    if (!name(raw)) return false;
    at += kRecordSize + rest;
  }
  return true;
}

}  // namespace quillet
