/*
 * Writes ZIP archives by hand in one pass. add streams each entry's local header and body to the
 * file, and appends the matching central directory record, with that local header's offset, to a
 * buffer in Impl. finish writes the buffer and the end records, then closes the file. Fields come
 * from the ZipEntry as given, so overridden CRCs, sizes, flags and attributes reach the archive
 * unchanged.
 */
#include "support/lib/zip_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace quillet::testing {
namespace {

// Little-endian, the byte order of every ZIP integer field.
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// Negative windowBits makes raw deflate with no zlib header or trailer, the form ZIP bodies use.
// Sizing the buffer from deflateBound lets a single Z_FINISH call complete.
std::string deflate_raw(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// The Unix mode goes in the high 16 bits of the external attributes, for example 0100644 << 16.
ZipEntry ZipEntry::file(std::string name, std::string data, uint32_t mode) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.external = mode << 16;
  return e;
}

ZipEntry ZipEntry::dir(std::string name, uint32_t mode) {
  ZipEntry e;
  e.name = std::move(name);
  e.method = 0;
  // 0x10 in the low byte is the MS-DOS directory bit, next to the Unix mode above.
  e.external = (mode << 16) | 0x10;
  return e;
}

ZipEntry ZipEntry::link(std::string name, std::string target) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(target);
  e.method = 0;
  // A stored symlink with mode 0777, whose body is the target path.
  e.external = 0120777u << 16;
  return e;
}

ZipEntry ZipEntry::dos(std::string name, std::string data, uint8_t attributes) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.made_by = 0;
  e.external = attributes;
  return e;
}

struct ZipWriter::Impl {
  std::FILE* file = nullptr;
  std::string central;
  uint32_t offset = 0;
  uint64_t count = 0;
};

ZipWriter::ZipWriter(const Path& path) : impl_(new Impl) {
  impl_->file = std::fopen(path.c_str(), "wb");
  if (!impl_->file) std::abort();
}

// finish sets file to null, so the destructor only finishes an archive that was never finished.
ZipWriter::~ZipWriter() {
  if (impl_->file) finish();
  delete impl_;
}

// The CRC is computed over the uncompressed data. The compressed size is the body actually
// written, and any method other than 8 writes the data raw under the declared method.
void ZipWriter::add(const ZipEntry& e) {
  const uint32_t crc = e.crc.value_or(static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
  const std::string body = e.method == 8 ? deflate_raw(e.data) : e.data;
  const uint32_t size = e.size.value_or(static_cast<uint32_t>(e.data.size()));
  const uint16_t version = e.method == 8 ? 20 : 10;

  std::string local;
  put32(local, 0x04034b50);
  put16(local, version);
  put16(local, e.flags);
  put16(local, e.method);
  put16(local, 0);       // time
  put16(local, 0x5821);  // date
  put32(local, crc);
  put32(local, static_cast<uint32_t>(body.size()));
  put32(local, size);
  put16(local, static_cast<uint16_t>(e.name.size()));
  put16(local, 0);
  local += e.name;
  std::fwrite(local.data(), 1, local.size(), impl_->file);
  std::fwrite(body.data(), 1, body.size(), impl_->file);

  std::string& c = impl_->central;
  put32(c, 0x02014b50);
  // The high byte is the made_by system and the low byte is 30.
  put16(c, static_cast<uint16_t>((e.made_by << 8) | 30));
  put16(c, version);
  put16(c, e.flags);
  put16(c, e.method);
  put16(c, 0);
  put16(c, 0x5821);
  put32(c, crc);
  put32(c, static_cast<uint32_t>(body.size()));
  put32(c, size);
  put16(c, static_cast<uint16_t>(e.name.size()));
  put16(c, 0);  // extra
  put16(c, 0);  // comment
  put16(c, 0);  // disk
  put16(c, 0);  // internal attributes
  put32(c, e.external);
  // The offset of this entry's local header, taken before it is advanced past the header and body.
  put32(c, impl_->offset);
  c += e.name;

  impl_->offset += static_cast<uint32_t>(local.size() + body.size());
  ++impl_->count;
}

// The ZIP64 end record and its locator go between the central directory and the classic end
// record, whose counts then read 0xffff. at is the ZIP64 end record's own offset, right after the
// central directory.
void ZipWriter::finish() {
  std::string end;
  const bool zip64 = impl_->count > 0xffff;
  if (zip64) {
    const uint64_t at = impl_->offset + impl_->central.size();
    put32(end, 0x06064b50);  // the ZIP64 end record
    put32(end, 44);
    put32(end, 0);
    put16(end, 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    for (uint64_t v : {impl_->count, impl_->count, uint64_t{impl_->central.size()}, uint64_t{impl_->offset}}) {
      put32(end, static_cast<uint32_t>(v));
      put32(end, static_cast<uint32_t>(v >> 32));
    }
    put32(end, 0x07064b50);  // its locator
    put32(end, 0);
    put32(end, static_cast<uint32_t>(at));
    put32(end, static_cast<uint32_t>(at >> 32));
    put32(end, 1);
  }
  const uint16_t count16 = zip64 ? 0xffff : static_cast<uint16_t>(impl_->count);
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, count16);
  put16(end, count16);
  put32(end, static_cast<uint32_t>(impl_->central.size()));
  put32(end, impl_->offset);
  put16(end, 0);
  std::fwrite(impl_->central.data(), 1, impl_->central.size(), impl_->file);
  std::fwrite(end.data(), 1, end.size(), impl_->file);
  std::fclose(impl_->file);
  impl_->file = nullptr;
}

void write_zip(const Path& path, const std::vector<ZipEntry>& entries) {
  ZipWriter writer(path);
  for (const ZipEntry& e : entries) writer.add(e);
  writer.finish();
}

}  // namespace quillet::testing
