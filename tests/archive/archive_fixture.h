// Helpers of the archive tests: a temporary folder, files from bytes, a
// little byte builder for hand-made headers, and a fixture that opens
// archives from bytes with a recording front end installed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/block_headers.h"
#include "crypt/crc32.h"
#include "platform/exit_status.h"
#include "support/recording_ui.h"

// A folder of its own for one test, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const;
  const std::string& path() const { return root; }

private:
  std::string root;
};

bool writeBytes(const std::string& path, const std::vector<u8>& bytes);
std::vector<u8> readBytes(const std::string& path);

// Little-endian bytes, built in the order of the format's tables.
struct Bytes {
  std::vector<u8> v;
  Bytes& u8_(u32 x) {
    v.push_back(static_cast<u8>(x));
    return *this;
  }
  Bytes& u16_(u32 x) { return u8_(x).u8_(x >> 8); }
  Bytes& u32_(u32 x) { return u16_(x & 0xFFFF).u16_(x >> 16); }
  Bytes& text(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(const std::vector<u8>& b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
};

// The low 16 bits of the standard CRC32 over bytes [from, to).
inline u16 crc16Of(const std::vector<u8>& b, size_t from, size_t to) {
  return static_cast<u16>(~crc32Update(0xFFFFFFFF, b.data() + from, static_cast<u32>(to - from)));
}

// A block header: prefix (CRC, type, flags, size) + body. The size is the
// real one unless given; the CRC covers bytes 2 .. crcEnd (0: the whole
// header) unless crc is given.
std::vector<u8> makeHeader(u8 type, u16 flags, const Bytes& body, int size = -1, int crc = -1, size_t crcEnd = 0);
// The 13-byte main header with these flags.
std::vector<u8> makeMainHeader(u16 flags = 0);
// A stored file header: name as given, the data's CRC, DOS time 0.
std::vector<u8> makeFileHeader(const std::string& name, const std::vector<u8>& data, u16 flags = 0,
                               u32 attributes = 0x20, u8 hostOs = 2);
std::vector<u8> makeEndHeader(u16 flags = 0);
std::vector<u8> marker();
std::vector<u8> concat(std::initializer_list<std::vector<u8>> parts);

class ArchiveTest : public InteractionTest {
protected:
  void SetUp() override;
  // Writes bytes as a file in the test's folder and opens it in reader.
  bool openBytes(ArchiveReader& reader, const std::vector<u8>& bytes, bool enableBroken = false,
                 const std::string& name = "test.kel");
  std::string put(const std::string& name, const std::vector<u8>& bytes);
  TempDir dir;
};
