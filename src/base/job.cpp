#include "base/job.h"

#include <cstdlib>
#include <system_error>
#include <thread>

namespace quillet {

void run_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::abort();  // no thread for a job the user asked for: nothing sensible to go on with
  }
}

}  // namespace quillet
