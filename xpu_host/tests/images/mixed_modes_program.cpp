// A target declared to wait at most once that compiles the header's launcher, linked first, with
// an undeclared one that runs it: prints what the undeclared launch gave.
#include <cstdio>

#include "inline_launcher.hpp"

std::string undeclared_launch();

int main(int argc, char**) {
  if (argc > 1) return launch_two_barriers() == "ran" ? 0 : 1;
  std::puts(undeclared_launch().c_str());
  return 0;
}
