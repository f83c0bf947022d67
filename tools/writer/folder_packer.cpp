/*
 * Packs a folder tree into an archive. Every path below the folder is gathered and sorted;
 * directories become plain entries, and each file is read whole, classified by its leading bytes
 * when smart is set, and fed through one shared LzEncoder: text to PPM, executables through the
 * x86 filter, WAV through the audio filter, BMP through the delta filter, the rest as plain LZ.
 * Filtered data goes in chunks, each behind its own filter record. The packed bytes reach
 * ArchiveWriter as a prepacked entry, or the file is stored, and writeVolumes writes the result;
 * each failure fills *error and returns false.
 */
#include "writer/folder_packer.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include "writer/archive_writer.h"
#include "writer/filter_asm.h"
#include "writer/filter_encode.h"

namespace fs = std::filesystem;

namespace {

// Filtered blocks stay below the filters' size limits (the filters that
// write their result behind the input have the smaller one).
constexpr size_t kInPlaceChunk = 0x20000;
constexpr size_t kCopyChunk = 0x10000;

enum class Content { binary, text, executable, wav, bmp };

u32 readLE16(const std::vector<u8>& d, size_t at) { return at + 2 <= d.size() ? u32(d[at]) | u32(d[at + 1]) << 8 : 0; }

// Text: almost every byte printable or white space.
bool looksLikeText(const std::vector<u8>& d) {
  if (d.empty()) return false;
  // Only the first 64 KiB are checked; control bytes other than tab through carriage return, and
  // DEL, count as odd, and text means under 1%: 9 odd bytes in 1000 pass, 10 do not.
  size_t n = std::min<size_t>(d.size(), 65536), odd = 0;
  for (size_t i = 0; i < n; i++) {
    u8 c = d[i];
    if (c < 9 || (c > 13 && c < 32) || c == 127) odd++;
  }
  return odd * 100 < n;
}

Content classify(const std::vector<u8>& d, u32* channels) {
  // The checks run in this order, so an ELF or MZ header wins over everything else; channels is
  // read by the caller only when wav or bmp is returned.
  if (d.size() >= 4 && d[0] == 0x7F && d[1] == 'E' && d[2] == 'L' && d[3] == 'F') return Content::executable;
  if (d.size() >= 64 && d[0] == 'M' && d[1] == 'Z') return Content::executable;
  if (d.size() >= 44 && memcmp(d.data(), "RIFF", 4) == 0 && memcmp(d.data() + 8, "WAVE", 4) == 0) {
    // Block align: bytes per sample frame, one channel of the filter each.
    *channels = readLE16(d, 32);
    if (*channels >= 1 && *channels <= 32) return Content::wav;
  }
  if (d.size() >= 54 && d[0] == 'B' && d[1] == 'M') {
    // Bits per pixel: 24 or 32 give 3 or 4 byte channels for the delta filter; other depths fall
    // through to the text test.
    u32 bits = readLE16(d, 28);
    if (bits == 24 || bits == 32) {
      *channels = bits / 8;
      return Content::bmp;
    }
  }
  return looksLikeText(d) ? Content::text : Content::binary;
}

// The record in front of one filtered chunk: the first chunk of a file
// defines filter 0 with the standard program's code (clearing earlier
// filters); later chunks use the last filter again with their own size.
bool addRecord(LzEncoder& encoder, FilterKind kind, bool first, u32 blockSize, u32 channels) {
  // code must outlive writeFilterRecordBody, because f.code only points into it.
  GrowBuffer<u8> code;
  FilterRecordFields f;
  f.withBlockSize = true;
  f.blockSize = blockSize;
  if (first) {
    if (!standardFilterCode(kind, code)) return false;
    f.withNumber = true;
    f.numberField = 0;
    f.code = code.data();
    f.codeSize = u32(code.used());
  }
  if (channels) {
    f.registerMask = 1;
    f.registers[0] = channels;
  }
  u8 head = 0;
  GrowBuffer<u8> body;
  writeFilterRecordBody(f, head, body);
  encoder.addFilterRecord(head, body.data(), body.used());
  return true;
}

// Packs one file's data; returns the method name used.
const char* packData(LzEncoder& encoder, const std::vector<u8>& d, bool solid, bool smart) {
  u32 channels = 0;
  // Without smart every file goes through plain LZ; when addPpmData fails, the text is packed with
  // LZ instead.
  Content kind = smart ? classify(d, &channels) : Content::binary;
  encoder.beginFile(solid);
  const char* method = "lz";
  switch (kind) {
    case Content::text:
      if (encoder.addPpmData(d.data(), d.size(), 6, 16)) {
        method = "ppm";
        break;
      }
      encoder.addData(d.data(), d.size());
      break;
    case Content::executable: {
      std::vector<u8> chunk;
      // Each chunk is copied because encodeX86 works in place and d is const; at is the file
      // position, so operands match the decoder's offsets. A 0x50000-byte file gives chunks of
      // 0x20000, 0x20000 and 0x10000, and only the first defines the filter.
      for (size_t at = 0; at < d.size(); at += kInPlaceChunk) {
        size_t n = std::min(kInPlaceChunk, d.size() - at);
        chunk.assign(d.begin() + at, d.begin() + at + n);
        addRecord(encoder, FilterKind::x86CallJump, at == 0, u32(n), 0);
        encodeX86(chunk.data(), u32(n), u32(at), true);
        encoder.addData(chunk.data(), n);
      }
      method = "lz+x86";
      break;
    }
    case Content::wav:
    case Content::bmp: {
      FilterKind filter = kind == Content::wav ? FilterKind::audioPredict : FilterKind::delta;
      std::vector<u8> out(kCopyChunk);
      for (size_t at = 0; at < d.size(); at += kCopyChunk) {
        size_t n = std::min(kCopyChunk, d.size() - at);
        addRecord(encoder, filter, at == 0, u32(n), channels);
        if (filter == FilterKind::audioPredict)
          encodeAudio(d.data() + at, u32(n), channels, out.data());
        else
          encodeDelta(d.data() + at, u32(n), channels, out.data());
        encoder.addData(out.data(), n);
      }
      method = kind == Content::wav ? "lz+audio" : "lz+delta";
      break;
    }
    case Content::binary:
      encoder.addData(d.data(), d.size());
      break;
  }
  return method;
}

u32 dosTimeOf(const fs::path& path) {
  std::error_code ec;
  auto when = fs::last_write_time(path, ec);
  // A time that cannot be read, or one before 1980 where DOS dates start, becomes 1 January 1980
  // at midnight.
  if (ec) return makeDosTime(1980, 1, 1, 0, 0, 0);
  // The file clock is moved onto the system clock by the gap between the two clocks' current
  // times.
  auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      when - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
  time_t t = std::chrono::system_clock::to_time_t(sys);
  struct tm local;
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  if (local.tm_year < 80) return makeDosTime(1980, 1, 1, 0, 0, 0);
  return makeDosTime(u32(local.tm_year + 1900), u32(local.tm_mon + 1), u32(local.tm_mday), u32(local.tm_hour),
                     u32(local.tm_min), u32(local.tm_sec));
}

// A fresh salt for every encrypted entry and header set, so that equal
// passwords never give equal keys.
void randomSalt(u8* salt) {
  std::random_device random;
  for (u32 i = 0; i < kSaltSize; i++) salt[i] = u8(random());
}

bool readWholeFile(const fs::path& path, std::vector<u8>& data) {
  FILE* f = fopen(path.string().c_str(), "rb");
  if (!f) return false;
  data.clear();
  // Reads 64 KiB at a time; a read error gives false even though the bytes read so far stay in
  // data.
  u8 buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

}  // namespace

bool packFolder(const std::string& folder, const std::string& archivePath, const PackOptions& options,
                std::vector<PackedEntry>* entries, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    *error = "not a folder: " + folder;
    return false;
  }
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    paths.push_back(it->path());
  if (ec) {
    *error = "cannot read " + folder + ": " + ec.message();
    return false;
  }
  // Sorting makes the order independent of the file system and puts each folder before its
  // contents, since a path sorts before any path it is a prefix of.
  std::sort(paths.begin(), paths.end());

