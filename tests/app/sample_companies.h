// Three companies in code order, for the window tests.
#ifndef KORVO_TESTS_APP_SAMPLE_COMPANIES_H
#define KORVO_TESTS_APP_SAMPLE_COMPANIES_H

#include "company_file.h"

// Expected results rely on these codes rising from Acme to Crane and on all three being different;
// a changed code or field also changes literals in the tests.
inline const Company Acme{"A01", "Acme Tools", "1 Main Street", "Springfield", "IL", "62701",
                          "Ann Smith"};
inline const Company Bolt{"B02", "Bolt & Nut", "22 Harbour Road", "Portsmouth", "NH", "03801",
                          "Bob Jones"};
inline const Company Crane{"C03", "Crane Lifts", "300 Hill Avenue", "Denver", "CO", "80202",
                           "Cora Diaz"};

#endif  // KORVO_TESTS_APP_SAMPLE_COMPANIES_H
