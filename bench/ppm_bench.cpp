// PPM decoding speed against bzip2 decompression of the same text.
//
// The text is a few MiB of the system's licence and documentation files.
// PpmDecode decodes it from an order-6 block with 16 MiB of model memory;
// Bzip2Decompress unpacks the same text packed by libbz2 at level 9.
// PpmVsBzip2 times both in every iteration and reports the speed ratio
// (ppm/bz2, above 1 means the PPM decoder is faster) with both rates. It
// counts processor time, not wall time, so that a busy machine distorts the
// ratio less.
//
// PpmOrder8VsXz9 compares sizes instead: the writer's order-8 PPM path
// against xz -9e, on that text and on a sample of manual pages.

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extract/data_pipe.h"
#include "unpack/bit_reader.h"
#include "unpack/lz_decoder.h"
#include "unpack/ppm_model.h"
#include "writer/lz_encoder.h"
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

// A second text, not made of whole repeated licences: the uncompressed
// manual pages of sections 1, 5 and 8 (every fifth page in name order, so
// that the sample spans the sections), up to the same size. The gcloud pages
// are left out: they are thousands of generated near-copies of one another
// and would make this a second corpus of repeats.
std::vector<u8> loadManPages() {
  namespace fs = std::filesystem;
  std::vector<fs::path> pages;
  std::error_code ec;
  for (const char* dir : {"/usr/share/man/man1", "/usr/share/man/man5", "/usr/share/man/man8"}) {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      if (name.size() > 3 && name.substr(name.size() - 3) == ".gz" && name.compare(0, 6, "gcloud") != 0)
        pages.push_back(it->path());
    }
  }
  std::sort(pages.begin(), pages.end());
  std::vector<u8> text;
  for (size_t i = 0; i < pages.size() && text.size() < kCorpusSize; i += 5) {
    gzFile f = gzopen(pages[i].c_str(), "rb");
    if (!f) continue;
    std::string page;
    char buffer[65536];
    int n;
    while ((n = gzread(f, buffer, sizeof(buffer))) > 0) page.append(buffer, size_t(n));
    gzclose(f);
    if (plainText(page)) text.insert(text.end(), page.begin(), page.end());
  }
  if (text.size() > kCorpusSize) text.resize(kCorpusSize);
  return text;
}

const std::vector<u8>& manPages() {
  static const std::vector<u8> text = loadManPages();
  return text;
}

// The text as the archive writer packs it: one file, one PPM block, with the
// block's match and run commands unless plain is set.
std::vector<u8> packPpm(const std::vector<u8>& text, u32 order, u32 memoryMb, bool plain) {
  LzEncoderOptions options;
  options.ppmMatches = !plain;
  LzEncoder encoder(options);
  encoder.beginFile(false);
  if (!encoder.addPpmData(text.data(), text.size(), order, memoryMb)) return {};
  return encoder.endFile();
}

// Decodes a packed file with the module's LZ decoder.
std::vector<u8> unpackLz(const std::vector<u8>& packed, size_t size) {
  DataPipe pipe;
  LzDecoder decoder(&pipe);
  decoder.setupWindow();
  std::vector<u8> out(size + 1024);
  pipe.reset();
  pipe.skipCrc = true;
  pipe.setMemoryInput(packed.data(), packed.size());
  pipe.setMemoryOutput(out.data(), u32(out.size()));
  decoder.destSize = i64(size);
  decoder.decompress(29, false);
  out.resize(size_t(pipe.unpackedWritten));
  return out;
}

// Compression ratio: PPM at order 8 (64 MiB model) as the writer codes it,
// with copy commands for long repeats, against xz at its strongest preset.
// Argument 0 is the licence and documentation text above, 1 the manual
// pages. Sizes are reported as counters (ppm8_literals_packed: the same
// model without the copy commands); the time is that of the writer's PPM
// path. The packed stream is decoded once and must give the text back.
void PpmOrder8VsXz9(benchmark::State& state) {
  const std::vector<u8>& text = state.range(0) == 0 ? corpus().text : manPages();
  if (text.empty()) {
    state.SkipWithError("no text found");
    return;
  }
  state.SetLabel(state.range(0) == 0 ? "licences+docs" : "man pages");
  std::vector<u8> ppm;
  for (auto _ : state) ppm = packPpm(text, 8, 64, false);
  if (unpackLz(ppm, text.size()) != text) state.SkipWithError("the PPM stream does not decode to the text");
  std::vector<u8> literals = packPpm(text, 8, 64, true);
  std::vector<u8> xz(lzma_stream_buffer_bound(text.size()));
  size_t xzSize = 0;
  lzma_easy_buffer_encode(9 | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC32, nullptr, text.data(), text.size(), xz.data(),
                          &xzSize, xz.size());
  state.counters["text"] = double(text.size());
  state.counters["ppm8_packed"] = double(ppm.size());
  state.counters["ppm8_literals_packed"] = double(literals.size());
  state.counters["xz9_packed"] = double(xzSize);
  state.counters["ppm8_vs_xz9"] = double(ppm.size()) / double(xzSize);
}
BENCHMARK(PpmOrder8VsXz9)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
