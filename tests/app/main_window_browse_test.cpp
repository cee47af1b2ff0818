// The four navigation buttons, both ends included.
#include "param_name.h"
#include "sample_companies.h"
#include "window_fixture.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

// The enumerators index the button array in the test below, so both must keep the same order.
enum class Nav { First, Next, Prev, Last };

struct Step {
  Nav button;
  const char *shownCode;
};

struct Walk {
  const char *name;
  std::vector<Company> file;
  std::vector<Step> steps;
};

class Navigation : public WindowTest, public ::testing::WithParamInterface<Walk> {};

TEST_P(Navigation, ShowsTheRecordAndStaysAtTheEnds) {
  MakeFile(GetParam().file);
  Choose(w->Test1);
  QPushButton *buttons[] = {w->CmdFirst, w->CmdNext, w->cmdPrev, w->CmdLast};
  int n = 0;
  for (const Step &step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    Click(buttons[static_cast<int>(step.button)]);
    EXPECT_EQ(Shown().Code, step.shownCode);
  }
  EXPECT_TRUE(Messages().empty());
}

// Stored out of code order on purpose: the walks expect A01, B02, C03, which shows that navigation
// follows the key and not the order of insertion.
const std::vector<Company> Three = {Crane, Acme, Bolt};

// Test already reads the first record, so a Next pressed straight after it shows B02, not A01.
// With a single record all four buttons land on A01.
INSTANTIATE_TEST_SUITE_P(
    Table, Navigation,
    ::testing::Values(
        Walk{"ForwardPastTheEnd", Three,
             {{Nav::First, "A01"}, {Nav::Next, "B02"}, {Nav::Next, "C03"}, {Nav::Next, "C03"},
              {Nav::Next, "C03"}, {Nav::Prev, "B02"}}},
        Walk{"BackPastTheStart", Three,
             {{Nav::Last, "C03"}, {Nav::Prev, "B02"}, {Nav::Prev, "A01"}, {Nav::Prev, "A01"},
              {Nav::Next, "B02"}}},
        Walk{"NextAfterTestStartsAtTheSecond", Three, {{Nav::Next, "B02"}}},
        Walk{"OneRecord", {Acme},
             {{Nav::Next, "A01"}, {Nav::Prev, "A01"}, {Nav::Last, "A01"}, {Nav::First, "A01"}}}),
    ByName());

TEST_F(WindowTest, NavigationShowsEveryFieldAndClearsAddMode) {
  MakeFile({Acme, Bolt});
  Choose(w->Test1);
  Click(w->CmdLast);
  EXPECT_EQ(Shown(), Bolt);
  Click(w->cmdAdd);
  ASSERT_TRUE(AddMode);
  // Cancel brings the navigation row back; without it Click would fail on a hidden CmdFirst.
  Click(w->BitBtn2);
  Click(w->CmdFirst);
  EXPECT_EQ(Shown(), Acme);
  EXPECT_FALSE(AddMode);
}

TEST_F(WindowTest, NavigationMakesTheCodeReadOnlyAgain) {
  MakeFile({Acme, Bolt});
  Choose(w->Test1);
  Click(w->cmdAdd);
  Click(w->BitBtn2);
  // Cancel leaves the code box writable, so the read-only state checked below can only come from
  // Next.
  ASSERT_FALSE(w->CompCode->isReadOnly());
  Click(w->CmdNext);
  EXPECT_TRUE(w->CompCode->isReadOnly());
}

TEST_F(WindowTest, OversizedLengthBytesShowNoMoreThanTheFieldHolds) {
  CompanyRec odd = RecordOf(Acme);
  // The address and contact fill their 25 places, so a length of 255 or 26 points past the field's
  // end. The state holds two characters and claims 200. Showing must stop at the field's size in
  // each case.
  odd.Addr.Assign("1234567890123456789012345");
  odd.Addr.Len = 255;
  odd.State.Len = 200;
  odd.Contact.Assign(std::string(25, 'c'));
  odd.Contact.Len = 26;  // would reach the filler byte
  odd.Filler = 'X';
  // Whole records are passed here instead of companies, so the odd length bytes reach the file as
  // set.
  ASSERT_EQ(CreateCompanyFile(FilePath(), std::vector<CompanyRec>{odd}), 0);
  Choose(w->Test1);
  Click(w->CmdFirst);
  EXPECT_EQ(Shown().Addr, "1234567890123456789012345");
  EXPECT_EQ(Shown().State, "IL");
  EXPECT_EQ(Shown().Contact, std::string(25, 'c'));
}

}  // namespace
