/*
 * Opens a ZIP archive through libzip and turns its central directory into checked ArchiveEntry
 * records, then streams entry contents. open_archive keeps both the libzip handle and a separate
 * descriptor. read_entries first cross-checks the raw directory against libzip's names through
 * names_with_nul, then calls read_entry for each index. read_entry judges encryption, compression
 * method, path components, kind and mode, and for links the target through read_link_target.
 * Contents go out through copy_entry for one thread, or through SharedArchive::copy, which
 * serializes every libzip call on one mutex and inflates deflated data with zlib outside it.
 */
#include "provision/zip_entries.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "base/text.h"
#include "provision/central_directory.h"
#include "provision/unpack.h"

namespace quillet {
namespace {

// Longest link target we accept; the system's own limit for a path.
constexpr uint64_t kMaxLinkTarget = 4095;

// The ZIP reader's description of a fault, in the archive reader's wording.
std::string describe_zip_error(zip_error_t* error) {
  // The libzip code picks the wording; `detail`, libzip's own text, is appended only for the
  // unsupported, i/o and default groups.
  const int code = zip_error_code_zip(error);
  const std::string detail = zip_error_strerror(error);
  switch (code) {
    case ZIP_ER_CRC:
      return "Invalid checksum";
    // All three encryption faults report the same password message, whatever the actual cause.
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return "unsupported Zip archive: Password required to decrypt file";
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_OPNOTSUPP:
      return "unsupported Zip archive: " + detail;
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
    case ZIP_ER_MEMORY:
      return "i/o error: " + detail;
    // Any code not listed, including format faults, is reported as an invalid archive.
    default:
      return "invalid Zip archive: " + detail;
  }
}

// Describes the archive's last recorded error, so it is meaningful only right after a libzip call
// on that archive failed.
Error archive_error(zip_t* archive) { return Error{describe_zip_error(zip_get_error(archive))}; }

// Lets unique_ptr close an entry handle with zip_fclose, so every early return in the readers
// releases it.
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The entry's Unix mode as the reader derives it from the external
// attributes, or nothing.
std::optional<uint32_t> entry_mode(zip_t* archive, uint64_t index) {
  // Zero attributes count as no mode recorded, so read_entry falls back to 0644.
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
      attributes == 0)
    return std::nullopt;
  // Unix creators keep st_mode in the upper 16 bits; e.g. 0x81A40000 >> 16 gives 0100644, a
  // regular file with rw-r--r--.
  if (system == ZIP_OPSYS_UNIX) return attributes >> 16;
  if (system == ZIP_OPSYS_DOS) {
    // In DOS attributes, bit 0x10 marks a directory (040775), otherwise a regular file (0100664);
    // the read-only bit 0x01 clears every write bit, so a read-only file becomes 0100444.
    uint32_t mode = (attributes & 0x10) ? 040775u : 0100664u;
    if (attributes & 0x01) mode &= ~0222u;
    return mode;
  }
  return std::nullopt;
}

// The names as written of the entries whose reader's name differs: the
// reader shows a NUL inside a name as a blank. Any other difference means
// the reader and the file disagree on what the archive holds.
Result<std::unordered_map<uint64_t, std::string>> names_with_nul(const Archive& archive) {
  // Every mismatch below reports this one message.
  const Error inconsistent{"damaged download: invalid Zip archive: Zip archive inconsistent"};
  const zip_int64_t count = zip_get_num_entries(archive.zip.get(), 0);
  auto directory = find_central_directory(archive.fd.get());
  // A negative libzip count is clamped to 0 before comparing, so a missing directory or any
  // difference in entry count fails.
  if (!directory || directory->entries != static_cast<uint64_t>(std::max<zip_int64_t>(count, 0)))
    return inconsistent;
  std::unordered_map<uint64_t, std::string> out;
  uint64_t i = 0;
  // The callback runs once per raw name in directory order, and `i` follows along as libzip's
  // index for the same entry; returning false stops the walk and makes `read` false.
  const bool read = for_each_raw_name(archive.fd.get(), *directory, [&](std::string_view raw) {
    const char* shown = zip_get_name(archive.zip.get(), i, ZIP_FL_ENC_RAW);
    // Lengths must match exactly, and byte for byte the only tolerated difference is a NUL written
    // where libzip shows a blank.
    if (!shown || std::string_view(shown).size() != raw.size()) return false;
    for (size_t k = 0; k < raw.size(); ++k)
      if (shown[k] != raw[k] && !(raw[k] == '\0' && shown[k] == ' ')) return false;
    // Only names that really contain a NUL are kept, keyed by entry index, so read_entry judges
    // their written bytes and enclosed_components then refuses them.
    if (raw.find('\0') != std::string_view::npos) out.emplace(i, raw);
    ++i;
    return true;
  });
  if (!read) return inconsistent;
  return out;
}

// Entry i, checked on its own; `raw` is its name as written when the
// reader shows it otherwise.
Result<ArchiveEntry> read_entry(zip_t* archive, uint64_t i, const std::string* raw) {
  ArchiveEntry e;
  e.index = i;
  zip_stat_t st;
  zip_stat_init(&st);
  // ZIP_FL_ENC_RAW gives the name bytes as stored, without encoding conversion, the same form
  // names_with_nul compared.
  if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) != 0) return archive_error(archive);
  // A field is trusted only when its valid bit is set; an encrypted entry or an unsupported method
  // fails the whole listing.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return fail("unsupported Zip archive: Password required to decrypt file");
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
    return fail("unsupported Zip archive: Compression method not supported");
  // A missing size defaults to 0, so the copy routines refuse any content at all; a missing method
  // is treated as stored.
  e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  e.packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
  if (st.valid & ZIP_STAT_CRC) e.crc = st.crc;
  const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
  if (!name) return archive_error(archive);
  // A name with a NUL is taken from the raw map; libzip's version shows blanks there and would
  // pass the path check.
  e.raw = raw ? *raw : name;

  // The path is judged on the written bytes; e.g. "a/../.." climbs out of the staging directory
  // and is refused.
  auto components = enclosed_components(e.raw);
  if (!components) return fail(unsafe_path(e.raw));
  e.components = std::move(*components);

  // Without a recorded mode the entry gets 0644, and only a recorded mode with type bits 0120000
  // makes a link.
  const std::optional<uint32_t> mode = entry_mode(archive, i);
  e.mode = mode.value_or(0644);
  // A trailing slash or backslash makes a directory whatever the mode says.
  const char last = e.raw.empty() ? '\0' : e.raw.back();
  if (last == '/' || last == '\\') e.kind = EntryKind::Directory;
  else if (mode && (*mode & 0170000) == 0120000) e.kind = EntryKind::Link;
  else e.kind = EntryKind::File;

  // A directory may collapse to the staging root, but a file or link must name something; e.g.
  // "a/.." reduces to no components and is refused.
  if (e.kind != EntryKind::Directory && e.components.empty()) return fail(unsafe_path(e.raw));
  if (e.kind == EntryKind::Link) {
    // The target is read here only to refuse a bad archive before anything is written; it is
    // dropped and read again when needed.
    if (auto target = read_link_target(archive, e); !target) return target.error();
  }
  return e;
}

}  // namespace

