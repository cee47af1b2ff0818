// A concurrent worker in a process of its own:
//   korvo_worker FILE writer WORKER SEED ROUNDS LO HI
//   korvo_worker FILE reader STOPFILE   (reads until STOPFILE exists)
#include <unistd.h>

#include <string>

#include "worker.h"

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  const std::string path = argv[1], mode = argv[2];
  const korvo::test::Say say = [](const std::string &line) {
    const std::string out = line + "\n";
    if (write(1, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
  };
  if (mode == "reader") return korvo::test::RunReader(path, argv[3], say);
  if (mode != "writer" || argc < 8) return 2;
  return korvo::test::RunWriter(path, static_cast<uint32_t>(std::stoul(argv[3])),
                                static_cast<uint32_t>(std::stoul(argv[4])), std::stoi(argv[5]),
                                static_cast<uint32_t>(std::stoul(argv[6])),
                                static_cast<uint32_t>(std::stoul(argv[7])), say);
}
