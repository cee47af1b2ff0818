// The table of status texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <string>

#include "status_text.h"

namespace {

// The expected texts, written out apart from the code under test. Both tests use this one list: a
// code in it must give its text, and a code left out, such as 0, 33, 55 or 89, must give Unknown.
// A new status text therefore needs an entry here, or the second test fails.
const std::map<int32_t, std::string> kListedTexts = {
    {1, "Invalid Operation"}, {2, "I/O Error"}, {3, "No Open"},
    {4, "Key Not Found"}, {5, "Duplicates Error"}, {6, "Invalid Key Error"},
    {7, "Different Key Number"}, {8, "Invalid Positioning"}, {9, "End of File"},
    {10, "Modifiable Error"}, {11, "Invalid File Name"}, {12, "File Not Found"},
    {13, "Extension Error"}, {14, "Pre-open Error"}, {15, "Pre-Image Error"},
    {16, "Expansion Error"}, {17, "Close Error"}, {18, "Disk Full"},
    {19, "Unrecoverable Error"}, {20, "Record Manager Inactive"},
    {21, "Key Buffer Error"}, {22, "Record Buffer"}, {23, "Position Block"},
    {24, "Page Size"}, {25, "Create I/O Error"}, {26, "Number of Keys"},
    {27, "Key Position"}, {28, "Record Length"}, {29, "Key Length"},
    {30, "Btrieve File Name"}, {31, "Extend Error"}, {32, "Extend I/O Error"},
    {34, "Extend Name"}, {35, "Directory Error"}, {36, "Transaction Error"},
    {37, "Begin Transaction"}, {38, "Transaction Control File"},
    {39, "End/Abort Error"}, {40, "Transaction Max Files"},
    {41, "Transaction Operation"}, {42, "Incomplete Accelerated Access"},
    {43, "Invalid Data Access"}, {44, "Null Key Path"},
    {45, "Inconsistent Key Flags"}, {46, "Access Denied"},
    {47, "Maximum Open Files"}, {48, "Invalid Alternate Sequence Definition"},
    {49, "Key Type Error"}, {50, "Owner Already Set"}, {51, "Invalid Owner"},
    {52, "Error Writing Cache"}, {53, "Invalid Interface"},
    {54, "Variable Page Error"}, {56, "Incomplete Index"}, {80, "Conflict"},
    {81, "Lock Error"}, {82, "Lost Position"}, {83, "Read Outside Transaction"},
    {84, "Record In Use"}, {85, "File In Use"}, {86, "File Full"},
    {87, "Handle Full"}, {88, "Mode Error"}, {90, "Device Full Error"},
    {91, "Server Error"}, {92, "Transaction Full"},
    {93, "Incompatible Lock Type"}, {94, "Permission Error"},
    {95, "Session No Longer Valid"}, {96, "Communications Environment Error"},
    {97, "Data Message Too Small"}, {98, "Internal Transaction Error"},
};

TEST(BtrStatusText, EveryListedCodeHasItsText) {
  for (const auto &[code, text] : kListedTexts) {
    // The code is added to the failure message because one test covers the whole list and goes on
    // after a mismatch.
    EXPECT_EQ(BtrStatusText(code), text) << "code " << code;
  }
}

TEST(BtrStatusText, EveryOtherCodeIsUnknown) {
  // The range runs well past the highest listed code, 98, on both sides of zero. It also shows
  // that hundreds are not stripped from a status: 112 is Unknown although 12 has a text.
  for (int32_t code = -300; code <= 300; ++code) {
    if (kListedTexts.count(code)) continue;
    EXPECT_EQ(BtrStatusText(code), "Unknown") << "code " << code;
  }
  // Values far from the list, including both ends of the 32-bit range, must be looked up without
  // being shortened or used as an index out of bounds.
  for (const int32_t code : {123456, -123456, INT_MAX, INT_MIN, 65535}) {
    EXPECT_EQ(BtrStatusText(code), "Unknown") << "code " << code;
  }
}

}  // namespace
