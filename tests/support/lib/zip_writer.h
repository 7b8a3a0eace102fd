#pragma once
// Writes ZIP archives byte by byte, so that tests can make any archive,
// hostile ones included: names, external attributes, the system that made an
// entry, the encryption flag, a wrong CRC or size, a stored or deflated body.
// More than 65,535 entries get the ZIP64 end records.
//
//   testing::write_zip(path, {ZipEntry::dir("a/"), ZipEntry::file("a/x", "hello", 0100755),
//                             ZipEntry::link("a/l", "x")});

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"

namespace quillet::testing {

struct ZipEntry {
  std::string name;             // raw bytes
  std::string data;             // content (a link's target for links)
  uint16_t method = 8;          // 0 stored, 8 deflated, anything else as declared
  uint8_t made_by = 3;          // 3 Unix, 0 MS-DOS
  uint32_t external = 0;        // external attributes as written
  uint16_t flags = 0;           // general purpose bits (1: encrypted)
  std::optional<uint32_t> crc;  // written instead of the real CRC-32
  std::optional<uint32_t> size; // written instead of the real uncompressed size

  static ZipEntry file(std::string name, std::string data, uint32_t mode = 0100644);
  static ZipEntry dir(std::string name, uint32_t mode = 040755);
  static ZipEntry link(std::string name, std::string target);
  // An entry made on MS-DOS with the given attribute byte (0x01 read-only, 0x10 directory).
  static ZipEntry dos(std::string name, std::string data, uint8_t attributes);
};

// Streams entries to a file; the central directory is written by finish().
class ZipWriter {
 public:
  explicit ZipWriter(const Path& path);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  void add(const ZipEntry& entry);
  void finish();

 private:
  struct Impl;
  Impl* impl_;
};

void write_zip(const Path& path, const std::vector<ZipEntry>& entries);

}  // namespace quillet::testing
