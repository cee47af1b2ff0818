/*
 * Finds a row in the run's single buffer by its fixed stride and returns pointers into it, valid
 * only while rows is unchanged.
 */
#include "readpath/read_ahead.h"

#include <cstring>

namespace korvo::recmgr {

RowView ReadAhead::Row(std::size_t i, std::size_t room) const {
  const uint8_t *p = rows.data() + i * rowSize;
  RowHeader head;
  std::memcpy(&head, p, sizeof head);
  RowView row;
  row.pos = head.pos;
  row.ver = head.ver;
  row.dup = head.dup;
  row.record = p + sizeof head;
  row.length = static_cast<std::size_t>(head.length);
  // The key form follows the full room, not the record's actual length.
  row.key = row.record + room;
  row.keySize = rowSize - sizeof head - room;
  return row;
}

}  // namespace korvo::recmgr
