// main.cpp - tvnctl: every clock operation from a script, in bulk.
#include <cstdio>

#include "local_clock/wall_clock.h"
#include "tvnctl/ctl_run.h"

int main(int argc, char** argv) {
  const int code = tvn::ctl::RunTvnctl(argc, argv, stdout, stderr,
                                       tvn::local_clock::SystemWallClock());
  std::fflush(stdout);
  return code;
}
