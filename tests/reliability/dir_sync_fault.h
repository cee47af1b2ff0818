// Failing syncs of directories, for the step that makes a renamed file's
// name durable. The test executable's own fsync stands in for the C
// library's (the record manager's library finds it first), so this works
// on any file system and needs no privilege; link() can be made to fail as
// on a file system without hard links.
#ifndef KORVO_TESTS_RELIABILITY_DIR_SYNC_FAULT_H
#define KORVO_TESTS_RELIABILITY_DIR_SYNC_FAULT_H

namespace korvo::test::dir_sync {

// From now on every fsync of a directory fails with EIO; with `noLinks`
// every link() fails with EPERM too.
void Fail(bool noLinks);
void Heal();
// Directory syncs failed since the last Fail.
int Failed();

}  // namespace korvo::test::dir_sync

#endif  // KORVO_TESTS_RELIABILITY_DIR_SYNC_FAULT_H
