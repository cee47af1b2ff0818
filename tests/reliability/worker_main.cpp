// A concurrent worker in a process of its own:
//   korvo_worker FILE writer WORKER SEED ROUNDS LO HI
//   korvo_worker FILE reader STOPFILE   (reads until STOPFILE exists)
//   korvo_worker FILE holder OP ID...   (lock_worker.h)
//   korvo_worker FILE exclusive ID
//   korvo_worker FILE crossed FIRST SECOND GOFILE
//   korvo_worker FILE transferer FILE_B SEED ROUNDS ACCOUNTS
//   korvo_worker FILE totals FILE_B STOPFILE
//   korvo_worker FILE stopped-end FILE_B
//   korvo_worker FILE inserter FIRST TRANSACTIONS PER GOFILE TURNSFILE
#include <unistd.h>

#include <string>
#include <vector>

#include "lock_worker.h"
#include "worker.h"

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  const std::string path = argv[1], mode = argv[2];
  const korvo::test::Say say = [](const std::string &line) {
    const std::string out = line + "\n";
    if (write(1, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
  };
  if (mode == "reader") return korvo::test::RunReader(path, argv[3], say);
  const auto number = [&](int i) { return static_cast<uint32_t>(std::stoul(argv[i])); };
  if (mode == "holder") {
    std::vector<uint32_t> ids;
    for (int i = 4; i < argc; ++i) ids.push_back(number(i));
    return korvo::test::RunHolder(path, static_cast<uint16_t>(number(3)), ids, say);
  }
  if (mode == "exclusive") return korvo::test::RunExclusiveHolder(path, number(3), say);
  if (mode == "crossed" && argc >= 6) return korvo::test::RunCrossed(path, number(3), number(4), argv[5], say);
  if (mode == "transferer" && argc >= 7)
    return korvo::test::RunTransferer(path, argv[3], number(4), std::stoi(argv[5]), number(6), say);
  if (mode == "inserter" && argc >= 8)
    return korvo::test::RunInserter(path, number(3), std::stoi(argv[4]), std::stoi(argv[5]), argv[6], argv[7], say);
  if (mode == "stopped-end") return korvo::test::RunStoppedEnd(path, argv[3], say);
  if (mode == "totals" && argc >= 5) return korvo::test::RunTotalsReader(path, argv[3], argv[4], say);
  if (mode != "writer" || argc < 8) return 2;
  return korvo::test::RunWriter(path, static_cast<uint32_t>(std::stoul(argv[3])),
                                static_cast<uint32_t>(std::stoul(argv[4])), std::stoi(argv[5]),
                                static_cast<uint32_t>(std::stoul(argv[6])),
                                static_cast<uint32_t>(std::stoul(argv[7])), say);
}
