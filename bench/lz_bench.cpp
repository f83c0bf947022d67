// LZ decoding against zlib's inflate on a mixed corpus, and the compression
// ratio of the writer's best level against zlib level 9.
//
// The corpus is read from the machine: C headers (text), programs from
// /usr/bin (executables) and .gz files from /usr/share/doc (data that is
// already compressed), about 52 MiB in all, each file packed on its own.
// Both decoders write into memory; our pipe skips its CRC so that only the
// decoders are compared.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "extract/data_pipe.h"
#include "unpack/lz_decoder.h"
#include "writer/lz_encoder.h"

namespace {

struct CorpusFile {
  std::vector<u8> data;
  std::vector<u8> ours;
  std::vector<u8> zlib;
};

void listFiles(const std::string& dir, const std::string& suffix, std::vector<std::string>& out, int depth = 0) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string path = dir + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < 6) listFiles(path, suffix, out, depth + 1);
    } else if (S_ISREG(st.st_mode) && st.st_size > 0 &&
               (suffix.empty() || (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0))) {
      out.push_back(path);
    }
  }
}

bool readFile(const std::string& path, std::vector<u8>& data) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  data.clear();
  u8 buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return !data.empty();
}

// Adds files of one kind until budget bytes are taken.
void addKind(const std::string& dir, const std::string& suffix, size_t budget, size_t maxFile,
             std::vector<CorpusFile>& corpus) {
  std::vector<std::string> paths;
  listFiles(dir, suffix, paths);
  size_t taken = 0;
  for (const std::string& p : paths) {
    if (taken >= budget) break;
    CorpusFile f;
    if (!readFile(p, f.data) || f.data.size() > maxFile) continue;
    taken += f.data.size();
    corpus.push_back(std::move(f));
  }
}

struct Corpus {
  std::vector<CorpusFile> files;
  u64 unpacked = 0, oursPacked = 0, zlibPacked = 0;
  double encodeSeconds = 0;
};

const Corpus& corpus() {
  static Corpus* c = nullptr;
  if (c) return *c;
  c = new Corpus;
  // TESSEL_LZ_CORPUS=text, exe or gz keeps one kind, for comparing the
  // decoders kind by kind.
  const char* only = getenv("TESSEL_LZ_CORPUS");
  auto wanted = [&](const char* kind) { return !only || strcmp(only, kind) == 0; };
  if (wanted("text")) addKind("/usr/include", ".h", 20u << 20, 4u << 20, c->files);
  if (wanted("exe")) addKind("/usr/bin", "", 24u << 20, 6u << 20, c->files);
  if (wanted("gz")) addKind("/usr/share/doc", ".gz", 8u << 20, 4u << 20, c->files);
  LzEncoderOptions options;
  options.level = LZ_LEVEL_BEST;
  options.keepTables = false;  // every file stands alone
  // TESSEL_LZ_LEVEL=0/1 packs faster, for profiling the decoder.
  if (const char* level = getenv("TESSEL_LZ_LEVEL")) options.level = LzLevel(atoi(level) % 3);
  LzEncoder encoder(options);
  auto start = std::chrono::steady_clock::now();
  for (CorpusFile& f : c->files) {
    f.ours = encoder.compressFile(f.data.data(), f.data.size(), false);
    c->unpacked += f.data.size();
    c->oursPacked += f.ours.size();
  }
  c->encodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (CorpusFile& f : c->files) {
    uLongf size = compressBound(uLong(f.data.size()));
    f.zlib.resize(size);
    compress2(f.zlib.data(), &size, f.data.data(), uLong(f.data.size()), 9);
    f.zlib.resize(size);
    c->zlibPacked += size;
  }
  fprintf(stderr,
          "corpus: %zu files, %.1f MiB; ours (level %d): %.2f%% of the size (%.1f s to pack), zlib -9: %.2f%%\n",
          c->files.size(), c->unpacked / 1048576.0, int(options.level), 100.0 * c->oursPacked / c->unpacked, c->encodeSeconds,
          100.0 * c->zlibPacked / c->unpacked);
  return *c;
}

// Decodes one corpus file of ours into out (sized by the caller).
void decodeOurs(DataPipe& pipe, LzDecoder& decoder, const CorpusFile& f, std::vector<u8>& out) {
  pipe.reset();
  pipe.skipCrc = true;
  pipe.setMemoryInput(f.ours.data(), f.ours.size());
  pipe.setMemoryOutput(out.data(), u32(out.size()));
  decoder.destSize = i64(f.data.size());
  decoder.decompress(29, false);
}

void BM_LzDecode(benchmark::State& state) {
  const Corpus& c = corpus();
  DataPipe pipe;
  LzDecoder decoder(&pipe);
  decoder.setupWindow();
  std::vector<u8> out;
  auto decodeAll = [&](bool check) {
    for (const CorpusFile& f : c.files) {
      out.resize(f.data.size());
      decodeOurs(pipe, decoder, f, out);
      if (check && (pipe.unpackedWritten != f.data.size() || out != f.data)) return false;
    }
    return true;
  };
  if (!decodeAll(true)) state.SkipWithError("LZ output differs");
  for (auto _ : state) decodeAll(false);
  state.SetBytesProcessed(i64(state.iterations()) * i64(c.unpacked));
  state.counters["ratio_pct"] = 100.0 * c.oursPacked / c.unpacked;
}

void BM_ZlibInflate(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<u8> out;
  auto inflateAll = [&](bool check) {
    for (const CorpusFile& f : c.files) {
      out.resize(f.data.size());
      uLongf size = uLongf(out.size());
      int rc = uncompress(out.data(), &size, f.zlib.data(), uLong(f.zlib.size()));
      if (check && (rc != Z_OK || out != f.data)) return false;
    }
    return true;
  };
  if (!inflateAll(true)) state.SkipWithError("zlib output differs");
  for (auto _ : state) inflateAll(false);
  state.SetBytesProcessed(i64(state.iterations()) * i64(c.unpacked));
  state.counters["ratio_pct"] = 100.0 * c.zlibPacked / c.unpacked;
}

BENCHMARK(BM_LzDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Both decoders file by file in turn, each file's time charged to its
// decoder: on a shared machine both see the same load, so the ratio holds
// even when the absolute figures wander.
void BM_LzVsInflate(benchmark::State& state) {
  const Corpus& c = corpus();
  DataPipe pipe;
  LzDecoder decoder(&pipe);
  decoder.setupWindow();
  std::vector<u8> out;
  double ours = 0, zlib = 0;
  for (auto _ : state) {
    for (const CorpusFile& f : c.files) {
      out.resize(f.data.size());
      auto t0 = std::chrono::steady_clock::now();
      decodeOurs(pipe, decoder, f, out);
      auto t1 = std::chrono::steady_clock::now();
      uLongf size = uLongf(out.size());
      uncompress(out.data(), &size, f.zlib.data(), uLong(f.zlib.size()));
      auto t2 = std::chrono::steady_clock::now();
      ours += std::chrono::duration<double>(t1 - t0).count();
      zlib += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  double bytes = double(c.unpacked) * double(state.iterations());
  state.counters["ours_MBps"] = bytes / ours / 1e6;
  state.counters["zlib_MBps"] = bytes / zlib / 1e6;
  state.counters["speed_vs_zlib"] = zlib / ours;
}
BENCHMARK(BM_LzVsInflate)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
