// PPM decoding speed against bzip2 decompression of the same text.
//
// The text is a few MiB of the system's licence and documentation files.
// PpmDecode decodes it from an order-6 block with 16 MiB of model memory;
// Bzip2Decompress unpacks the same text packed by libbz2 at level 9.
// PpmVsBzip2 times both in every iteration and reports the speed ratio
// (ppm/bz2, above 1 means the PPM decoder is faster) with both rates. It
// counts processor time, not wall time, so that a busy machine distorts the
// ratio less.

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma.h>
#include <string.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "unpack/bit_reader.h"
#include "unpack/ppm_model.h"
#include "writer/ppm_encoder.h"

namespace {

constexpr size_t kCorpusSize = 4u << 20;
constexpr u32 kOrder = 6;
constexpr u32 kModelMb = 16;

bool plainText(const std::string& bytes) {
  return !bytes.empty() && bytes.find('\0') == std::string::npos;
}

std::vector<u8> loadCorpus() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const char* root : {"/usr/share/common-licenses", "/usr/share/doc"}) {
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string name = it->path().filename().string();
      bool wanted = std::string(root) == "/usr/share/common-licenses" || name == "copyright" ||
                    name.find("README") == 0 || (name.size() > 4 && name.substr(name.size() - 4) == ".txt");
      if (wanted) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<u8> corpus;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!plainText(bytes)) continue;
    corpus.insert(corpus.end(), bytes.begin(), bytes.end());
    if (corpus.size() >= kCorpusSize) break;
  }
  if (corpus.size() > kCorpusSize) corpus.resize(kCorpusSize);
  return corpus;
}

struct Corpus {
  std::vector<u8> text;
  std::vector<u8> ppm;
  std::vector<char> bz2;
};

const Corpus& corpus() {
  static Corpus c = [] {
    Corpus k;
    k.text = loadCorpus();
    PpmEncoder enc;
    enc.startBlock(k.ppm, kOrder, kModelMb);
    for (u8 b : k.text) enc.encodeSymbol(b);
    enc.flush();
    unsigned int size = unsigned(k.text.size() + k.text.size() / 100 + 600);
    k.bz2.resize(size);
    BZ2_bzBuffToBuffCompress(k.bz2.data(), &size, reinterpret_cast<char*>(const_cast<u8*>(k.text.data())),
                             unsigned(k.text.size()), 9, 0, 0);
    k.bz2.resize(size);
    return k;
  }();
  return c;
}

// Decodes the whole block, refilling the reader from memory the way the LZ
// decoder's refills would.
size_t decodePpm(const std::vector<u8>& stream, std::vector<u8>& out, PpmModel& model, BitReader& reader) {
  size_t next = 0;
  auto topUp = [&]() {
    if (reader.position > BIT_BUFFER_SIZE / 2) {
      i32 unread = reader.readTop - reader.position;
      memmove(reader.buffer, reader.buffer + reader.position, size_t(unread));
      reader.position = 0;
      reader.readTop = unread;
    }
    size_t n = std::min(size_t(BIT_BUFFER_SIZE - reader.readTop), stream.size() - next);
    memcpy(reader.buffer + reader.readTop, stream.data() + next, n);
    next += n;
    reader.readTop += i32(n);
  };
  reader.resetPosition();
  topUp();
  int escape = 2;
  if (!model.startPpmBlock(reader, escape)) return 0;
  size_t count = out.size();
  for (size_t i = 0; i < count; i++) {
    // Refill checks as rarely as the LZ decoder does: once per symbol.
    if (reader.position > BIT_BUFFER_SIZE / 2) topUp();
    int c = model.decodePpmByte();
    if (c < 0) return i;
    out[i] = u8(c);
  }
  return count;
}

size_t decodeBz2(const std::vector<char>& packed, std::vector<u8>& out) {
  unsigned int size = unsigned(out.size());
  BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size, const_cast<char*>(packed.data()),
                             unsigned(packed.size()), 0, 0);
  return size;
}

void PpmDecode(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<u8> out(c.text.size());
  PpmModel model;
  BitReader reader;
  for (auto _ : state) benchmark::DoNotOptimize(decodePpm(c.ppm, out, model, reader));
  if (out != c.text) state.SkipWithError("PPM output differs from the text");
  state.SetBytesProcessed(i64(state.iterations()) * i64(c.text.size()));
  state.counters["packed"] = double(c.ppm.size());
}
BENCHMARK(PpmDecode)->Unit(benchmark::kMillisecond);

void Bzip2Decompress(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<u8> out(c.text.size());
  for (auto _ : state) benchmark::DoNotOptimize(decodeBz2(c.bz2, out));
  if (out != c.text) state.SkipWithError("bzip2 output differs from the text");
  state.SetBytesProcessed(i64(state.iterations()) * i64(c.text.size()));
  state.counters["packed"] = double(c.bz2.size());
}
BENCHMARK(Bzip2Decompress)->Unit(benchmark::kMillisecond);

void PpmVsBzip2(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<u8> out(c.text.size());
  PpmModel model;
  BitReader reader;
  double ppmSeconds = 0, bz2Seconds = 0;
  for (auto _ : state) {
    std::clock_t t0 = std::clock();
    benchmark::DoNotOptimize(decodePpm(c.ppm, out, model, reader));
    std::clock_t t1 = std::clock();
    benchmark::DoNotOptimize(decodeBz2(c.bz2, out));
    std::clock_t t2 = std::clock();
    ppmSeconds += double(t1 - t0) / CLOCKS_PER_SEC;
    bz2Seconds += double(t2 - t1) / CLOCKS_PER_SEC;
  }
  double bytes = double(c.text.size()) * double(state.iterations());
  state.counters["ppm_MBps"] = bytes / ppmSeconds / 1e6;
  state.counters["bz2_MBps"] = bytes / bz2Seconds / 1e6;
  state.counters["ratio"] = bz2Seconds / ppmSeconds;
  state.counters["ppm_packed"] = double(c.ppm.size());
  state.counters["bz2_packed"] = double(c.bz2.size());
}
BENCHMARK(PpmVsBzip2)->Unit(benchmark::kMillisecond)->Iterations(3);

// Compression ratio on the same text: PPM at order 8 (64 MiB model) against
// xz at its strongest preset. Sizes are reported as counters; the time is
// that of the PPM encoder.
void PpmOrder8VsXz9(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<u8> ppm;
  for (auto _ : state) {
    PpmEncoder enc;
    ppm.clear();
    enc.startBlock(ppm, 8, 64);
    for (u8 b : c.text) enc.encodeSymbol(b);
    enc.flush();
  }
  std::vector<u8> xz(lzma_stream_buffer_bound(c.text.size()));
  size_t xzSize = 0;
  lzma_easy_buffer_encode(9 | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC32, nullptr, c.text.data(), c.text.size(),
                          xz.data(), &xzSize, xz.size());
  state.counters["text"] = double(c.text.size());
  state.counters["ppm8_packed"] = double(ppm.size());
  state.counters["xz9_packed"] = double(xzSize);
  state.counters["ppm8_vs_xz9"] = double(ppm.size()) / double(xzSize);
}
BENCHMARK(PpmOrder8VsXz9)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
