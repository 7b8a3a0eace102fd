// The entry point of both programs; QUILLET_EDITION is set by the build.
#include "cli/cli.h"

int main(int argc, char** argv) {
  return quillet::run_main(static_cast<quillet::Edition>(QUILLET_EDITION), argc, argv);
}
