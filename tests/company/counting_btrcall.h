/*
 * Lets a test count the calls that reach BTRCALL.
 */
#ifndef KORVO_TESTS_COUNTING_BTRCALL_H
#define KORVO_TESTS_COUNTING_BTRCALL_H

int BtrcallCount();
void ResetBtrcallCount();

#endif  // KORVO_TESTS_COUNTING_BTRCALL_H