std::string unsafe_path(std::string_view raw) {
  return "the archive has an unsafe path: " + lossy_utf8(raw);
}
std::string unsafe_link(std::string_view raw) {
  return "the archive has an unsafe link: " + lossy_utf8(raw);
}

// Splits on '/' only, so backslashes stay inside components. Empty and "." parts drop out and ".."
// removes the previous part, so "a//./b/../c" gives {a, c}. A NUL anywhere, a leading '/', or a
// ".." with nothing left to remove gives nothing.
std::optional<std::vector<std::string>> enclosed_components(std::string_view raw_name) {
  if (raw_name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!raw_name.empty() && raw_name.front() == '/') return std::nullopt;
  std::vector<std::string> components;
  size_t start = 0;
  // `<=` lets the part after the last '/' be read; start then reaches size() + 1 and the loop
  // ends.
  while (start <= raw_name.size()) {
    size_t end = raw_name.find('/', start);
    if (end == std::string_view::npos) end = raw_name.size();
    std::string_view part = raw_name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (components.empty()) return std::nullopt;
      components.pop_back();
      continue;
    }
    components.emplace_back(part);
  }
  return components;
}

// Counts every ".." in the target wherever it stands and allows the target only with fewer climbs
// than the link's name has components; e.g. a link at a/b/l (3 components) may point to ../../x
// but not to ../../../x. An absolute target is refused.
bool link_target_allowed(std::string_view target, size_t name_components) {
  if (!target.empty() && target.front() == '/') return false;
  size_t climbs = 0;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    if (target.substr(start, end - start) == "..") ++climbs;
    start = end + 1;
  }
  return climbs < name_components;
}

