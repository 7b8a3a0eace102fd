// The fake Wexmoor's `run` word: what the client start sees of the runtime.
#include "support/lib/fake_wexmoor.h"

int fake_wexmoor_run(int argc, char** argv) {
  quillet::testing::fake_wexmoor_record(argc, argv);
  return 0;
}
