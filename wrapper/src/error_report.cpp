/*
 * Builds the error message and hands it to the installed presenter, or to standard error when
 * there is none.
 */
#include <korvo/wrapper.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "status_text.h"

namespace {

// Shared by the whole program; atomic so it can be replaced while another thread reports.
std::atomic<BtrErrorPresenter> g_presenter{nullptr};

void PrintToStandardError(const std::string &message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

std::string BtrErrorMessage(const Korvo_rec &F, int32_t Code) {
  std::string message = "BTRIEVE ERROR ";
  // Line feed before carriage return: the order the message has always had.
  message += '\n';
  message += '\r';
  // The minus sign counts towards the five characters: -12345 shows as -1234.
  message += std::to_string(Code).substr(0, 5);
  message += " - ";
  message += BtrStatusText(Code);
  message += "  : FILE - ";
  message += F.FileName;
  return message;
}

void BtrErrorReport(const Korvo_rec &F, int32_t Code) {
  const std::string message = BtrErrorMessage(F, Code);
  // Loaded once, so the pointer tested is the one called even if it is replaced meanwhile.
  if (const BtrErrorPresenter presenter = g_presenter.load()) {
    presenter(message);
  } else {
    PrintToStandardError(message);
  }
}

void SetBtrErrorPresenter(BtrErrorPresenter presenter) {
  g_presenter.store(presenter);
}
