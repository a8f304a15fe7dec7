// qxpack: makes self-extractors from folders, and lists, tests and extracts existing ones.
#include <iostream>
#include <string>
#include <vector>

#include "pack/pack_commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int rc = qx::runQxpack(args, std::cout, std::cerr);
  std::cout.flush();
  return rc;
}
