/*
 * Finds the running program's directory from /proc/self/exe, or from Qt's application path if that
 * link cannot be read, unless an override is set.
 */
#include <korvo/toolkit/exe_dir.h>

#include <QCoreApplication>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace korvo::toolkit {
namespace {

std::optional<std::string> &Override() {
  static std::optional<std::string> directory;
  return directory;
}

std::string ExecutablePath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.string();
  return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

}  // namespace

std::string DirectoryOf(std::string_view executablePath) {
  const std::size_t slash = executablePath.rfind('/');
  if (slash == std::string_view::npos) return {};
  // The slash stays for the root or after another slash: "/app" gives "/", "/opt/app" gives
  // "/opt", "a//b" gives "a//".
  const bool keepSlash = slash == 0 || executablePath[slash - 1] == '/';
  return std::string(executablePath.substr(0, keepSlash ? slash + 1 : slash));
}

std::string ExecutableDirectory() {
  // An override holding an empty string still counts as set.
  if (Override()) return *Override();
  return DirectoryOf(ExecutablePath());
}

void SetExecutableDirectoryOverride(std::optional<std::string> directory) {
  Override() = std::move(directory);
}

}  // namespace korvo::toolkit
