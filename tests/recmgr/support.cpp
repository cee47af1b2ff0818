#include "support.h"

#include <stdlib.h>

#include <stdexcept>

namespace korvo::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvo-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int16_t CreateFile(const std::string &path, std::vector<uint8_t> spec, int8_t mode) {
  uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
  std::vector<char> name(path.begin(), path.end());
  name.resize(255, '\0');
  auto len = static_cast<uint32_t>(spec.size());
  return BTRCALL(BOP_CREATE, block, spec.data(), &len, name.data(), 255, mode);
}

Btr::~Btr() {
  if (open) Close();
}

int16_t Btr::Open(const std::string &path, int8_t mode) {
  std::memset(key, 0, sizeof key);
  std::memcpy(key, path.data(), std::min<std::size_t>(path.size(), 254));
  length = 0;
  const int16_t st = BTRCALL(BOP_OPEN, block, nullptr, &length, key, 255, mode);
  open = st == 0;
  return st;
}

int16_t Btr::OpenNamed(const std::string &path, std::string owner, int8_t mode) {
  std::memset(key, 0, sizeof key);
  std::memcpy(key, path.data(), std::min<std::size_t>(path.size(), 254));
  length = static_cast<uint32_t>(owner.size());
  const int16_t st = BTRCALL(BOP_OPEN, block, owner.data(), &length, key, 255, mode);
  open = st == 0;
  return st;
}

int16_t Btr::Close() {
  length = 0;
  open = false;
  return BTRCALL(BOP_CLOSE, block, nullptr, &length, nullptr, 0, 0);
}

int16_t Btr::Op(uint16_t op, int8_t keyNumber) {
  length = static_cast<uint32_t>(record.size());
  return BTRCALL(op, block, record.data(), &length, key, 255, keyNumber);
}

int16_t Btr::Insert(const std::vector<uint8_t> &rec, int8_t keyNumber) {
  record = rec;
  return Op(BOP_INSERT, keyNumber);
}

int16_t Btr::Update(const std::vector<uint8_t> &rec, int8_t keyNumber) {
  record = rec;
  return Op(BOP_UPDATE, keyNumber);
}

int16_t Btr::Seek(uint16_t op, const std::vector<uint8_t> &keyValue, int8_t keyNumber) {
  std::memset(key, 0, sizeof key);
  std::memcpy(key, keyValue.data(), std::min<std::size_t>(keyValue.size(), sizeof key));
  return Op(op, keyNumber);
}

uint32_t Btr::Position() {
  uint8_t pos[4] = {};
  uint32_t len = 4;
  if (BTRCALL(BOP_GET_POSITION, block, pos, &len, key, 255, 0) != 0) return 0;
  return uint32_t{pos[0]} | uint32_t{pos[1]} << 8 | uint32_t{pos[2]} << 16 | uint32_t{pos[3]} << 24;
}

}  // namespace korvo::test