// Two descriptors share the file: `fd` stays with the Archive for raw directory reads, while a
// duplicate goes to libzip and, on success, belongs to it.
Result<Archive> open_archive(const Path& path, uint64_t max_entries) {
  Archive out;
  out.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!out.fd.valid()) return fail("could not open {}: {}", display(path), errno_text(errno));
  auto too_many = [&](uint64_t entries) -> Status {
    if (entries > max_entries)
      return fail("the archive has {} entries, more than the {} allowed", entries, max_entries);
    return {};
  };
  // The reader loads the whole directory; refuse an oversized one first.
  if (auto declared = find_central_directory(out.fd.get())) {
    if (Status s = too_many(declared->entries); !s) return s.error();
  }
  int reader_fd = ::fcntl(out.fd.get(), F_DUPFD_CLOEXEC, 0);
  if (reader_fd < 0) return fail("could not open {}: {}", display(path), errno_text(errno));
  int code = 0;
  // On failure only an error code comes back, so a zip_error_t is built from it to reuse
  // describe_zip_error.
  zip_t* archive = zip_fdopen(reader_fd, 0, &code);
  if (!archive) {
    ::close(reader_fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string fault = describe_zip_error(&error);
    zip_error_fini(&error);
    return fail("damaged download: {}", fault);
  }
  out.zip = ZipPtr(archive);
  // Checked again on libzip's own count, which also covers a file whose raw directory was not
  // found above.
  if (Status s = too_many(static_cast<uint64_t>(std::max<zip_int64_t>(0, zip_get_num_entries(archive, 0))));
      !s)
    return s.error();
  return out;
}

