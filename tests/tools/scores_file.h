// A file of null keys and a collating sequence: key 1 orders names by the
// sequence and leaves out blank ones; key 2 leaves out records whose score
// or day is null. A zero day is a day that is not null.
#ifndef KORVO_TESTS_TOOLS_SCORES_FILE_H
#define KORVO_TESTS_TOOLS_SCORES_FILE_H

#include "korvo_fixture.h"

#include <string>

namespace korvo::tool {

// Its description; `collating` is the description's "collating" member.
inline std::string ScoresJson(const std::string &collating = R"("case_blind")") {
  return R"({
  "record_length": 20, "collating": )" +
         collating + R"(,
  "keys": [{"segments": [{"offset": 0, "length": 4, "type": "unsigned"}]},
    {"duplicates": true, "modifiable": true, "null": "all",
     "segments": [{"offset": 4, "length": 8, "type": "string", "collating": true, "null": 32}]},
    {"duplicates": true, "null": "any",
     "segments": [{"offset": 12, "length": 4, "type": "integer", "null": 255},
                  {"offset": 16, "length": 4, "type": "date", "null": 255}]}],
  "fields": [
    {"name": "Id", "offset": 0, "size": 4, "type": "unsigned"},
    {"name": "Name", "offset": 4, "size": 8, "type": "string", "null": 32},
    {"name": "Score", "offset": 12, "size": 4, "type": "integer", "null": 255},
    {"name": "Day", "offset": 16, "size": 4, "type": "date", "null": 255}]})";
}

inline std::string ScoresCsv() {
  return Row({"Id", "Name", "Score", "Day"}) + Row({"1", "b", "5", "2024-01-01"}) + Row({"2", "", "", ""}) +
         Row({"3", "A", "", "2024-01-02"}) + Row({"4", "a", "0", "0x00000000"}) + Row({"5", "B", "7", ""});
}

}  // namespace korvo::tool

#endif  // KORVO_TESTS_TOOLS_SCORES_FILE_H
