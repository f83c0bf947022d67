// Reads the entries of an archive the way the extraction does, for the
// round-trip tests: headers in order, data through a data pipe into memory.
#pragma once

#include <string>
#include <vector>

#include <memory>

#include "archive/archive_reader.h"
#include "extract/data_pipe.h"
#include "unpack/lz_decoder.h"

struct ReadEntry {
  u8 type = 0;
  std::string name;
  std::u16string wideName;
  u16 flags = 0;
  u32 attributes = 0;
  u64 unpackedSize = 0;
  std::vector<u8> data;
  bool crcOk = false;
};

// One pipe and one decoder kept from entry to entry, so that the files of a
// solid stream continue from the file before, as in the extraction.
struct EntryStream {
  DataPipe pipe;
  std::unique_ptr<LzDecoder> decoder;
};

// Unpacks the data of the entry whose header was read last (a file or, with
// sub = true, a sub-block) into memory, following split entries into later
// volumes. crcOk tells whether the data matched the final part's CRC.
// Without a stream the entry is decoded on its own (never solid).
std::vector<u8> readEntryData(ArchiveReader& reader, bool sub, const char* password, bool* crcOk,
                              EntryStream* stream = nullptr);

// Every file and sub-block after the main header, with its data.
std::vector<ReadEntry> readAllEntries(ArchiveReader& reader, const char* password = nullptr);