Result<std::vector<ArchiveEntry>> read_entries(const Archive& archive) {
  zip_t* reader = archive.zip.get();
  const zip_int64_t signed_count = zip_get_num_entries(reader, 0);
  // A negative count from libzip is read as an empty archive.
  const size_t count = signed_count < 0 ? 0 : static_cast<size_t>(signed_count);
  // The raw directory is cross-checked before any entry is read; a mismatch aborts the whole
  // listing.
  auto with_nul = names_with_nul(archive);
  if (!with_nul) return with_nul.error();
  std::vector<ArchiveEntry> entries;
  entries.reserve(count);
  std::unordered_map<std::string, size_t> file_by_path;  // joined path -> position in entries
  for (size_t i = 0; i < count; ++i) {
    auto raw = with_nul->find(i);
    auto entry = read_entry(reader, i, raw == with_nul->end() ? nullptr : &raw->second);
    if (!entry) return entry.error();
    // Only files take part: a directory or link of the same path neither marks nor is marked.
    if (entry->kind == EntryKind::File) {
      std::string joined;
      for (const std::string& c : entry->components) joined += c + '/';
      // The key is the joined components, so "a/./b" and "a/b" are the same file. The map holds
      // the position of the latest entry per path; e.g. entries 2 and 5 both naming a/b leave 2
      // superseded and the map at 5, and a third copy would then mark 5.
      auto [it, inserted] = file_by_path.try_emplace(std::move(joined), entries.size());
      if (!inserted) {
        // The same file again: the later entry's content wins.
        entries[it->second].superseded = true;
        it->second = entries.size();
      }
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Stops the copy as soon as more than kMaxLinkTarget bytes have arrived; `too_long` tells that
// deliberate failure apart, so only other read failures are passed on as they are.
Result<std::string> read_link_target(zip_t* archive, const ArchiveEntry& e) {
  std::vector<char> buffer(4096);
  std::string target;
  bool too_long = false;
  Status read = copy_entry(archive, e, buffer, [&](std::string_view block) -> Status {
    target.append(block);
    if (target.size() > kMaxLinkTarget) {
      too_long = true;
      return fail("too long");  // ends the copy; never reported
    }
    return {};
  });
  if (!read && !too_long) return read.error();
  // A target of 4096 bytes or more, or one holding a NUL, is reported as an unsafe link.
  if (too_long || target.find('\0') != std::string::npos) return fail(unsafe_link(e.raw));
  if (!is_valid_utf8(target))
    return fail("the link {} has a target that is not valid UTF-8", lossy_utf8(e.raw));
  if (!link_target_allowed(target, e.components.size())) return fail(unsafe_link(e.raw));
  return target;
}

// Lets libzip decompress and reads into the caller's buffer until a zero-length read. The running
// total is checked before each block reaches the sink, so nothing beyond the declared size is
// handed on; a failing sink ends the copy with its own status.
Status copy_entry(zip_t* archive, const ArchiveEntry& e, std::vector<char>& buffer,
                  const std::function<Status(std::string_view block)>& sink) {
  ZipFilePtr file(zip_fopen_index(archive, e.index, 0));
  if (!file) return archive_error(archive);
  uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return Error{describe_zip_error(zip_file_get_error(file.get()))};
    if (n == 0) return {};
    total += static_cast<uint64_t>(n);
    if (total > e.size) return fail("File is larger than its declared uncompressed size");
    if (Status s = sink(std::string_view(buffer.data(), static_cast<size_t>(n))); !s) return s;
  }
}

Status SharedArchive::copy(const ArchiveEntry& e, std::vector<char>& buffer,
                           const std::function<Status(std::string_view block)>& sink) {
  // Deflated entries go to inflate, which holds the lock only around libzip calls.
  if (e.method == ZIP_CM_DEFLATE) return inflate(e, buffer, sink);
  // The lock covers opening and each read; it is released only while the sink runs, so a slow
  // consumer does not hold up other threads. Declared after the lock, `file` is destroyed first,
  // so zip_fclose also runs under it.
  std::unique_lock lock(mutex_);
  ZipFilePtr file(zip_fopen_index(archive_, e.index, 0));
  if (!file) return archive_error(archive_);
  uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return Error{describe_zip_error(zip_file_get_error(file.get()))};
    if (n == 0) return {};
    total += static_cast<uint64_t>(n);
    if (total > e.size) return fail("File is larger than its declared uncompressed size");
    lock.unlock();
    Status s = sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
    lock.lock();
    if (!s) return s;
  }
}

// The reader's own inflating, reproduced: the stream ends at its end marker
// or where the packed bytes end; then the CRC must match. A content longer
// than declared stops at once.
Status SharedArchive::inflate(const ArchiveEntry& e, std::vector<char>& buffer,
                              const std::function<Status(std::string_view block)>& sink) {
  ZipFilePtr file;
  {
    std::lock_guard lock(mutex_);
    // ZIP_FL_COMPRESSED hands back the packed bytes as stored, so decompressing them needs no
    // lock.
    file.reset(zip_fopen_index(archive_, e.index, ZIP_FL_COMPRESSED));
    if (!file) return archive_error(archive_);
  }
  // Closed under the lock, before the stream state goes.
  auto close = [&] {
    std::lock_guard lock(mutex_);
    file.reset();
  };
  z_stream z{};
  // Negative window bits select raw deflate with no zlib or gzip header, the form ZIP stores.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    close();
    return fail("i/o error: Malloc failure");
  }
  std::vector<unsigned char> packed(65536);
  bool packed_ended = false;
  uint64_t total = 0;
  uLong crc = crc32(0, nullptr, 0);
  Status result;
  for (;;) {
    // Packed input is refilled only once zlib has consumed the previous chunk; a zero-length read
    // marks the end of the packed bytes.
    if (z.avail_in == 0 && !packed_ended) {
      zip_int64_t n;
      {
        std::lock_guard lock(mutex_);
        n = zip_fread(file.get(), packed.data(), packed.size());
      }
      if (n < 0) {
        result = Error{describe_zip_error(zip_file_get_error(file.get()))};
        break;
      }
      packed_ended = n == 0;
      z.next_in = packed.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    // Z_SYNC_FLUSH makes zlib emit what it can each round, so blocks reach the sink as they are
    // produced.
    const int ret = ::inflate(&z, Z_SYNC_FLUSH);
    // Output is measured by the space left; e.g. a 4096-byte buffer with 1000 bytes still free
    // means 3096 produced.
    const size_t produced = buffer.size() - z.avail_out;
    if (produced > 0) {
      total += produced;
      // The size check comes before the CRC and the sink, so no byte past the declared size is
      // handed on.
      if (total > e.size) {
        result = fail("File is larger than its declared uncompressed size");
        break;
      }
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(produced));
      if (Status s = sink(std::string_view(buffer.data(), produced)); !s) {
        result = s;
        break;
      }
    }
    if (ret == Z_STREAM_END) break;
    // Z_BUF_ERROR with no input left means zlib needs more packed bytes: read again, or, when none
    // remain, stop and let the CRC judge whether the stream was whole.
    if (ret == Z_BUF_ERROR && z.avail_in == 0) {
      if (packed_ended) break;  // the packed bytes ended first; the CRC judges
      continue;
    }
    // Any other non-OK code, such as corrupt data, is an archive error.
    if (ret != Z_OK) {
      result = fail("invalid Zip archive: Zlib error: {}", zError(ret));
      break;
    }
  }
  // The zlib state is freed and the entry closed on every way out of the loop.
  inflateEnd(&z);
  close();
  // The CRC is compared only when all else succeeded and a CRC was recorded; an entry without one
  // passes unchecked.
  if (result && e.crc && crc != *e.crc) return fail("Invalid checksum");
  return result;
}

}  // namespace quillet
