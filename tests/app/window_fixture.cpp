/*
 * Gives each window test a fresh window over a temporary folder, with error messages and delete
 * questions recorded instead of shown. SetUp points the program's directory at the folder, resets
 * the record manager and the company globals, then makes the window; TearDown undoes this. Tests
 * act through simulated keys and clicks and read the result from the boxes or from the file. The
 * folder can also be mapped to a PostgreSQL server, with the tests themselves unchanged.
 */
#include "window_fixture.h"

#include <korvo/btrcall.h>
#include <korvo/toolkit/bevel_panel.h>
#include <korvo/toolkit/bit_button.h>
#include <korvo/toolkit/exe_dir.h>
#include <korvo/toolkit/message_boxes.h>

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "typing.h"

namespace {

void RecordMessage(const std::string &message) { WindowTest::Messages().push_back(message); }

}  // namespace

// Static because the recording function has no fixture object to write to. The list therefore
// outlives a test, and SetUp has to empty it.
std::vector<std::string> &WindowTest::Messages() {
  static std::vector<std::string> messages;
  return messages;
}

bool WindowTest::OnServer() {
  const char *where = std::getenv("KORVO_TEST_LOCATION");
  return where != nullptr && std::strcmp(where, "server") == 0;
}

void WindowTest::MapFolderToServer() {
  const char *uri = std::getenv("KORVO_TEST_PG");
  if (uri == nullptr || *uri == '\0') GTEST_SKIP() << "no PostgreSQL server: set KORVO_TEST_PG to a location URI";
  ASSERT_TRUE(configHome.isValid());
  // A prefix of names no other test uses, before any ?options.
  const std::string u = uri;
  const std::size_t q = u.find('?');
  // The new part goes before the options: "base?opt" with folder "t-abc" and process 42 becomes
  // "base/t-abc-42?opt".
  const std::string place = u.substr(0, q) + "/" + QFileInfo(folder.path()).fileName().toStdString() + "-" +
                            std::to_string(getpid()) + (q == std::string::npos ? "" : u.substr(q));
  ASSERT_TRUE(QDir(configHome.path()).mkpath(QStringLiteral("korvo")));
  std::ofstream(configHome.filePath(QStringLiteral("korvo/locations.conf")).toStdString())
      << "# the test's folder, on the server\n" << folder.path().toStdString() << " = " << place << "\n";
  setenv("XDG_CONFIG_HOME", configHome.path().toStdString().c_str(), 1);
}

void WindowTest::SetUp() {
  ASSERT_TRUE(folder.isValid());
  if (OnServer()) {
    MapFolderToServer();
    // A skip or failed assertion in the helper returns only from the helper, so SetUp has to stop
    // here itself.
    if (IsSkipped() || HasFatalFailure()) return;
  }
  korvo::toolkit::SetExecutableDirectoryOverride(folder.path().toStdString());
  Messages().clear();
  SetBtrErrorPresenter(&RecordMessage);
  // The hook holds a pointer to this fixture, so TearDown must remove it before the fixture is
  // destroyed.
  korvo::toolkit::SetConfirmHook([this](QWidget *, const QString &text, const QString &caption) {
    confirmations.push_back({text, caption});
    return confirmAnswer;
  });
  // As at program start: nothing open, the company globals all zero.
  uint32_t length = 0;
  BTRCALL(BOP_RESET, nullptr, nullptr, &length, nullptr, 0, 0);
  CompFile = Korvo_rec{};
  CompRecord = CompanyRec{};
  CompKey0 = CompanyKey0{};
  AddMode = false;
  // Drops the reset above from the list, so tests see only the window's own calls.
  ClearBtrcalls();

  window = std::make_unique<TKorvo_Ex>();
  w = window.get();
  w->showMaximized();
  QApplication::setActiveWindow(w);
}

void WindowTest::TearDown() {
  if (OnServer()) unsetenv("XDG_CONFIG_HOME");
  if (!window) return;  // skipped: nothing was set up
  // The window goes first, while the recorders and the folder override are still in place.
  window.reset();
  korvo::toolkit::SetConfirmHook({});
  SetBtrErrorPresenter(nullptr);
  korvo::toolkit::SetExecutableDirectoryOverride(std::nullopt);
  uint32_t length = 0;
  BTRCALL(BOP_RESET, nullptr, nullptr, &length, nullptr, 0, 0);
}

std::string WindowTest::FilePath() const {
  return folder.filePath(QStringLiteral("Company.btr")).toStdString();
}

void WindowTest::MakeFile(const std::vector<Company> &companies) {
  ASSERT_EQ(CreateCompanyFile(FilePath(), companies), 0);
  if (OnServer()) {
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(FilePath()))) << "made on disk, not on the server";
  }
  // Creating the file makes calls of its own, which must not count as the window's.
  ClearBtrcalls();
}

std::vector<Company> WindowTest::FileCompanies() const { return ReadCompanies(FilePath()); }

void WindowTest::Click(QAbstractButton *button) {
  // Checked first, so that a click on a hidden button fails with its name instead of quietly doing
  // nothing.
  ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString() << " is hidden";
  ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
  QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces the box's content by key presses, so read-only state and length limits apply as they do
// for a user. An empty text just clears the box.
void WindowTest::Type(QLineEdit *box, const QString &text) {
  box->setFocus();
  box->selectAll();
  QTest::keyClick(box, Qt::Key_Delete);
  TypeText(box, text);
}

void WindowTest::TypeCompany(const Company &c) {
  const std::array<std::string, 7> fields = {c.Code, c.Name, c.Addr, c.City,
                                             c.State, c.Zip, c.Contact};
  const std::array<QLineEdit *, 7> boxes = Boxes();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    Type(boxes[i], QString::fromLatin1(fields[i].data(), static_cast<qsizetype>(fields[i].size())));
  }
}

Company WindowTest::Shown() const {
  // Latin-1 cannot carry characters such as the euro sign, so tests that use them compare the
  // box's text directly.
  auto text = [](const QLineEdit *box) { return box->text().toLatin1().toStdString(); };
  return {text(w->CompCode),  text(w->CompName), text(w->CompAddr),   text(w->CompCity),
          text(w->CompState), text(w->CompZip),  text(w->CompContact)};
}

// Tables of limits and stored fields are indexed in this order.
std::array<QLineEdit *, 7> WindowTest::Boxes() const {
  return {w->CompCode, w->CompName, w->CompAddr, w->CompCity,
          w->CompState, w->CompZip, w->CompContact};
}

// Not the opposite of Changing(): both are false when the row and the OK/Cancel buttons are
// visible together.
bool WindowTest::Browsing() const {
  return w->pnlOptions->isVisible() && !w->BitBtn1->isVisible() && !w->BitBtn2->isVisible();
}

bool WindowTest::Changing() const {
  return !w->pnlOptions->isVisible() && w->BitBtn1->isVisible() && w->BitBtn2->isVisible();
}
