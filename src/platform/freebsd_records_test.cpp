/*
 * Tests the FreeBSD decoding against hand-built kinfo_proc records, the argument joining with a
 * scripted reader, and read_growing against FakeSysctl, a scripted sysctl whose data can grow
 * between calls and whose calls can fail.
 */
#include "platform/freebsd_records.h"

#include <cerrno>
#include <cstring>

#include "support/test_env.h"

namespace quillet::freebsd {
namespace {

// One kinfo_proc record as the kernel lays it out, holding only what we read.
std::string record(std::int32_t pid, std::string_view comm, std::uint32_t structsize = kKinfoProcSize) {
  // Every byte outside the written fields is filled, so the decoder only passes by reading the
  // right offsets.
  std::string r(kKinfoProcSize, '\x55');
  std::memcpy(r.data(), &structsize, 4);
  std::memcpy(r.data() + kPidOffset, &pid, 4);
  // One byte past ki_comm is included so that a name longer than 20 bytes puts a non-NUL byte
  // there, checking that the decoder stops at 20.
  std::string field(kCommLength + 1, '\0');  // ki_comm plus the byte after it
  field.replace(0, std::min(comm.size(), field.size()), comm.substr(0, field.size()));
  r.replace(kCommOffset, field.size(), field);
  return r;
}

TEST(FreebsdRecords, DecodesPidsAndCommandNames) {
  std::string full_name(20, 'n');  // fills the field: no NUL inside it
  // The 23-byte name writes 20 'n' and then 'X' into the extra byte; the 100 trailing bytes are
  // less than a record.
  std::string table = record(1, "init") + record(-7, full_name + "XYZ") + record(4242, "bad\xFFname") +
                      std::string(100, '\1');  // a partial record: ignored
  auto records = parse_proc_records(table);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].pid, 1);
  EXPECT_EQ(records[0].command, "init");
  EXPECT_EQ(records[1].pid, -7);
  EXPECT_EQ(records[1].command, full_name);  // cut at 20 bytes
  EXPECT_EQ(records[2].pid, 4242);
  // The byte that is not valid UTF-8 is expected to be replaced, not to drop the record.
  EXPECT_EQ(records[2].command, "bad\xEF\xBF\xBDname");
}

TEST(FreebsdRecords, AnUnknownRecordSizeGivesNoProcesses) {
  // A size field of 1096 rejects the whole table, although it is long enough for two records.
  EXPECT_TRUE(parse_proc_records(record(1, "init", 1096) + record(2, "sh", 1096)).empty());
  // Four bytes, less than one record, give nothing whatever they hold.
  EXPECT_TRUE(parse_proc_records(std::string("\x40\x04\x00\x00", 4)).empty());  // too short
  EXPECT_TRUE(parse_proc_records("").empty());
}

TEST(FreebsdRecords, ProcessesWhoseArgumentsCannotBeReadAreLeftOut) {
  std::string table = record(10, "sh") + record(11, "kthread") + record(12, "RobloxPlayer");
  auto list = build_process_list(table, [](std::int32_t pid) -> std::optional<std::string> {
    if (pid == 11) return std::nullopt;
    // 15 bytes with an empty piece between "-c" and "echo hi", which is dropped.
    if (pid == 10) return std::string("sh\0-c\0\0echo hi\0", 15);
    return std::string("/Volumes/Host/x\0--flag\0", 23);
  });
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pid, 10);
  EXPECT_EQ(list[0].command, "sh");
  EXPECT_EQ(list[0].args, (std::vector<std::string>{"sh", "-c", "echo hi"}));
  EXPECT_EQ(list[1].pid, 12);
  EXPECT_EQ(list[1].args, (std::vector<std::string>{"/Volumes/Host/x", "--flag"}));
}

// A sysctl whose data grows by `growth` bytes between the size query and each read.
struct FakeSysctl {
  explicit FakeSysctl(std::string initial) : data(std::move(initial)) {}
  std::string data;
  std::size_t growth = 0;
  int size_error = 0;
  int read_error = 0;
  std::vector<std::size_t> buffer_sizes;

  int operator()(void* buffer, std::size_t* size) {
    if (!buffer) {
      if (size_error) return size_error;
      *size = data.size();
      return 0;
    }
    // The data grows on every read, before the size check, so it is always larger than the size
    // just reported.
    data.append(growth, 'g');
    buffer_sizes.push_back(*size);
    if (read_error) return read_error;
    // Like sysctl, data larger than the offered buffer fails with ENOMEM.
    if (data.size() > *size) return ENOMEM;
    std::memcpy(buffer, data.data(), data.size());
    *size = data.size();
    return 0;
  }
};

TEST(FreebsdRecords, ReadGrowingRetriesOnlyWhileTheDataOutgrowsTheBuffer) {
  {
    FakeSysctl fake(std::string(800, 'a'));
    // 800 bytes give a 900-byte buffer; the grown 850 bytes fit, so a single read succeeds.
    fake.growth = 50;  // fits in the one-eighth margin (100 bytes)
    auto data = read_growing(std::ref(fake));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 850u);
    EXPECT_EQ(fake.buffer_sizes, (std::vector<std::size_t>{900}));
  }
  {
    FakeSysctl fake(std::string(80, 'a'));
    // Each size query sees 20 bytes more than the last: 80, 100, 120, 140 give buffers of 90, 112,
    // 135, 157, each too small once the read grows the data, and after four tries nothing is
    // returned.
    fake.growth = 20;  // outgrows the 10-byte margin every time
    EXPECT_FALSE(read_growing(std::ref(fake)));
    EXPECT_EQ(fake.buffer_sizes, (std::vector<std::size_t>{90, 112, 135, 157}));
  }
  {
    FakeSysctl fake("x");
    // Any error other than ENOMEM ends after one read.
    fake.read_error = EPERM;
    EXPECT_FALSE(read_growing(std::ref(fake)));
    EXPECT_EQ(fake.buffer_sizes.size(), 1u);
  }
  {
    FakeSysctl fake("x");
    // A failing size query ends it before any read.
    fake.size_error = ESRCH;
    EXPECT_FALSE(read_growing(std::ref(fake)));
    EXPECT_TRUE(fake.buffer_sizes.empty());
  }
}

}  // namespace
}  // namespace quillet::freebsd
