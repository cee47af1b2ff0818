// Texts of the record manager's status codes, as the error message shows
// them.
#ifndef KORVO_WRAPPER_STATUS_TEXT_H
#define KORVO_WRAPPER_STATUS_TEXT_H

#include <cstdint>
#include <string_view>

// The text for status Code; "Unknown" for 0, for codes without an entry,
// for negative codes and for codes above 98.
std::string_view BtrStatusText(int32_t Code);

#endif  // KORVO_WRAPPER_STATUS_TEXT_H
