// Host services used only when writing extracted files: renaming, security
// descriptors and alternate data streams. Backends in platform/posix and
// platform/win32.
#pragma once

#include "platform/types.h"

// Renames a file; false when the system refuses.
bool renameFileByName(const char* from, const char* to);

// Results of writeAlternateStream.
enum StreamResult : int {
  STREAM_WRITTEN = 0,
  STREAM_FAILED = 1,       // the system refused the stream
  STREAM_UNSUPPORTED = 2,  // this host or file system keeps no streams
};

// Stores data as the named stream of the file. streamName begins with ':'.
// On Windows the stream is an NTFS alternate data stream; on POSIX it is the
// extended attribute "user.<name>" where the file system allows one.
int writeAlternateStream(const char* name, const WChar* wideName, const WChar* streamName, const u8* data,
                         size_t size);

// Reads the named stream of the file into buffer: the number of bytes read
// (at most capacity), or -1 when there is no such stream.
int readAlternateStream(const char* name, const WChar* wideName, const WChar* streamName, u8* buffer,
                        size_t capacity);

// Whether security descriptors can be applied on this host at all.
bool securityDescriptorsSupported();
// Applies a self-relative security descriptor (owner, group, DACL, and the
// SACL when the privilege for it could be enabled). False on failure.
bool applySecurityDescriptor(const char* name, const WChar* wideName, const u8* descriptor, size_t size);
