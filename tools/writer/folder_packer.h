// Packs a folder into an archive: the writer side of `kel create` and of the
// demo. Chooses per file how to pack it: PPM for text, the x86 filter for
// executables, the audio filter for WAV sound, the delta filter for BMP
// pictures, and LZ for everything else (stored when packing does not pay).
// Part of the writer library only; never linked into the module.
#pragma once

#include <string>
#include <vector>

#include "writer/lz_encoder.h"

struct PackOptions {
  LzLevel level = LZ_LEVEL_BEST;
  bool solid = false;
  // Encrypts every file's data when not empty; with encryptHeaders the
  // headers too.
  std::string password;
  bool encryptHeaders = false;
  // Choose PPM and filters by content; off, every file is plain LZ.
  bool smart = true;
  // Prefix of a self-extracting archive (the module), empty for a plain one.
  std::vector<u8> stub;
  std::string comment;
  // Largest volume size in bytes; 0 for one volume.
  u64 volumeSize = 0;
};

// What was packed, for the caller to report.
struct PackedEntry {
  std::string name;  // as stored, with '\' between folders
  const char* method = "";
  u64 size = 0;
  u64 packedSize = 0;
};

// Packs every file and folder below folder (recursively, in name order)
// into archivePath. False with a message in error when something fails.
bool packFolder(const std::string& folder, const std::string& archivePath, const PackOptions& options,
                std::vector<PackedEntry>* entries, std::string* error);
