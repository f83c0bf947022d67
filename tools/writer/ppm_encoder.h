// The PPM compressor of the archive writer.
//
// Codes bytes with the very PpmModel the module decodes with: each step of
// the model picks its state from the byte to code instead of from a coded
// count, and the interval the step leaves behind goes to a range encoder
// that mirrors the module's carry-less range decoder. Sharing the model code
// keeps the two sides from drifting apart, restarts on exhausted memory
// included.
//
// The encoder also writes the PPM block header and the escape commands the
// LZ decoder understands inside PPM blocks (new tables, end of data, filter
// records, matches); the bytes of those commands are ordinary model symbols.
//
// Part of the writer library only: it allocates freely and is never linked
// into the module.
#pragma once

#include <vector>

#include "platform/types.h"
#include "unpack/ppm_model.h"

// Commands that follow the escape byte inside a PPM block.
enum PpmCommand : u8 {
  PPM_CMD_NEW_TABLES = 0,
  PPM_CMD_LITERAL_ESCAPE = 1,
  PPM_CMD_END_OF_DATA = 2,
  PPM_CMD_FILTER_RECORD = 3,
  PPM_CMD_MATCH = 4,
  PPM_CMD_RUN = 5,
};

// Escape byte in force after a full reset of the LZ decoder.
constexpr int PPM_DEFAULT_ESCAPE = 2;

class PpmEncoder {
public:
  PpmEncoder() = default;
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // The header byte's order code for order, or -1 when the order cannot be
  // sent (orders 2-16, then 19, 22, ... 64).
  static int orderCode(u32 order);

  // Appends to out the header of a block that starts a new model (memory in
  // MiB, 1..256) and starts the range coder; the coded bytes of the block
  // follow in out. escape >= 0 also sends a new escape byte. False for an
  // order or size that cannot be sent.
  bool startBlock(std::vector<u8>& out, u32 order, u32 memoryMb, int escape = -1);
  // The same for a block that goes on with the current model (after an LZ
  // block); false when there is no model yet.
  bool continueBlock(std::vector<u8>& out, int escape = -1);

  // One symbol of the model, as it stands (no escaping). False if the model
  // cannot code it; the block is then unusable.
  bool encodeSymbol(u8 symbol);
  // A data byte; the escape byte itself goes out as escape + 1.
  bool encodeLiteral(u8 byte);
  // Ends the file's data (escape + 2) and flushes the coder.
  bool encodeEndOfData();
  // Switches back to LZ tables (escape + 0) and flushes the coder; the table
  // block follows in out, byte-aligned.
  bool encodeNewTables();
  // A filter record: the first byte (its low 3 bits are replaced by the size
  // code) and size bytes of data (size up to 65535).
  bool encodeFilterRecord(u8 first, const u8* data, u32 size);
  // A match of 32..287 bytes at distance 2..0x1000001.
  bool encodeMatch(u32 length, u32 distance);
  // A run: the last byte repeated, 4..259 bytes.
  bool encodeRun(u32 length);
  // Writes the last four bytes the decoder needs. The block is then closed.
  void flush();

  int escape() const { return escapeByte; }
  bool open() const { return out != nullptr; }

  PpmModel model;

private:
  bool encodeInterval();
  void normalize();
  void beginCoder(std::vector<u8>& target);

  std::vector<u8>* out = nullptr;
  int escapeByte = PPM_DEFAULT_ESCAPE;
  u32 low = 0;
  u32 range = 0;
};
