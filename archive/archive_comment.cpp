#include "archive/archive_comment.h"

#include <string.h>

#include <new>

#include "archive/archive_reader.h"
#include "platform/charset.h"
#include "platform/exit_status.h"
#include "ui/interaction.h"
#include "unpack/lz_decoder.h"

namespace {

constexpr u8 METHOD_STORED = 0x30;
constexpr u8 METHOD_BEST = 0x35;
// Attribute bit of a comment sub-block whose text is UTF-16LE.
constexpr u32 kUnicodeComment = 0x01;
// The key derivation keeps its input from this version on.
constexpr u32 kPreserveInputVersion = 36;

// An LzDecoder on the heap (its window is 4 MiB) for the length of one
// sub-block; exhaustion of the heap is fatal, as for every buffer that must
// exist.
class DecoderHolder {
public:
  DecoderHolder() = default;
  ~DecoderHolder() {
    if (decoder) {
      decoder->~LzDecoder();
      memFree(decoder);
    }
  }
  DecoderHolder(const DecoderHolder&) = delete;
  DecoderHolder& operator=(const DecoderHolder&) = delete;

  void create(DataPipe& pipe) {
    void* block = memAlloc(sizeof(LzDecoder));
    if (!block) reportMemoryError();
    decoder = new (block) LzDecoder(&pipe);
    decoder->setupWindow();
  }
  LzDecoder& get() { return *decoder; }

private:
  LzDecoder* decoder = nullptr;
};

}  // namespace

bool readComment(ArchiveReader& archive, GrowBuffer<u8>& text) {
  text.resize(0);
  if (!archive.hasComment || !archive.isOpen()) return false;
  PositionGuard guard(archive);
  if (archive.mainHeader.flags & MAIN_COMMENT) {
    // A comment embedded in the main block belongs to an old format whose
    // data is not decoded: it counts as no comment.
    archive.seek(archive.sfxOffset + kBlockPrefixSize + kMainHeaderSize, SEEK_FROM_BEGIN);
    archive.readBlockHeader();
    return false;
  }
  archive.seek(archive.sfxOffset + kMarkerSize + archive.mainHeader.size, SEEK_FROM_BEGIN);
  if (archive.findNamedSubBlock("CMT") == 0) return false;
  return decodeCommentText(archive, text) > 0;
}

u32 decodeCommentText(ArchiveReader& archive, GrowBuffer<u8>& text) {
  const bool unicode = (archive.subHeader.attributes & kUnicodeComment) != 0;
  if (!unpackSubBlockData(archive, &text, nullptr)) return 0;
  if (unicode) {
    const size_t units = text.used() / 2;
    GrowBuffer<WChar> wide(units + 1);
    bytesLEToWide(text.data(), wide.data(), static_cast<int>(units));
    wide[units] = 0;
    // An ANSI character takes at most four bytes per UTF-16 unit.
    const size_t capacity = 4 * units + 1;
    text.resize(capacity);
    char* narrow = reinterpret_cast<char*>(text.data());
    toNarrow(wide.data(), narrow, static_cast<int>(capacity));
    narrow[capacity - 1] = 0;
    text.resize(strlen(narrow));
  }
  return static_cast<u32>(text.used());
}

bool unpackSubBlockData(ArchiveReader& archive, GrowBuffer<u8>* buffer, DiskFile* file) {
  SubHeader& h = archive.subHeader;
  if (archive.lastHeaderCrc != h.crc) {
    setCode(EXIT_CRC);
    return false;
  }
  if (h.method < METHOD_STORED || h.method > METHOD_BEST || h.unpVersion > kMaxArchiveVersion) return false;
  if (h.packSize == 0 && (h.flags & FILE_SPLIT_AFTER) == 0) {
    if (buffer) buffer->resize(0);
    return true;
  }
  if (!file && h.unpSize > kMaxSubBlockDataInMemory) {
    reportError(&archive, loadText(MSG_FILE_HEADER_CORRUPT), oemToAnsiShared(h.fileName));
    setCode(EXIT_CRC);
    return false;
  }

  // No password is asked for here: an encrypted sub-block is readable only
  // when the password is already known (from the encrypted headers).
  if ((h.flags & FILE_ENCRYPTED) && archive.options->password[0] == 0) {
    if (buffer) buffer->resize(0);
    return false;
  }

  DataPipe& pipe = archive.subDataPipe;
  pipe.reset();
  // Stored data needs no decoder; packed data gets one of its own, with a
  // fresh window, for this sub-block only.
  DecoderHolder decoder;
  if (h.method != METHOD_STORED) decoder.create(pipe);
  if (!file) {
    buffer->resize(h.unpSize);
    pipe.setMemoryOutput(buffer->data(), h.unpSize);
  }
  if (h.flags & FILE_ENCRYPTED)
    pipe.setCrypt(h.unpVersion, archive.options->password, (h.flags & FILE_SALT) ? h.salt : nullptr,
                  h.unpVersion >= kPreserveInputVersion);
  pipe.packedRemaining = h.packSize;
  pipe.progressEnabled = false;
  pipe.setFiles(&archive, file);
  pipe.continued = (h.flags & FILE_SPLIT_AFTER) != 0;
  pipe.crcHeader = &h;
  archive.seek(archive.nextBlockStart - static_cast<i64>(h.packedSize64), SEEK_FROM_BEGIN);
  if (h.method == METHOD_STORED) {
    pipe.copyStored(h.unpSize);
  } else {
    decoder.get().destSize = h.unpSize;
    decoder.get().decompress(h.unpVersion, false);
  }
  if (~pipe.unpackedCrc != h.fileCrc) {
    setCode(EXIT_CRC);
    if (buffer) buffer->reset();
    return false;
  }
  return true;
}

int streamNameOf(const FileHeader& subHeader, WChar* out, int capacity) {
  if (capacity <= 0) return 0;
  const size_t units = subHeader.subBlockData.used() / 2;
  const size_t limit = static_cast<size_t>(capacity - 1);
  const size_t n = units < limit ? units : limit;
  const u8* data = subHeader.subBlockData.data();
  size_t i = 0;
  for (; i < n; ++i) {
    out[i] = static_cast<WChar>(data[2 * i] | data[2 * i + 1] << 8);
    if (out[i] == 0) break;
  }
  out[i] = 0;
  return static_cast<int>(i);
}

bool isSafeStreamName(const WChar* streamName) {
  if (streamName[0] != ':' || streamName[1] == 0) return false;
  for (const WChar* p = streamName; *p; ++p)
    if (*p == '\\' || *p == '/') return false;
  return true;
}
