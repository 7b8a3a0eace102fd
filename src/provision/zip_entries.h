#pragma once
// The client archive as the unpacker reads it: opening it, the entries of its
// central directory with their checked names, kinds, modes and sizes, and
// their contents. Errors are in the archive reader's wording ("Invalid
// checksum", "unsupported Zip archive: ...", "invalid Zip archive: ...").

#include <zip.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

enum class EntryKind { Directory, Link, File };

struct ArchiveEntry {
  uint64_t index = 0;                   // in the central directory
  std::string raw;                      // the name's bytes
  std::vector<std::string> components;  // the name inside the staging directory
  EntryKind kind = EntryKind::File;
  uint32_t mode = 0644;
  uint64_t size = 0;        // declared uncompressed size
  uint64_t packed = 0;      // declared compressed size
  uint16_t method = 0;      // of compression
  std::optional<uint32_t> crc;
  bool superseded = false;  // a later file entry of the same path replaces this one
};

// "the archive has an unsafe path: {}" / "... unsafe link: {}" with the raw name.
std::string unsafe_path(std::string_view raw);
std::string unsafe_link(std::string_view raw);

// An open archive: the reader with its central directory, and the file
// itself for reads beside the reader.
struct Archive {
  ZipPtr zip;
  UniqueFd fd;
};

// Opens the archive and reads its central directory: "could not open {}: {}"
// when the file cannot be opened, "the archive has {} entries, more than the
// {} allowed" (judged before the directory is loaded), "damaged download: {}"
// when the directory cannot be read.
Result<Archive> open_archive(const Path& path, uint64_t max_entries);

// Every entry in the central directory's order, each checked on its own
// before anything is written: supported and not encrypted, an enclosed name
// judged on its bytes as written (a file or link must name something), a
// link's target read and allowed. Of file entries with the same path, all
// but the last are marked superseded.
Result<std::vector<ArchiveEntry>> read_entries(const Archive& archive);

// A link entry's target, checked: at most 4095 bytes without NUL, valid
// UTF-8, and allowed where the link stands (link_target_allowed). Targets are
// read when needed rather than kept: one packs into a few bytes.
Result<std::string> read_link_target(zip_t* archive, const ArchiveEntry& link);

// Streams an entry's decompressed content to `sink` in blocks of at most
// `buffer.size()` bytes, checking the CRC and that it is no longer than
// declared.
Status copy_entry(zip_t* archive, const ArchiveEntry& entry, std::vector<char>& buffer,
                  const std::function<Status(std::string_view block)>& sink);

// Entry contents for several threads at once from one open archive, so the
// central directory is held once however many threads inflate. The reader
// itself serves one thread at a time: deflated entries are read from it raw,
// under a lock, and inflated and checked outside it; entries of other
// methods are read whole under the lock.
class SharedArchive {
 public:
  explicit SharedArchive(zip_t* archive) : archive_(archive) {}
  SharedArchive(const SharedArchive&) = delete;
  SharedArchive& operator=(const SharedArchive&) = delete;

  // As copy_entry, from any thread.
  Status copy(const ArchiveEntry& entry, std::vector<char>& buffer,
              const std::function<Status(std::string_view block)>& sink);

 private:
  Status inflate(const ArchiveEntry& entry, std::vector<char>& buffer,
                 const std::function<Status(std::string_view block)>& sink);

  std::mutex mutex_;  // guards every use of archive_
  zip_t* archive_;
};

}  // namespace quillet
