/*
 * Supplies the archive tests with a temporary folder for each test, whole-file byte I/O, builders
 * for hand-made block headers and a fixture that opens archives from bytes. Headers are built in a
 * Bytes body, and makeHeader then patches in their size and CRC. concat joins the marker and
 * headers into one archive image. ArchiveTest::openBytes writes that image with put, then runs
 * ArchiveReader's open followed by openArchive.
 */
#include "archive_fixture.h"

#include <stdio.h>

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;

// The name joins the test run's random seed, the low 24 bits of this object's address and a
// counter shared across the process; the loop tries the next counter value until create_directory
// makes a new folder.
TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const auto base = fs::temp_directory_path();
  for (;;) {
    const std::string name = "tessel_archive_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                             "_" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF) + "_" +
                             std::to_string(counter++);
    std::error_code ec;
    if (fs::create_directory(base / name, ec)) {
      root = (base / name).string();
      return;
    }
  }
}

// Errors are ignored so that a folder that cannot be removed does not throw from the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(root, ec);
}

std::string TempDir::file(const std::string& name) const { return (fs::path(root) / name).string(); }

bool writeBytes(const std::string& path, const std::vector<u8>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector skips fwrite, since its data pointer may be null.
  const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// A missing file and an empty file both give an empty vector.
std::vector<u8> readBytes(const std::string& path) {
  std::vector<u8> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  u8 buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  fclose(f);
  return out;
}

// The 7-byte prefix holds a CRC placeholder at 0-1, type at 2, flags at 3-4 and size at 5-6, then
// the body: the main header's 6-byte body gives a real size of 13. The size is kept to 16 bits.
std::vector<u8> makeHeader(u8 type, u16 flags, const Bytes& body, int size, int crc, size_t crcEnd) {
  Bytes h;
  h.u16_(0).u8_(type).u16_(flags).u16_(0).raw(body.v);
  const u32 realSize = size >= 0 ? static_cast<u32>(size) : static_cast<u32>(h.v.size());
  h.v[5] = static_cast<u8>(realSize);
  h.v[6] = static_cast<u8>(realSize >> 8);
  // The CRC is computed after the size is patched in, so it covers the size bytes; it starts at
  // byte 2 to skip its own field.
  const u16 sum = crc >= 0 ? static_cast<u16>(crc) : crc16Of(h.v, 2, crcEnd ? crcEnd : h.v.size());
  h.v[0] = static_cast<u8>(sum);
  h.v[1] = static_cast<u8>(sum >> 8);
  return h.v;
}

std::vector<u8> makeMainHeader(u16 flags) { return makeHeader(MAIN_BLOCK, flags, Bytes().u16_(0).u32_(0)); }

std::vector<u8> makeFileHeader(const std::string& name, const std::vector<u8>& data, u16 flags, u32 attributes,
                               u8 hostOs) {
  Bytes body;
  // Stored data: packed and unpacked sizes are both the data's length.
  body.u32_(static_cast<u32>(data.size()))          // packSize
      .u32_(static_cast<u32>(data.size()))          // unpSize
      .u8_(hostOs)                                  // hostOs
      .u32_(~crc32Update(0xFFFFFFFF, data.data(), static_cast<u32>(data.size())))  // fileCrc
      .u32_(0)                                      // fileTime
      .u8_(29)                                      // unpVersion
      .u8_(0x30)                                    // method
      .u16_(static_cast<u32>(name.size()))          // nameSize
      .u32_(attributes)                             // attributes
      .text(name);
  return makeHeader(FILE_BLOCK, flags, body);
}

std::vector<u8> makeEndHeader(u16 flags) { return makeHeader(END_BLOCK, flags, Bytes()); }

std::vector<u8> marker() { return {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00}; }

std::vector<u8> concat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void ArchiveTest::SetUp() {
  InteractionTest::SetUp();
  // The exit status is reset after the base setup so each test starts from the same status.
  resetStatus();
}

std::string ArchiveTest::put(const std::string& name, const std::vector<u8>& bytes) {
  const std::string path = dir.file(name);
  EXPECT_TRUE(writeBytes(path, bytes)) << path;
  return path;
}

bool ArchiveTest::openBytes(ArchiveReader& reader, const std::vector<u8>& bytes, bool enableBroken,
                            const std::string& name) {
  const std::string path = put(name, bytes);
  // Only a failed file open fails the test here; openArchive's result is handed back for the test
  // to check.
  if (!reader.open(path.c_str())) {
    ADD_FAILURE() << "cannot open " << path;
    return false;
  }
  return reader.openArchive(enableBroken);
}
