// The extended reads: many records in one call, filtered and projected by a
// descriptor the caller puts in the data buffer (btrcall.h gives its layout).
#ifndef KORVO_RECMGR_ENGINE_EXTENDED_H
#define KORVO_RECMGR_ENGINE_EXTENDED_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "layout/filespec.h"

namespace korvo::recmgr {

// One filter term, its value already in the order-preserving form of its
// type, so that a record's field compares to it with memcmp.
struct ExtendedTerm {
  KeyDef field;  // one segment: type, offset, length, case folding
  std::string value;
  uint8_t comparison = 0;  // BEXT_EQUAL .. BEXT_LESS_OR_EQUAL, the case bit removed
  uint8_t connector = 0;   // to the next term: BEXT_LAST, BEXT_AND, BEXT_OR
};

struct ExtendedField {
  uint16_t length = 0;
  uint16_t offset = 0;
};

struct ExtendedDescriptor {
  bool startAtCurrent = false;  // "EG"; "UC" starts after it
  uint16_t rejectLimit = 0;     // 0: no limit
  std::vector<ExtendedTerm> terms;
  uint16_t wanted = 0;
  std::vector<ExtendedField> fields;
  std::size_t extractedLength = 0;  // the fields' lengths added up
};

// Parses the descriptor in buf[0, len) for records of `recordLength` bytes.
// BSTATUS_DESCRIPTOR for anything malformed or outside the record; reads
// nothing outside the buffer.
int16_t ParseExtendedDescriptor(const uint8_t *buf, std::size_t len, std::size_t recordLength,
                                ExtendedDescriptor *out);

// Whether `record` passes the descriptor's filter (no terms: every record).
bool PassesFilter(const ExtendedDescriptor &d, const uint8_t *record);

// BOP_GET_NEXT_EXTENDED .. BOP_STEP_PREVIOUS_EXTENDED.
int16_t ExtendedRead(Handle &h, const Call &c);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_ENGINE_EXTENDED_H
