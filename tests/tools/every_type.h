// A file of every field type: its description (also the fuzz target's) and
// rows of values, zeros, and bytes that hold no value of their type.
#ifndef KORVO_TESTS_TOOLS_EVERY_TYPE_H
#define KORVO_TESTS_TOOLS_EVERY_TYPE_H

#include "korvo_fixture.h"

#include <fstream>
#include <sstream>
#include <string>

namespace korvo::tool {

// Every field type, keys over several of them (also the fuzz target's).
inline std::string EveryTypeJson() {
  std::ifstream in(KORVO_EVERY_TYPE_JSON, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// In key 0's order (the amount), as export writes it: values, zeros, bytes
// that hold no value of their type ("0x..."), and an amount that is none.
inline std::string EveryTypeCsv() {
  return Row({"Day", "Amount", "At", "Price", "Ratio", "Small", "Paid", "Count", "Old", "Net", "Cash", "Stamp",
              "Name", "NameZ", "Id", "Flag"}) +
         Row({"2024-02-29", "-12.50", "13:45:07.25", "-0.125", "0.1", "-1e+30", "true", "-12.5", "3", "-1.50",
              "-1.2500", "2024-02-29T13:45:00.1234567Z", "caf\xC3\xA9", "\xF0\x9F\x98\x80x",
              "00112233-4455-6677-8899-aabbccddeeff", "false"}) +
         Row({"", "", "00:00:00.00", "", "0", "0", "false", "0.0", "0", "0.00", "0.0000",
              "0001-01-01T00:00:00.0000000Z", "", "", "00000000-0000-0000-0000-000000000000", "false"}) +
         Row({"0x0d0de807", "10.00", "0x00003c00", "0x00000000012f", "nan", "inf", "0x02", "0x2020202020", "-0.5",
              "0x3030313520", "922337203685477.5807", "0xffffffffffffffff", "a b", "", "0a0b0c0d-0e0f-1011-1213-141516171819",
              "true"}) +
         Row({"9999-12-31", "0x0000a00c", "23:59:59.99", "999.999", "-0", "-inf", "false", "9999.9", "-1024.5", "99.99",
              "-922337203685477.5808", "9999-12-31T23:59:59.9999999Z", "\xE2\x82\xAC", "\xC3\xA9t\xC3\xA9", "", ""});
}

}  // namespace korvo::tool

#endif  // KORVO_TESTS_TOOLS_EVERY_TYPE_H
