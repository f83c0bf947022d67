// End-to-end runs of the built kel tool on writer-made archives (native
// only: the tool is started through the shell).
#ifndef _WIN32

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "extract_fixture.h"

namespace fs = std::filesystem;

namespace {

// code stays -1 when the shell did not exit normally, for example after a signal.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads a whole file into a string; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Wraps the text in single quotes and turns each quote into '\'', so p'w becomes 'p'\''w'.
std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class KelToolTest : public ::testing::Test {
protected:
  // Finds the tool in the tools folder one level above this test binary's folder, and skips the
  // test when the link cannot be read or the tool is missing.
  void SetUp() override {
    // The tool sits beside the tests in the build tree.
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    kel = (self.parent_path().parent_path() / "tools" / "kel").string();
    if (ec || !fs::exists(kel)) GTEST_SKIP() << "kel not built";
  }

  // Runs kel in folder cwd with standard input from /dev/null.
  RunResult run(const std::string& args, const std::string& cwd = "") {
    std::string outFile = dir.file("stdout.txt"), errFile = dir.file("stderr.txt");
    // args are passed as they are, so callers quote paths themselves. Output goes to files in the
    // scratch folder, which are removed after reading so the next run starts empty.
    std::string cmd = (cwd.empty() ? "" : "cd " + shellQuoted(cwd) + " && ") + shellQuoted(kel) + " " + args + " <" +
                      "/dev/null >" + shellQuoted(outFile) + " 2>" + shellQuoted(errFile);
    int status = system(cmd.c_str());
    RunResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
  }

  // Builds an archive with a comment, a folder, a dated file and a file with only a UTF-8 name.
  // With damaged set, the lowest bit of the fourth byte of the readme's stored data is flipped.
  std::string sample(const std::string& name, bool damaged = false) {
    ArchiveWriter writer;
    writer.setComment("Title=Sample");
    writer.addDirectory("docs");
    EntrySpec e;
    e.name = "docs\\readme.txt";
    e.data = bytesOf("read me, please");
    e.fileTime = makeDosTime(2022, 3, 4, 5, 6, 8);
    writer.addEntry(e);
    EntrySpec u;
    u.wideName = u"\u00fcber.txt";
    u.wideForm = WIDE_NAME_UTF8;
    u.data = bytesOf("umlaut");
    writer.addEntry(u);
    std::vector<std::string> names = writer.writeVolumes(dir.file(name));
    if (damaged) {
      std::vector<u8> bytes = readFileBytes(names[0]);
      auto pos = std::search(bytes.begin(), bytes.end(), e.data.begin(), e.data.end());
      pos[3] ^= 1;
      writeFileBytes(names[0], bytes);
    }
    return names[0];
  }

  ScratchDir dir;
  std::string kel;
};

}  // namespace

TEST_F(KelToolTest, CreateThenTestAndExtractTheSampleFolder) {
  const std::string source = TESSEL_SOURCE_DIR "/samples/demo";
  struct Variant {
    const char* options;
  } variants[] = {{""}, {"--solid --password 'p w' --encrypt-headers"}, {"--plain --fast --volume-size 40000"}};
  int n = 0;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.options);
    std::string archive = dir.file("created" + std::to_string(n) + ".kel");
    std::string dest = dir.file("out" + std::to_string(n++));
    // The password goes to test and extract only for the variant that was created with one.
    std::string password = strstr(v.options, "--password") ? " --password 'p w'" : "";
    RunResult c = run("create " + shellQuoted(archive) + " " + shellQuoted(source) + " " + v.options);
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_NE(c.out.find("7 entries"), std::string::npos) << c.out;
    RunResult t = run("test " + shellQuoted(archive) + password);
    EXPECT_EQ(t.code, 0) << t.err;
    if (!password.empty()) {
      // Nobody to ask for the password: a user break, not a success.
      RunResult cancelled = run("test " + shellQuoted(archive));
      // Without a password and with no terminal to ask, the test run ends with code 255.
      EXPECT_EQ(cancelled.code, 255) << cancelled.err;
    }
    RunResult x = run("extract " + shellQuoted(archive) + " -C " + shellQuoted(dest) + password);
    ASSERT_EQ(x.code, 0) << x.err;
    for (const char* f : {"docs/about.txt", "bin/hello", "media/chord.wav", "media/picture.bmp"})
      EXPECT_EQ(readFileBytes(dest + "/" + f), readFileBytes(source + "/" + f)) << f;
  }
}

