// The version block: a table of named text properties in the section
// "VersionStringResource" of a program or library file.
//
// The section holds key NUL value NUL pairs one after the other, ended by an
// empty key (one more NUL). Keys compare byte for byte, case-sensitively; the
// first pair with the key wins. GetResourceProperty reads the block of any
// ELF file (ObjectFile.h) and never reads outside the section; every failure
// is ResourceError.
//
// A program or library declares its own block once, at namespace scope in one
// of its source files (a second block in the same file fails to link):
//
//   KLD_VERSION_BLOCK(KLD_VERSION_PAIR("ModuleName", "libEngine.so")
//                     KLD_VERSION_PAIR("EvaluatorRange", "10-10"));
//   KLD_PROGRAM_VERSION_BLOCK("KLDClient", "6.0.29.06", "Endpoint agent");
#pragma once

#include "ObjectFile.h"

// One pair of the table: the key, a NUL, the value, a NUL.
#define KLD_VERSION_PAIR(key, value) key "\0" value "\0"

// The block itself: byte-aligned read-only data kept even when unreferenced;
// the array's own final NUL is the empty key that ends the table.
#define KLD_VERSION_BLOCK(pairs)                                                                         \
  extern "C" __attribute__((section("VersionStringResource"), used, aligned(1), visibility("hidden"))) \
  const char kldVersionStringResource[] = pairs

// The block of a host program (the agent and the question tools): its
// version, the twelve descriptive keys, the build target and the interface
// ranges that the engine and inspector libraries are checked against.
#define KLD_PROGRAM_VERSION_BLOCK(name, version, description)              \
  KLD_VERSION_BLOCK(KLD_VERSION_PAIR("Version", version)                   \
                    KLD_VERSION_PAIR("Comments", "")                       \
                    KLD_VERSION_PAIR("CompanyName", "Klonda")              \
                    KLD_VERSION_PAIR("FileDescription", description)       \
                    KLD_VERSION_PAIR("FileVersion", version)               \
                    KLD_VERSION_PAIR("InternalName", name)                 \
                    KLD_VERSION_PAIR("LegalCopyright", "Copyright Klonda") \
                    KLD_VERSION_PAIR("LegalTrademarks", "")                \
                    KLD_VERSION_PAIR("OriginalFilename", name)             \
                    KLD_VERSION_PAIR("PrivateBuild", "")                   \
                    KLD_VERSION_PAIR("ProductName", name)                  \
                    KLD_VERSION_PAIR("ProductVersion", version)            \
                    KLD_VERSION_PAIR("SpecialBuild", "")                   \
                    KLD_VERSION_PAIR("BuildTarget", "x86_64_linux")        \
                    KLD_VERSION_PAIR("EvaluatorRange", "10-10")            \
                    KLD_VERSION_PAIR("ContextRange", "24-24")              \
                    KLD_VERSION_PAIR("ModuleName", "HostApplication"))

// Copies the value of the key (keyLength bytes) from the version block of the
// file into value as a NUL-terminated text. Throws ResourceError when the
// file, key or value is null, the file or its block cannot be read, the key is
// missing, the value has no NUL inside the section, or the value and its NUL
// do not fit valueSize bytes; value may then hold anything.
void GetResourceProperty(const char* file, const unsigned char* key, unsigned long keyLength, char* value,
                         unsigned long valueSize);
void GetResourceProperty(const char* file, const char* key, unsigned long keyLength, char* value,
                         unsigned long valueSize);

// The length of the NUL-terminated string at text when its NUL lies before
// end; 0 when no NUL lies in [text, end) (or text is null or not before end).
unsigned long GetBoundedLength(const char* text, const char* end);
