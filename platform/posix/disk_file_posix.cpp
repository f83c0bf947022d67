// DiskFile on POSIX: file descriptors.
//
// The mapping of the Windows calls: CreateFile becomes open() (OPEN_EXISTING
// without O_CREAT, CREATE_ALWAYS as O_CREAT | O_TRUNC with mode 0666 less
// the umask); the share modes have no POSIX counterpart and are dropped;
// handles are not inherited by started programs (O_CLOEXEC), as with a
// Windows handle opened without inheritable security attributes. A folder
// cannot be opened as a file, as on Windows. ReadFile/WriteFile become
// read()/write(), repeated after an interruption by a signal; SetFilePointer
// is lseek(), SetEndOfFile ftruncate() at the current position, SetFileTime
// futimens(), GetFileType fstat(): a character device, FIFO or socket counts
// as a device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/disk_file.h"
#include "platform/host_files.h"
#include "platform/posix/posix_host.h"

// The rest of the module takes the wide (UTF-16) paths whenever this is not
// 0, and only then are wide names from archives honoured. On POSIX the wide
// names convert losslessly to the UTF-8 names of the host, so the module
// behaves as on a current Windows NT: the value is that of Windows 10.
int windowsNtVersion() { return 10; }

namespace host {

namespace {

FileHandle openPath(const char* path, int flags, mode_t mode) {
  if (!path) return kInvalidFileHandle;
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFileHandle;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return kInvalidFileHandle;
  }
  return fd;
}

int fdOf(FileHandle file) { return static_cast<int>(file); }

}  // namespace

FileHandle openFile(const char* name, const WChar* wideName, bool update, bool) {
  posix::HostPath host(name, wideName);
  FileHandle fd = openPath(host.path, update ? O_RDWR : O_RDONLY, 0);
  if (fd != kInvalidFileHandle) posix_fadvise(fdOf(fd), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

FileHandle createFile(const char* name, const WChar* wideName) {
  posix::HostPath host(name, wideName);
  return openPath(host.path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

bool closeFile(FileHandle file) {
  // After EINTR Linux has released the descriptor already; closing again
  // could close someone else's.
  return ::close(fdOf(file)) == 0 || errno == EINTR;
}

int readFile(FileHandle file, void* buffer, u32 count) {
  ssize_t n;
  do {
    n = ::read(fdOf(file), buffer, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

bool writeFile(FileHandle file, const void* buffer, u32 count, u32* written) {
  // write() may stop short (a full disk, a file size limit, a pipe): keep
  // going until everything is out or the system refuses.
  const char* data = static_cast<const char*>(buffer);
  u32 done = 0;
  while (done < count) {
    ssize_t n = ::write(fdOf(file), data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<u32>(n);
  }
  *written = done;
  return done == count;
}

bool seekFile(FileHandle file, i64 offset, SeekMethod method, i64* position) {
  int whence = method == SEEK_FROM_BEGIN ? SEEK_SET : method == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
  off_t result = lseek(fdOf(file), static_cast<off_t>(offset), whence);
  if (result < 0) return false;
  *position = static_cast<i64>(result);
  return true;
}

bool truncateFile(FileHandle file) {
  off_t position = lseek(fdOf(file), 0, SEEK_CUR);
  return position >= 0 && ftruncate(fdOf(file), position) == 0;
}

bool isDeviceFile(FileHandle file) {
  struct stat st;
  if (fstat(fdOf(file), &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool setFileTimes(FileHandle file, const u64*, const u64* access, const u64* modification) {
  struct timespec times[2];
  posix::utimeTimes(times, access, modification);
  return futimens(fdOf(file), times) == 0;
}

}  // namespace host
