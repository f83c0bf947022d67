/*
 * Unpacks archive entries into memory the way extraction does. readEntryData points a data pipe at
 * a memory buffer and seeks to the start of the entry's packed data. It then either copies stored
 * data (method 0x30) or runs an LZ decoder, and checks the result against the header CRC.
 * readAllEntries walks the headers in order until the end block or a failed read, calling
 * readEntryData for each file or sub-block. File entries share one EntryStream, so a solid decoder
 * keeps its window from file to file; sub-blocks each get a fresh local one.
 */
#include "entry_reader.h"

std::vector<u8> readEntryData(ArchiveReader& r, bool sub, const char* password, bool* crcOk,
                              EntryStream* stream) {
  EntryStream local;
  if (stream == nullptr) stream = &local;
  DataPipe& pipe = stream->pipe;
  pipe.reset();
  FileHeader& h = sub ? static_cast<FileHeader&>(r.subHeader) : r.fileHeader;
  // Sizes in these tests are small; an "unknown" size reads what is there.
  const u64 size = h.unpackedSize64 > (64u << 20) ? (64u << 20) : h.unpackedSize64;
  std::vector<u8> out(size + 1);
  pipe.setMemoryOutput(out.data(), static_cast<u32>(size));
  if (password && (h.flags & FILE_ENCRYPTED))
    pipe.setCrypt(h.unpVersion, password, (h.flags & FILE_SALT) ? h.salt : nullptr, h.unpVersion >= 36);
  pipe.setFiles(&r, nullptr);
  pipe.progressEnabled = false;
  pipe.packedRemaining = static_cast<i64>(h.packedSize64);
  pipe.continued = (h.flags & FILE_SPLIT_AFTER) != 0;
  if (sub) pipe.crcHeader = &h;
  // The packed data ends exactly at nextBlockStart. For a 41-byte header at 20 with 5 packed
  // bytes, nextBlockStart is 66 and reading starts at 61.
  r.seek(r.nextBlockStart - static_cast<i64>(h.packedSize64), SEEK_FROM_BEGIN);
  if (h.method == 0x30) {
    pipe.copyStored(static_cast<i64>(size));
  } else {
    if (!stream->decoder) {
      stream->decoder = std::make_unique<LzDecoder>(&pipe);
      stream->decoder->setupWindow();
    }
    stream->decoder->destSize = static_cast<i64>(size);
    // Only file entries flagged FILE_SOLID continue the previous window; sub-blocks always decode
    // on their own.
    stream->decoder->decompress(h.unpVersion, !sub && (h.flags & FILE_SOLID) != 0);
  }
  out.resize(pipe.unpackedWritten < size ? pipe.unpackedWritten : size);
  // After a volume switch the header read last is the final part's.
  FileHeader& last = sub ? static_cast<FileHeader&>(r.subHeader) : r.fileHeader;
  // The pipe keeps a running CRC; its complement is the value a header stores.
  if (crcOk) *crcOk = ~pipe.unpackedCrc == last.fileCrc;
  return out;
}

std::vector<ReadEntry> readAllEntries(ArchiveReader& r, const char* password) {
  std::vector<ReadEntry> entries;
  EntryStream files;
  // A damaged header can close the archive, so isOpen is checked before each further read.
  while (r.isOpen() && r.readBlockHeader() != 0) {
    if (r.currentType == END_BLOCK) break;
    if (r.currentType != FILE_BLOCK && r.currentType != SUB_BLOCK) {
      r.seekToNextBlock();
      continue;
    }
    const bool sub = r.currentType == SUB_BLOCK;
    FileHeader& h = sub ? static_cast<FileHeader&>(r.subHeader) : r.fileHeader;
    ReadEntry e;
    e.type = static_cast<u8>(r.currentType);
    e.name = h.fileName;
    e.wideName = h.wideFileName;
    e.flags = h.flags;
    e.attributes = h.attributes;
    e.unpackedSize = h.unpackedSize64;
    e.data = readEntryData(r, sub, password, &e.crcOk, sub ? nullptr : &files);
    entries.push_back(e);
    // Reading the data may have closed the archive, in which case no seek is attempted.
    if (r.isOpen()) r.seekToNextBlock();
  }
  return entries;
}
