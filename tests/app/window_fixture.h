// The main window as the program has it, pointed at a temporary folder
// instead of the executable's own, with the error dialog and the delete
// confirmation answered by the test.
#ifndef KORVO_TESTS_APP_WINDOW_FIXTURE_H
#define KORVO_TESTS_APP_WINDOW_FIXTURE_H

#include "btrcall_spy.h"
#include "company_file.h"

#include <Korvo_Ex.h>
#include <korvo/toolkit/bevel_panel.h>
#include <korvo/toolkit/bit_button.h>

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QLineEdit;

struct Confirmation {
  QString text;
  QString caption;
};

class WindowTest : public ::testing::Test {
 public:
  // The error messages shown since the test began.
  static std::vector<std::string> &Messages();

 protected:
  void SetUp() override;
  void TearDown() override;

  std::string FilePath() const;  // Company.btr in the folder
  void MakeFile(const std::vector<Company> &companies);
  std::vector<Company> FileCompanies() const;

  // Clicks like the user: only a visible, enabled button can be clicked.
  void Click(QAbstractButton *button);
  void Choose(QAction *item) { item->trigger(); }
  // Replaces the box's text by typing `text` into it.
  void Type(QLineEdit *box, const QString &text);
  void TypeCompany(const Company &company);
  Company Shown() const;
  std::array<QLineEdit *, 7> Boxes() const;
  bool Browsing() const;  // command row shown, OK and Cancel hidden
  bool Changing() const;  // the other way round

  // With KORVO_TEST_LOCATION=server the folder is mapped to a place of its
  // own in the database KORVO_TEST_PG names, by locations.conf under a
  // configuration home of the test's: the program, unchanged, opens its
  // Company.btr there.
  static bool OnServer();
  void MapFolderToServer();

  QTemporaryDir folder;
  QTemporaryDir configHome;
  std::unique_ptr<TKorvo_Ex> window;
  TKorvo_Ex *w = nullptr;
  bool confirmAnswer = true;
  std::vector<Confirmation> confirmations;
};

#endif  // KORVO_TESTS_APP_WINDOW_FIXTURE_H