TEST_F(KelToolTest, ListShowsEntriesTotalsAndComment) {
  RunResult r = run("list " + shellQuoted(sample("a.kel")));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("docs\\readme.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2022-03-04 05:06:08"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(u8"\u00fcber.txt"), std::string::npos) << r.out;
  // Attributes, then after CRC, method and version the flags column.
  EXPECT_NE(r.out.find(" D.... "), std::string::npos) << r.out;
  // The folder's line, with the method, version and flags columns before its name.
  EXPECT_NE(r.out.find(" m30 v29 D..... docs\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" .....U " u8"\u00fcber.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 entries"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Title=Sample"), std::string::npos) << r.out;
}

TEST_F(KelToolTest, TestChecksWithoutWriting) {
  fs::create_directories(dir.file("cwd"));
  // Runs from an empty folder so that anything test writes would show up there.
  RunResult good = run("test " + shellQuoted(sample("good.kel")), dir.file("cwd"));
  EXPECT_EQ(good.code, 0) << good.err;
  RunResult bad = run("test " + shellQuoted(sample("bad.kel", true)), dir.file("cwd"));
  // A CRC failure ends with code 3, and the folder stays empty.
  EXPECT_EQ(bad.code, 3);
  EXPECT_NE(bad.err.find("CRC failed in docs\\readme.txt"), std::string::npos) << bad.err;
  EXPECT_TRUE(treeOf(dir.file("cwd")).empty());
}

TEST_F(KelToolTest, ExtractIntoFolderAndReplaceChoices) {
  std::string archive = sample("x.kel");
  std::string dest = dir.file("dest");
  RunResult r = run("extract " + shellQuoted(archive) + " -C " + shellQuoted(dest));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(treeOf(dest), (std::vector<std::string>{"docs/", "docs/readme.txt", u8"\u00fcber.txt"}));

  writeFileBytes(dest + "/docs/readme.txt", bytesOf("mine"));
  // --no keeps the changed file; --yes replaces it with the archive's content.
  run("extract " + shellQuoted(archive) + " -C " + shellQuoted(dest) + " --no");
  EXPECT_EQ(readFileBytes(dest + "/docs/readme.txt"), bytesOf("mine"));
  run("extract " + shellQuoted(archive) + " -C " + shellQuoted(dest) + " --yes");
  EXPECT_EQ(readFileBytes(dest + "/docs/readme.txt"), bytesOf("read me, please"));
}

TEST_F(KelToolTest, EncryptedAndMultiVolumeArchives) {
  ArchiveSettings settings;
  // 50000 bytes in volumes of 20000 need at least three volumes.
  settings.volumeSize = 20000;
  ArchiveWriter writer(settings);
  EntrySpec e;
  e.name = "vault.bin";
  e.data.assign(50000, 0x5A);
  e.password = "pw";
  e.unpVersion = 36;
  writer.addEntry(e);
  std::vector<std::string> names = writer.writeVolumes(dir.file("vault.part1.kel"));
  ASSERT_GE(names.size(), 3u);

  // No terminal, no password: cancelled.
  RunResult none = run("extract " + shellQuoted(names[0]) + " -C " + shellQuoted(dir.file("d1")));
  // With no password given, the prompt is cancelled and the run ends with code 1; no file is left.
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("Wrong password for vault.bin"), std::string::npos) << none.err;
  EXPECT_FALSE(fileExists(dir.file("d1/vault.bin")));

  RunResult ok = run("extract " + shellQuoted(names[0]) + " -C " + shellQuoted(dir.file("d2")) + " --password pw");
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(readFileBytes(dir.file("d2/vault.bin")), e.data);
}

TEST_F(KelToolTest, UsageAndOpenErrors) {
  RunResult help = run("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
  // An unknown command gives 2, a missing archive gives 6, and junk gives 1 with the same message
  // for list, test and extract.
  EXPECT_EQ(run("frobnicate x.kel").code, 2);
  RunResult missing = run("list " + shellQuoted(dir.file("nope.kel")));
  EXPECT_EQ(missing.code, 6);
  EXPECT_NE(missing.err.find("Cannot open"), std::string::npos) << missing.err;
  std::string junk = dir.file("junk.kel");
  writeFileBytes(junk, bytesOf("no archive in here"));
  for (const char* command : {"list ", "test ", "extract "}) {
    RunResult r = run(command + shellQuoted(junk) + " -C " + shellQuoted(dir.file("j")));
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_NE(r.err.find("unknown format or damaged"), std::string::npos) << command << r.err;
  }
}

#endif
