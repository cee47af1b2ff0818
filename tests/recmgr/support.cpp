/*
 * Decides from the environment whether the tests' files live on disk or on a server, and turns
 * plain file names into matching paths or location URIs. The calls pass those names in fixed,
 * zero-padded key buffers. A Btr keeps its position block, key, record and length between calls,
 * so what one call leaves there is there for the test to read until the next one overwrites it.
 * Open comes before any record operation, and the destructor closes what is still open.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace korvo::test {
namespace {

// Skips the whole run when it is the server's and no server is named.
class ServerRun : public ::testing::Environment {
 public:
  void SetUp() override {
    if (OnServer() && ServerLocation().empty())
      GTEST_SKIP() << "no PostgreSQL server: set KORVO_TEST_PG to a location URI (see the README)";
  }
};

// Runs during static initialisation, since googletest must know an environment before
// RUN_ALL_TESTS, and googletest then owns the object. The comma expression only gives the constant
// a value.
const bool kRegistered = (::testing::AddGlobalTestEnvironment(new ServerRun), true);

}  // namespace

bool OnServer() {
  const char *where = std::getenv("KORVO_TEST_LOCATION");
  // Unset, or any value other than exactly "server", means disk.
  return where != nullptr && std::strcmp(where, "server") == 0;
}

std::string ServerLocation() {
  const char *uri = std::getenv("KORVO_TEST_PG");
  return uri != nullptr ? uri : "";
}

TempDir::TempDir() {
  (void)kRegistered;
  // mkdtemp overwrites the six X's in place, so the template has to be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvo-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
  // The directory's own unique name keeps this test's files apart from
  // every other's, in this run and in earlier ones against the same database.
  if (OnServer()) server_ = path_.filename().string() + "-" + std::to_string(getpid());
}

std::string TempDir::Location() const {
  if (server_.empty()) return path_.string();
  const std::string uri = ServerLocation();
  const std::size_t q = uri.find('?');
  // The prefix goes before the query: a URI ending in "db?x=1" with prefix "p" ends in "db/p?x=1".
  // Without a '?', q is npos and substr takes the whole URI.
  return uri.substr(0, q) + "/" + server_ + (q == std::string::npos ? "" : uri.substr(q));
}

// Tests name their files plainly: no character a URI's path would escape.
std::string TempDir::File(const std::string &name) const {
  if (server_.empty()) return (path_ / name).string();
  const std::string loc = Location();
  const std::size_t q = loc.find('?');
  return loc.substr(0, q) + "/" + name + (q == std::string::npos ? "" : loc.substr(q));
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor. Only the
  // disk directory is removed here.
  std::filesystem::remove_all(path_, ec);
}

int16_t SetDirectory(const std::string &dir) {
  std::vector<char> key(dir.begin(), dir.end());
  key.resize(255, '\0');
  return BTRCALL(BOP_SET_DIRECTORY, nullptr, nullptr, nullptr, key.data(), 255, 0);
}

std::string GetDirectory() {
  char key[255] = {};
  if (BTRCALL(BOP_GET_DIRECTORY, nullptr, nullptr, nullptr, key, 255, 0) != 0) return "?";
  return key;
}

int16_t CreateFile(const std::string &path, std::vector<uint8_t> spec, int8_t mode) {
  uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
  std::vector<char> name(path.begin(), path.end());
  name.resize(255, '\0');
  auto len = static_cast<uint32_t>(spec.size());
  return BTRCALL(BOP_CREATE, block, spec.data(), &len, name.data(), 255, mode);
}

int16_t Btr::Call(uint16_t op, void *data, uint32_t *dataLength, void *keyBuffer, uint8_t keyLength,
                  int8_t keyNumber) {
  // Looked up on each call, so a test may change `client` between calls on the same block.
  if (client == nullptr) return BTRCALL(op, block, data, dataLength, keyBuffer, keyLength, keyNumber);
  return BTRCALLID(op, block, data, dataLength, keyBuffer, keyLength, keyNumber, client);
}

Btr::~Btr() {
  if (open) Close();
}

int16_t Btr::Open(const std::string &path, int8_t mode) {
  std::memset(key, 0, sizeof key);
  // At most 254 bytes are copied, so the last byte stays zero and ends the name.
  std::memcpy(key, path.data(), std::min<std::size_t>(path.size(), 254));
  length = 0;
  const int16_t st = Call(BOP_OPEN, nullptr, &length, key, 255, mode);
  open = st == 0;
  return st;
}

int16_t Btr::OpenNamed(const std::string &path, std::string owner, int8_t mode) {
  std::memset(key, 0, sizeof key);
  std::memcpy(key, path.data(), std::min<std::size_t>(path.size(), 254));
  length = static_cast<uint32_t>(owner.size());
  const int16_t st = Call(BOP_OPEN, owner.data(), &length, key, 255, mode);
  open = st == 0;
  return st;
}

int16_t Btr::Close() {
  length = 0;
  // Cleared whatever the status, so the destructor does not close a second time.
  open = false;
  return Call(BOP_CLOSE, nullptr, &length, nullptr, 0, 0);
}

std::vector<uint8_t> Btr::Stat() {
  std::vector<uint8_t> out(BSPEC_FILE_SIZE + BSPEC_SEGMENT_SIZE * 255);
  uint32_t len = static_cast<uint32_t>(out.size());
  if (Call(BOP_STAT, out.data(), &len, key, sizeof key, 0) != 0) return {};
  out.resize(len);
  return out;
}

int16_t Btr::Op(uint16_t op, int8_t keyNumber) {
  // Set anew each time because the previous call may have changed it. Insert and Update replace
  // `record`, so its size, and the room offered to later reads, follows the last record given.
  length = static_cast<uint32_t>(record.size());
  return Call(op, record.data(), &length, key, 255, keyNumber);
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
  // Clears what a longer earlier key left behind the new value.
  std::memset(key, 0, sizeof key);
  std::memcpy(key, keyValue.data(), std::min<std::size_t>(keyValue.size(), sizeof key));
  return Op(op, keyNumber);
}

uint32_t Btr::Position() {
  uint8_t pos[4] = {};
  uint32_t len = 4;
  if (Call(BOP_GET_POSITION, pos, &len, key, 255, 0) != 0) return 0;
  // Least significant byte first: 01 02 00 00 gives 1 + 512 = 513.
  return uint32_t{pos[0]} | uint32_t{pos[1]} << 8 | uint32_t{pos[2]} << 16 | uint32_t{pos[3]} << 24;
}

}  // namespace korvo::test
