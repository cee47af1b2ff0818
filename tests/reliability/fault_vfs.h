// An SQLite VFS that passes everything to the normal one and fails on
// request: the Nth read, write or sync from the moment it is armed, once or
// from then on, or a full disk on writes. Registered as the default VFS, so
// every connection the record manager opens afterwards goes through it.
#ifndef KORVO_TESTS_RELIABILITY_FAULT_VFS_H
#define KORVO_TESTS_RELIABILITY_FAULT_VFS_H

#include <string>

namespace korvo::test::faults {

enum class Kind { Read, Write, Sync, Full };
const char *Name(Kind k);

// Makes the shim the default VFS (registering it on first use).
void Install();
// Makes the normal VFS the default again; the shim stays registered.
void Uninstall();

// From now, the `n`th call of `kind` fails, and with `persistent` every
// later one too. Counting starts at zero.
void Arm(Kind kind, int n, bool persistent);
void Disarm();
// How many calls failed since the last Arm.
int Fired();

// Once: the first sync of a file whose name ends with `suffix` calls `hook`
// before it syncs (a process can stop itself there, at a known step of a
// commit).
void BeforeFirstSync(const std::string &suffix, void (*hook)());

}  // namespace korvo::test::faults

#endif  // KORVO_TESTS_RELIABILITY_FAULT_VFS_H
