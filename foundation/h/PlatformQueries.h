// Questions about the computer that the rest of the system asks of the
// platform: the locale's character set, the boot time, a process's command
// name, and host-name lookups.
//
// Each is a stateless query, except GetCurrentCharSet, which keeps its answer
// in one process-wide string, and BootSecondsSince1970, which moves the
// process-wide utmp position; both are for one thread at a time. The host
// lookups are reentrant and may be called from any thread.
#pragma once

#include <netdb.h>

// The code set of the current locale (nl_langinfo(CODESET)), or "" when there
// is none. The text is replaced by the next call.
const char* GetCurrentCharSet();

// The boot time in seconds since 1970-01-01 00:00 UTC: the utmp BOOT_TIME
// record; without one the kernel's "btime" of /proc/stat; without that the
// earliest non-zero utmp record time before now; 0 when nothing qualifies.
long BootSecondsSince1970();

// True and the process's command name (at most 15 bytes, from
// /proc/<pid>/comm) NUL-terminated in name. False, with name untouched, when
// the process cannot be read, its name is empty, or the name and its NUL do
// not fit nameSize bytes.
bool ProcessIdToName(unsigned long processId, char* name, unsigned long nameSize);

// Always false; path is not touched.
bool ProcessIdToPath(unsigned long processId, char* path, unsigned long pathSize);

// True and, in *name, a block from allocate(length + 1) holding the local
// host's canonical name and its NUL; the caller frees it to match allocate.
// False when an argument is null, the host name cannot be read or resolved,
// or allocate gives nothing.
bool GetDnsDomainName(char** name, void* (*allocate)(unsigned long));

// Clears result and the whole buffer, then resolves host once into them.
// &result on success; null when the name does not resolve, the buffer is too
// small, or an argument is null.
hostent* GetHostByName(const char* host, hostent& result, char* buffer, unsigned long bufferLength);

namespace platformqueries {

// BootSecondsSince1970's steps over the named utmp file and kernel statistics
// file (the system's are _PATH_UTMP and "/proc/stat"). The utmp database is
// set back to _PATH_UTMP afterwards.
long BootSecondsFrom(const char* utmpFile, const char* statFile);

}  // namespace platformqueries