  ArchiveSettings settings;
  settings.stub = options.stub;
  settings.solid = options.solid;
  settings.volumeSize = options.volumeSize;
  // Headers are encrypted only with a non-empty password; every header then gets its own salt
  // derived from the random one.
  if (options.encryptHeaders && !options.password.empty()) {
    settings.headerPassword = options.password;
    settings.encryptVersion = 29;
    randomSalt(settings.headerSalt);
    settings.varySalt = true;
  }
  ArchiveWriter writer(settings);
  if (!options.comment.empty()) writer.setComment(options.comment);

  LzEncoderOptions lzOptions;
  lzOptions.level = options.level;
  LzEncoder encoder(lzOptions);
  bool packedBefore = false;
  for (const fs::path& path : paths) {
    std::string name = fs::relative(path, folder, ec).generic_string();
    // Stored names use backslashes as separators.
    std::replace(name.begin(), name.end(), '/', '\\');
    u32 fileTime = dosTimeOf(path);
    if (fs::is_directory(path, ec)) {
      writer.addDirectory(name, fileTime);
      if (entries) entries->push_back({name, "folder", 0, 0});
      continue;
    }
    std::vector<u8> data;
    if (!readWholeFile(path, data)) {
      *error = "cannot read " + path.string();
      return false;
    }
    EntrySpec entry;
    entry.name = name;
    entry.fileTime = fileTime;
    entry.password = options.password;
    // Every entry gets a fresh salt, even when the password is empty.
    randomSalt(entry.salt);
    const char* method = "stored";
    u64 packedSize = data.size();
    // Empty files never reach the encoder and are stored without changing packedBefore.
    if (!data.empty()) {
      // Files of a solid stream go on from the previous packed one.
      bool solid = options.solid && packedBefore;
      method = packData(encoder, data, solid, options.smart);
      std::vector<u8> packed = encoder.endFile();
      // A solid stream needs every file packed, since the next one goes on
      // from it; otherwise a file that does not shrink is stored.
      if (options.solid || packed.size() < data.size()) {
        // All packed output is written as method 0x33 with the size and CRC of the original data;
        // in a non-solid archive a file that does not shrink is stored and its packed bytes are
        // dropped.
        entry.prepacked = true;
        entry.method = 0x33;
        entry.unpackedSize = data.size();
        entry.unpackedCrc = crc32Of(data);
        if (solid) entry.extraFlags |= FILE_SOLID;
        packedSize = packed.size();
        entry.packedData = std::move(packed);
        packedBefore = true;
      } else {
        method = "stored";
      }
    }
    entry.data = std::move(data);
    if (entries) entries->push_back({name, method, entry.data.size(), packedSize});
    writer.addEntry(entry);
  }
  // writeVolumes returns no names when a volume file cannot be written.
  if (writer.writeVolumes(archivePath).empty()) {
    *error = "cannot write " + archivePath;
    return false;
  }
  return true;
}
