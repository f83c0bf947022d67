// The archive comment (the installer script) and the data of sub-blocks.
//
// The comment is a sub-block named "CMT" among those right after the main
// header. Its data is packed like a small file; bit 0 of its attributes
// marks UTF-16 text, which is converted to the ANSI code page. The same
// reader unpacks the data of "ACL" and "STM" sub-blocks.
#pragma once

#include "platform/memory.h"
#include "platform/types.h"

class ArchiveReader;
class DiskFile;
struct FileHeader;

// Sub-block data unpacked into memory is limited to this size; a larger
// unpacked size in a header can only come from damage.
constexpr u32 kMaxSubBlockDataInMemory = 16u << 20;

// True when a non-empty comment was read into text (no terminator; its
// used count is the length). The file position is kept.
bool readComment(ArchiveReader& archive, GrowBuffer<u8>& text);
// Unpacks the current sub-block's comment text into text: its length.
u32 decodeCommentText(ArchiveReader& archive, GrowBuffer<u8>& text);
// Unpacks the data of the current sub-block into buffer (resized to the
// unpacked size) or into the open file. False, with text released, when the
// header, the method or the data's CRC is not right.
bool unpackSubBlockData(ArchiveReader& archive, GrowBuffer<u8>* buffer, DiskFile* file);

// The name of an alternate data stream kept in an "STM" sub-block: its
// data read as UTF-16LE units, exactly as stored (nothing is checked here).
// Returns the number of units written before the terminator; capacity
// includes the terminator.
int streamNameOf(const FileHeader& subHeader, WChar* out, int capacity);
// A stream name is appended to an output path, so only one that names a
// stream of that very file is acceptable: it begins with ':', has a name
// after it, and holds no path separator that could lead elsewhere.
bool isSafeStreamName(const WChar* streamName);
