// Helpers for the record manager's tests: a temporary directory and thin
// callers of BTRCALL; file specifications come from file_layout_writer.h.
#ifndef KORVO_TESTS_RECMGR_SUPPORT_H
#define KORVO_TESTS_RECMGR_SUPPORT_H

#include <korvo/btrcall.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_layout_writer.h"

namespace korvo::test {

// Where the tests' files live: on disk (the default), or with
// KORVO_TEST_LOCATION=server in the PostgreSQL database that KORVO_TEST_PG
// names (a location URI). The same tests run on both; without
// KORVO_TEST_PG the server's run skips every test, saying why.
bool OnServer();
// The location URI of the server's run, empty when none is set.
std::string ServerLocation();

// For a test of what only files on disk have (paths, links, modes, SQLite
// itself): skipped on the server's run.
#define KORVO_DISK_ONLY() \
  if (::korvo::test::OnServer()) GTEST_SKIP() << "a property of files on disk"

// A place of the test's own for its files: a temporary directory, or on the
// server's run a prefix of names no other test uses (the directory is then
// still made, for what a test keeps on disk beside them).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string File(const std::string &name) const;
  // The location File's names are in: the directory or a server location.
  std::string Location() const;

 private:
  std::filesystem::path path_;
  std::string server_;  // the server location's prefix, or empty
};

// Set Directory and Get Directory through BTRCALL ("?" when Get fails).
int16_t SetDirectory(const std::string &dir);
std::string GetDirectory();

// Create through BTRCALL; returns the status.
int16_t CreateFile(const std::string &path, std::vector<uint8_t> spec, int8_t mode = BCREATE_REPLACE);

// One open file: a position block and a record buffer.
class Btr {
 public:
  explicit Btr(std::size_t recordLength) : record(recordLength, 0) {}
  ~Btr();
  Btr(const Btr &) = delete;
  Btr &operator=(const Btr &) = delete;

  int16_t Open(const std::string &path, int8_t mode = 0);
  // Open of a file with an owner: `owner` is the data buffer, its size the
  // data length.
  int16_t OpenNamed(const std::string &path, std::string owner, int8_t mode = 0);
  int16_t Close();
  // A record operation with the record buffer and `key` (255 bytes).
  int16_t Op(uint16_t op, int8_t keyNumber = 0);
  int16_t Insert(const std::vector<uint8_t> &rec, int8_t keyNumber = 0);
  int16_t Update(const std::vector<uint8_t> &rec, int8_t keyNumber = 0);
  // Get Equal and friends with a key value.
  int16_t Seek(uint16_t op, const std::vector<uint8_t> &keyValue, int8_t keyNumber = 0);
  uint32_t Position();
  // Stat's answer, as long as Stat says (empty when it fails).
  std::vector<uint8_t> Stat();

  // The call of every method: BTRCALL, or BTRCALLID for `client` when set.
  int16_t Call(uint16_t op, void *data, uint32_t *dataLength, void *keyBuffer, uint8_t keyLength, int8_t keyNumber);

  uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
  const uint8_t *client = nullptr;  // KORVO_CLIENT_ID_SIZE bytes
  std::vector<uint8_t> record;
  uint8_t key[255] = {};
  uint32_t length = 0;
  bool open = false;
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_RECMGR_SUPPORT_H
