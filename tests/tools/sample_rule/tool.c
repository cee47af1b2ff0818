/* The korvo utility, under a name this project builds. */
#include <unistd.h>

int main(int argc, char **argv) {
  (void)argc;
  argv[0] = KORVO;
  execv(KORVO, argv);
  return 127;
}
