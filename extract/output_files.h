// Output files and folders of an extraction: the output path of an entry,
// creating folders and files (with the replace question and the short-name
// clash), the device guard, pre-allocation, times and attributes at the end,
// and the security and stream sub-blocks that follow an entry.
#pragma once

#include "platform/types.h"

class ArchiveReader;
class DiskFile;
class ExtractSession;
struct FileHeader;

// Archive names reach the host with its own separator: on POSIX every '\'
// becomes '/' (names inside archives always use '\').
void toHostSeparators(char* path);
void toHostSeparatorsW(WChar* path);

// session.outputName = destPath + name, and wideOutputName from the wide
// name when there is one (else empty). Both names are made safe first:
// nothing may lead outside the destination, and on Windows no part may be
// a reserved device name. False, with nothing built, when no safe name is
// left or the path does not fit.
bool buildOutputName(ExtractSession& session, const char* name, const WChar* wideName);

// A directory entry: creates it (and missing parents), sets attributes and
// times; sets lastFileOk. Counts it in filesDone.
void createDirectoryEntry(ExtractSession& session, const FileHeader& header);

// The existing-file handling and the creation of name (a writable buffer of
// kMaxPath bytes; a rename answer changes it). file null: the name belongs
// to a directory entry and an existing file of that name is deleted on
// "yes". userDeclined is set when the user chose to keep the existing file.
bool createOutputFile(DiskFile* file, char* name, WChar* wideName, const FileHeader& header,
                      bool& userDeclined);

// The whole creation step of a file entry, with its messages and the retry
// under a storable name. False when no file was created.
bool openOutputFile(ExtractSession& session, DiskFile& file, const FileHeader& header);

// A name part that Windows takes for a device (CON, NUL, COM1, "nul.txt" ...).
bool isReservedDeviceName(const char* part);

// A console, device or pipe as output ends the process with code 5.
void guardAgainstDevice(DiskFile& file, const char* name);

// Reserves the space of the entry on disk when that is worth it.
void preallocateOutput(DiskFile& file, ArchiveReader& archive, const FileHeader& header);

// After the data: a file that failed its CRC is left to be deleted (or cut
// at the bytes written with keepBroken); a good one gets its times and
// attributes and is closed. Sets lastFileOk.
void finishOutputFile(ExtractSession& session, DiskFile& file, const FileHeader& header, bool crcBad);

// The sub-block just read, applied to the last output file or folder.
void applySubBlock(ExtractSession& session, ArchiveReader& archive);
