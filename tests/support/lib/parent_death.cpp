/*
 * Asks the kernel to signal this process when its parent ends, through prctl on Linux or procctl
 * on FreeBSD; any other system answers false.
 */
#include "support/lib/parent_death.h"

#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#endif

namespace quillet::testing {

bool end_with_parent(int signal) {
#if defined(__linux__)
  return ::prctl(PR_SET_PDEATHSIG, signal) == 0;
#elif defined(__FreeBSD__)
  return ::procctl(P_PID, 0, PROC_PDEATHSIG_CTL, &signal) == 0;
#else
  (void)signal;
  return false;
#endif
}

}  // namespace quillet::testing
