#pragma once
// One HTTP download into a partial file, shared by the client archive and the
// Wexmoor download. The partial file is made afresh (create_fresh_file, mode
// 0666 before the umask, replacing whatever held its name) only once the
// answer's headers are in, so a request that gets no answer leaves an older
// partial file as it was. Each block of the body is
// written as it arrives; nothing is held in memory.
//
// When the answer announced its length and the body ended short of it (or
// ran past it), the download "stopped early"; when the caller's check refuses
// the complete body, it is rejected. Both remove the partial file. After any
// other failure the partial file stays; the next download of the same file
// replaces it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"
#include "net/http.h"

namespace quillet {

struct FileDownload {
  std::string url;
  Path partial;
  // After every block written: the running total and the announced length
  // (the Content-Length, when parse_content_length accepts it). May be empty.
  std::function<void(uint64_t total, std::optional<uint64_t> length)> on_progress;
  // Every block written, in order, for example for a digest. May be empty.
  std::function<void(std::string_view block)> on_block;
  // Judges the complete body, for example by its digest. May be empty.
  std::function<Status()> check;
};

// The step at which a download failed.
enum class DownloadStep {
  Request,       // no usable answer: connection, TLS, time limit, status 400 to 599
  OpenPartial,   // the partial file could not be opened
  Transfer,      // the body failed after the headers (a reset, a time limit...)
  WritePartial,  // writing the partial file failed
  StoppedEarly,  // the body's length differs from the announced one
  Rejected,      // the check refused the body; the error is the check's
};

struct DownloadFailure {
  DownloadStep step;
  Error error;  // the HTTP client's or the system's text, without the address
};

struct DownloadOutcome {
  std::optional<DownloadFailure> failure;
  UniqueFd file;      // the complete partial file, still open for writing
  uint64_t size = 0;  // bytes written
};

// GET `download.url` into `download.partial` with `http`.
DownloadOutcome download_to_file(HttpClient& http, const FileDownload& download);

}  // namespace quillet
