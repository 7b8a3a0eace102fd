#include "provision/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillet {

DownloadOutcome download_to_file(HttpClient& http, const FileDownload& download) {
  DownloadOutcome out;
  std::optional<uint64_t> length;
  bool answered = false;
  std::optional<DownloadStep> own_failure;  // opening or writing the partial file
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) -> Status {
    answered = true;
    if (head.content_length) length = parse_content_length(*head.content_length);
    // A partial file left by an earlier run is replaced, and so is anything
    // else at its name: a FIFO is not waited on, a link not written through.
    auto file = create_fresh_file(download.partial, 0666);
    if (!file) {
      own_failure = DownloadStep::OpenPartial;
      return file.error();
    }
    out.file = std::move(*file);
    return {};
  };
  handlers.on_data = [&](std::string_view block) -> Status {
    if (Status s = write_all(out.file.get(), block); !s) {
      own_failure = DownloadStep::WritePartial;
      return s;
    }
    out.size += block.size();
    if (download.on_block) download.on_block(block);
    if (download.on_progress) download.on_progress(out.size, length);
    return {};
  };

  auto remove_partial = [&](DownloadStep step, Error error) {
    out.file.reset();
    ::unlink(download.partial.c_str());
    out.failure = DownloadFailure{step, std::move(error)};
  };
  auto stopped_early = [&] {
    remove_partial(DownloadStep::StoppedEarly, fail("the download stopped early"));
  };
  Status got = http.get(download.url, handlers);
  if (!got) {
    if (!answered) {
      out.failure = DownloadFailure{DownloadStep::Request, got.error()};
    } else if (own_failure) {
      out.failure = DownloadFailure{*own_failure, got.error()};
    } else if (http.body_ended_short() && length && out.size < *length) {
      // The connection closed cleanly before the announced length: the
      // client reports that as an error of its own, but it is a download
      // that stopped early. A reset or a time limit stays the transfer's.
      stopped_early();
    } else {
      out.failure = DownloadFailure{DownloadStep::Transfer, got.error()};
    }
  } else if (length && out.size != *length) {
    stopped_early();
  } else if (download.check) {
    if (Status s = download.check(); !s) remove_partial(DownloadStep::Rejected, s.error());
  }
  if (out.failure) out.file.reset();
  return out;
}

}  // namespace quillet
