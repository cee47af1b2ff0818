/*
 * Hands the standard streams and the results of the terminal checks to RunKorvo, whose result
 * becomes the exit code.
 */
#include "cli.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char **argv) {
  std::ios::sync_with_stdio(false);
  const korvo::tool::Console console{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1,
                                          ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1};
  const int code = korvo::tool::RunKorvo(argc, argv, console);
  std::cout.flush();
  return code;
}
