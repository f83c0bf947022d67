// POSIX side of extract_host.h: streams become extended attributes.
#include "platform/extract_host.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#if defined(__linux__)
#include <sys/xattr.h>
// Only Linux builds get extended attributes; elsewhere writing reports STREAM_UNSUPPORTED and
// reading gives -1.
#define TESSEL_HAVE_XATTR 1
#endif

#include "platform/posix/posix_host.h"

bool renameFileByName(const char* from, const char* to) { return rename(from, to) == 0; }

int writeAlternateStream(const char* name, const WChar* wideName, const WChar* streamName, const u8* data,
                         size_t size) {
#ifdef TESSEL_HAVE_XATTR
  // An empty wide name counts as absent, so the narrow name is used as it stands.
  posix::HostPath path(name, wideName && wideName[0] ? wideName : nullptr);
  if (!path.path) return STREAM_FAILED;
  // "user." + the stream name without its leading colon, in UTF-8.
  char attribute[3 * kMaxPath + 8] = "user.";
  // Skipping the first character drops the stream name's colon; a name that does not fit after the
  // five-byte prefix fails rather than being shortened.
  if (!toNarrow(streamName + 1, attribute + 5, int(sizeof attribute) - 5)) return STREAM_FAILED;
  if (setxattr(path.path, attribute, data, size, 0) == 0) return STREAM_WRITTEN;
  // ENOTSUP means the file system keeps no user attributes, which callers get told apart from
  // other failures.
  if (errno == ENOTSUP) return STREAM_UNSUPPORTED;
  return STREAM_FAILED;
#else
  (void)name;
  (void)wideName;
  (void)streamName;
  (void)data;
  (void)size;
  return STREAM_UNSUPPORTED;
#endif
}

int readAlternateStream(const char* name, const WChar* wideName, const WChar* streamName, u8* buffer,
                        size_t capacity) {
#ifdef TESSEL_HAVE_XATTR
  posix::HostPath path(name, wideName && wideName[0] ? wideName : nullptr);
  char attribute[3 * kMaxPath + 8] = "user.";
  if (!path.path || !toNarrow(streamName + 1, attribute + 5, int(sizeof attribute) - 5)) return -1;
  // Any getxattr failure, including a value larger than capacity, gives -1; otherwise the count of
  // bytes read.
  ssize_t n = getxattr(path.path, attribute, buffer, capacity);
  return n < 0 ? -1 : int(n);
#else
  (void)name;
  (void)wideName;
  (void)streamName;
  (void)buffer;
  (void)capacity;
  return -1;
#endif
}

// Security descriptors are never applied on POSIX: both calls answer false.
bool securityDescriptorsSupported() { return false; }

bool applySecurityDescriptor(const char*, const WChar*, const u8*, size_t) { return false; }
