// A file of every field type through the utility: CSV in and out, records
// through save and load, the description through describe and create, and
// a value that fits no field refused with its line and field.
#include "every_type.h"
#include "korvo_fixture.h"

namespace korvo::tool {
namespace {

TEST_F(KorvoTest, EveryTypeGoesThroughCsvByteForByte) {
  const std::string file = Create("every.btr", EveryTypeJson());
  std::string csv = EveryTypeCsv();
  // The last row's empty Id and Flag come back as the zeros they stored.
  csv.replace(csv.size() - 4, 4, ",00000000-0000-0000-0000-000000000000,false\r\n");
  const Outcome o = Run({"import", file, Write("in.csv", EveryTypeCsv())});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::string exported = Export(file);
  EXPECT_EQ(exported, csv);

  // What export wrote makes the same records again, byte for byte.
  const std::string again = Create("again.btr", EveryTypeJson());
  ASSERT_EQ(Run({"import", again, Write("out.csv", exported)}).code, 0);
  const std::string first = Path("first.dat"), second = Path("second.dat");
  ASSERT_EQ(Run({"save", file, first}).code, 0);
  ASSERT_EQ(Run({"save", again, second}).code, 0);
  EXPECT_EQ(Read(second), Read(first));
  // And through save and load.
  const std::string loaded = Create("loaded.btr", EveryTypeJson());
  ASSERT_EQ(Run({"load", loaded, first}).code, 0);
  EXPECT_EQ(Export(loaded), csv);
}

TEST_F(KorvoTest, EveryTypeKeyOrdersByValue) {
  const std::string file = Create("every.btr", EveryTypeJson());
  ASSERT_EQ(Run({"import", file, Write("in.csv", EveryTypeCsv())}).code, 0);
  // Key 1: the date descending (no value first, no date last), then the name.
  const std::string by_day = Export(file, "1");
  const std::size_t month13 = by_day.find("0x0d0de807"), last = by_day.find("9999-12-31,"),
                    leap = by_day.find("2024-02-29,"), none = by_day.find("\r\n,");
  EXPECT_LT(month13, last);
  EXPECT_LT(last, leap);
  EXPECT_LT(leap, none);
}

TEST_F(KorvoTest, EveryTypeDescriptionReadsBackTheSame) {
  const std::string file = Create("every.btr", EveryTypeJson());
  const Outcome first = Run({"describe", file});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find(R"("type": "numeric_sts",)"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(R"("scale": 2)"), std::string::npos) << first.out;
  const std::string again = Create("again.btr", first.out);
  EXPECT_EQ(Run({"describe", again}).out, first.out);
}

TEST_F(KorvoTest, ATypedValueThatDoesNotFitNamesItsLineAndField) {
  const std::string file = Create("every.btr", EveryTypeJson());
  const std::string csv = Write("bad.csv", "Amount,Day\r\n1.00,2024-01-01\r\n2.00,2023-02-29\r\n");
  const Outcome o = Run({"import", file, csv});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "korvo: " + csv + ":3: Day: \"2023-02-29\" is not a date (YYYY-MM-DD)\n");
  const std::string amounts = Write("amounts.csv", "Amount\r\n123456.00\r\n");
  const Outcome too_big = Run({"import", file, amounts});
  EXPECT_EQ(too_big.err,
            "korvo: " + amounts + ":2: Amount: \"123456.00\" does not fit: the field holds 5 digits before the point\n");
  EXPECT_EQ(Export(file), Row({"Day", "Amount", "At", "Price", "Ratio", "Small", "Paid", "Count", "Old", "Net",
                               "Cash", "Stamp", "Name", "NameZ", "Id", "Flag"}))
      << "nothing stored";
}

}  // namespace
}  // namespace korvo::tool
