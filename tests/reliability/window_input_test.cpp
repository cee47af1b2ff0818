// Bad input through the windows: text pasted past the boxes' limits or
// holding characters Windows-1252 has no byte for, and a company file whose
// records carry length bytes above their fields' capacity. Nothing crashes,
// and what is stored is exactly what the boxes showed.
#include <korvo/toolkit/ansi_text.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <cstring>

#include "window_fixture.h"

namespace {

using korvo::toolkit::FromAnsi;
using korvo::toolkit::ToAnsi;

// Each field of a raw record, as bytes, capped at its capacity.
std::array<std::string, 7> Fields(const CompanyRec &r) {
  return {std::string(r.Code.View()), std::string(r.Name.View()),  std::string(r.Addr.View()),
          std::string(r.City.View()), std::string(r.State.View()), std::string(r.Zip.View()),
          std::string(r.Contact.View())};
}

class BadInput : public WindowTest {
 protected:
  // What the boxes show, as the bytes a record would hold.
  std::array<std::string, 7> ShownBytes() {
    std::array<std::string, 7> out;
    const auto boxes = Boxes();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const std::optional<std::string> bytes = ToAnsi(boxes[i]->text());
      EXPECT_TRUE(bytes.has_value()) << "box " << i << " shows what no record can hold";
      out[i] = bytes.value_or("");
    }
    return out;
  }
  void Paste(QLineEdit *box, const QString &text) {
    QApplication::clipboard()->setText(text);
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  }
};

const QString kPastes[] = {
    QString(80, QChar(u'x')),
    QStringLiteral("\u03A9mega \u4E2D\u6587 \U0001F600 caf\u00E9 \u20AC\u2122 \u0081\u009D end of a long line"),
    QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"),
    QStringLiteral("two\nlines\tand a tab, then more than any box holds"),
    QStringLiteral("\u00FF\u00FE\u0153\u0161\u017E\u0178 \u2603\u2602 \u00E0\u00E9\u00EE\u00F5\u00FC 1234567890"),
};

TEST_F(BadInput, PastedTextIsStoredExactlyAsTheBoxesShowIt) {
  MakeFile({});
  Choose(w->Test1);
  int added = 0;
  for (const QString &paste : kPastes) {
    SCOPED_TRACE(paste.toStdString());
    Click(w->cmdAdd);
    const auto boxes = Boxes();
    for (QLineEdit *box : boxes) Paste(box, paste);
    // A code of its own for each record, so that every one is added.
    Paste(w->CompCode, QStringLiteral("P%1").arg(added));
    const std::array<std::string, 7> shown = ShownBytes();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_LE(boxes[i]->text().size(), boxes[i]->maxLength()) << "box " << i;
    }
    if (!korvo::toolkit::KeepAnsi(paste).isEmpty()) {
      EXPECT_FALSE(shown[1].empty()) << "the holdable part of a paste goes in";
    }
    Click(w->BitBtn1);
    ASSERT_TRUE(Messages().empty()) << Messages().front();
    ASSERT_TRUE(Browsing());
    ++added;

    const std::vector<CompanyRec> raw = ReadCompanyRecords(FilePath());
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(added));
    const auto stored = std::find_if(raw.begin(), raw.end(), [&](const CompanyRec &r) {
      return std::string(r.Code.View()) == shown[0];
    });
    ASSERT_NE(stored, raw.end());
    // The Address box alone takes text of any length while its field keeps
    // 25 characters: the window is made so, and the cut is what it stores.
    // Every other box stops at what its field holds.
    std::array<std::string, 7> expected = shown;
    expected[2] = expected[2].substr(0, CompanyRec{}.Addr.Capacity);
    EXPECT_EQ(Fields(*stored), expected) << "stored other than shown";
    EXPECT_EQ(stored->Filler, 0);
    // Shown again from the file, it reads as stored.
    Click(w->CmdFirst);
    while (ShownBytes()[0] != shown[0]) Click(w->CmdNext);
    EXPECT_EQ(ShownBytes(), expected);
  }
}

// Records that another program wrote: every length byte says more than its
// field holds, and the bytes past each field's characters are not zero.
std::vector<CompanyRec> OverlongRecords() {
  std::vector<CompanyRec> records;
  for (int i = 0; i < 4; ++i) {
    CompanyRec r;
    auto fill = [&](auto &field, uint8_t len) {
      field.Len = len;
      for (std::size_t c = 0; c < sizeof field.Chars; ++c)
        field.Chars[c] = static_cast<char>(c == 0 ? 'A' + i : 0x80 + (c * 7 + i) % 0x7F);
    };
    fill(r.Code, static_cast<uint8_t>(6 + i * 60));
    fill(r.Name, 255);
    fill(r.Addr, 26);
    fill(r.City, 200);
    fill(r.State, 3);
    fill(r.Zip, 11);
    fill(r.Contact, static_cast<uint8_t>(30 + i));
    records.push_back(r);
  }
  return records;
}

TEST_F(BadInput, LengthBytesAboveCapacityShowTheFieldAndSaveWhatWasShown) {
  const std::vector<CompanyRec> written = OverlongRecords();
  ASSERT_EQ(CreateCompanyFile(FilePath(), written), 0);
  const std::vector<CompanyRec> before = ReadCompanyRecords(FilePath());
  ASSERT_EQ(before.size(), written.size());
  Choose(w->Test1);

  // Browsing both ways shows each field, never more than it holds.
  std::vector<std::array<std::string, 7>> seen;
  Click(w->CmdFirst);
  for (std::size_t i = 0; i < before.size(); ++i) {
    seen.push_back(ShownBytes());
    EXPECT_EQ(seen.back(), Fields(before[i])) << "record " << i;
    if (i + 1 < before.size()) Click(w->CmdNext);
  }
  ASSERT_TRUE(Messages().empty()) << Messages().front();
  for (std::size_t i = before.size(); i-- > 1;) Click(w->cmdPrev);
  EXPECT_EQ(ShownBytes(), seen.front());
  Click(w->CmdLast);
  EXPECT_EQ(ShownBytes(), seen.back());
  EXPECT_EQ(ReadCompanyRecords(FilePath()).size(), before.size());
  EXPECT_EQ(std::memcmp(ReadCompanyRecords(FilePath()).data(), before.data(), before.size() * sizeof(CompanyRec)), 0)
      << "browsing changed a byte";

  // Saved unchanged, the last record becomes exactly what was shown; the
  // others keep every byte.
  Click(w->cmdEdit);
  const std::array<std::string, 7> shown = ShownBytes();
  Click(w->BitBtn1);
  ASSERT_TRUE(Messages().empty()) << Messages().front();
  const std::vector<CompanyRec> after = ReadCompanyRecords(FilePath());
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Fields(after.back()), shown);
  EXPECT_EQ(std::memcmp(after.data(), before.data(), (before.size() - 1) * sizeof(CompanyRec)), 0);

  // Deleting one of them takes that one only.
  Click(w->CmdFirst);
  confirmAnswer = true;
  Click(w->CmdDel);
  ASSERT_TRUE(Messages().empty()) << Messages().front();
  const std::vector<CompanyRec> left = ReadCompanyRecords(FilePath());
  ASSERT_EQ(left.size(), before.size() - 1);
  EXPECT_EQ(std::memcmp(left.data(), after.data() + 1, (left.size() - 1) * sizeof(CompanyRec)), 0);
}

}  // namespace
