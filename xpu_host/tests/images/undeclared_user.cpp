// A target that is not declared to wait at most once, and runs the header's launcher.
#include "inline_launcher.hpp"

std::string undeclared_launch() { return launch_two_barriers(); }
