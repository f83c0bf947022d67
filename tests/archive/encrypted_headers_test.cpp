// Archives whose headers are encrypted: the password asked once, the
// wrong-password stop, the cancelled prompt, and damaged encrypted data.
#include <string>
#include <vector>

#include "archive/archive_comment.h"
#include "archive/archive_reader.h"
#include "archive_fixture.h"
#include "crypt/keys.h"
#include "entry_reader.h"
#include "writer/aes_encrypt.h"
#include "writer/archive_writer.h"

namespace {

class EncryptedHeadersTest : public ArchiveTest {
protected:
  std::vector<u8> build(u8 encryptVersion, bool varySalt = false) {
    ArchiveSettings s;
    s.headerPassword = "header pw";
    s.encryptVersion = encryptVersion;
    s.varySalt = varySalt;
    ArchiveWriter w(s);
    w.setComment("Title=Hidden\n");
    w.addFile("one.txt", std::vector<u8>{'1'});
    w.addFile("two.txt", std::vector<u8>{'2', '2'});
    return w.finish().at(0);
  }
};

TEST_F(EncryptedHeadersTest, PasswordIsAskedOnceAndHeadersDecrypt) {
  for (u8 version : {0, 36}) {
    ui.clearRecord();
    ui.passwords.push_back("header pw");
    const std::vector<u8> bytes = build(version, version == 36);
    ArchiveReader r;
    ASSERT_TRUE(openBytes(r, bytes)) << int(version);
    EXPECT_TRUE(r.encryptedHeaders);
    // The comment scan already needed the password.
    ASSERT_EQ(ui.promptCount(RecordingUi::PROMPT_PASSWORD), 1);
    EXPECT_EQ(ui.prompts[0].passwordKind, 2);
    EXPECT_EQ(ui.prompts[0].text, std::string(r.name));
    EXPECT_TRUE(r.hasComment);
    EXPECT_STREQ(r.options->password, "header pw");

    GrowBuffer<u8> comment;
    EXPECT_TRUE(readComment(r, comment));
    EXPECT_EQ(std::string(comment.data(), comment.data() + comment.used()), "Title=Hidden\n");
    std::vector<ReadEntry> entries = readAllEntries(r);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "one.txt");
    EXPECT_EQ(entries[2].name, "two.txt");
    // The end block was read too, through its own encrypted header.
    EXPECT_EQ(r.currentType, END_BLOCK);
    EXPECT_EQ(ui.promptCount(RecordingUi::PROMPT_PASSWORD), 1);
    EXPECT_TRUE(ui.errorLines().empty()) << ui.transcript();
    resetInteractionStateForTests();
  }
}

TEST_F(EncryptedHeadersTest, EncryptedCommentNeedsTheHeaderPassword) {
  ArchiveSettings s;
  s.headerPassword = "pw";
  ArchiveWriter w(s);
  EntrySpec comment;
  comment.blockType = SUB_BLOCK;
  comment.name = "CMT";
  comment.attributes = 0;
  comment.data = {'s', 'e', 'c', 'r', 'e', 't'};
  comment.password = "pw";
  w.addEntry(comment);
  w.addFile("f", std::vector<u8>{'f'});
  ui.passwords.push_back("pw");
  ArchiveReader r;
  ASSERT_TRUE(openBytes(r, w.finish().at(0)));
  GrowBuffer<u8> text;
  EXPECT_TRUE(readComment(r, text));
  EXPECT_EQ(std::string(text.data(), text.data() + text.used()), "secret");
}

TEST_F(EncryptedHeadersTest, WrongPasswordStopsAtTheFirstHeader) {
  ui.passwords.push_back("not it");
  ArchiveReader r;
  // The archive opens (its main header is plain); the scan behind it meets
  // the first encrypted header, which fails and closes the archive.
  EXPECT_TRUE(openBytes(r, build(0)));
  EXPECT_FALSE(r.isOpen());
  EXPECT_TRUE(r.brokenHeader);
  const std::string expected = "CRC failed in the encrypted file " + dir.file("test.kel") + " (wrong password ?)";
  EXPECT_EQ(ui.errorLines(), std::vector<std::string>{expected});
  EXPECT_EQ(exitStatus.code, 3);
  EXPECT_EQ(r.readBlockHeader(), 0u);
  EXPECT_EQ(ui.errorLines().size(), 1u);
}

TEST_F(EncryptedHeadersTest, CancelledPasswordEndsTheProcess) {
  const std::vector<u8> bytes = build(0);
  const std::string path = put("cancel.kel", bytes);
  EXPECT_EXIT(
      {
        ArchiveReader r;
        r.open(path.c_str());
        r.openArchive(false);
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(EncryptedHeadersTest, CutShortSaltAndHeader) {
  const std::vector<u8> bytes = build(0);
  // After the main header: 4 bytes of the salt; then the salt and 5 bytes
  // of the first encrypted block.
  for (size_t keep : {20u + 4u, 20u + 8u + 5u}) {
    ui.clearRecord();
    resetStatus();
    ui.passwords.push_back("header pw");
    ArchiveReader r;
    ASSERT_TRUE(openBytes(r, std::vector<u8>(bytes.begin(), bytes.begin() + keep))) << keep;
    r.seek(20, SEEK_FROM_BEGIN);
    EXPECT_EQ(r.readBlockHeader(), 0u) << keep;
    resetInteractionStateForTests();
  }
}

// An end block stored in zeros: accepted without a CRC when the seven bytes
// before the position after it are zero.
TEST_F(EncryptedHeadersTest, ZeroTailEndBlock) {
  ArchiveSettings s;
  s.headerPassword = "zero";
  s.endBlock = false;
  ArchiveWriter w(s);
  w.addFile("a", std::vector<u8>{'a'});
  std::vector<u8> bytes = w.finish().at(0);
  // The end block: a first cipher block whose plaintext is an end header
  // with END_ZERO_TAIL and a wrong CRC, and a second whose last seven
  // ciphertext bytes are zero (its plaintext is noise nobody reads).
  const u8 salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  CryptContext context;
  deriveKeyAndIv(context, "zero", salt, false);
  u8 plain[16] = {0x34, 0x12, END_BLOCK, END_ZERO_TAIL, 0, 32, 0};
  AesEncryptor e;
  aesEncryptSetKey(e, context.key, context.iv);
  u8 cipher[32] = {};
  aesEncryptCbc(e, plain, 16, cipher);
  for (int i = 16; i < 25; ++i) cipher[i] = static_cast<u8>(i);
  bytes.insert(bytes.end(), salt, salt + 8);
  bytes.insert(bytes.end(), cipher, cipher + 32);

  ui.passwords.push_back("zero");
  ArchiveReader r;
  ASSERT_TRUE(openBytes(r, bytes));
  ASSERT_NE(r.findBlockOfType(END_BLOCK), 0u);
  EXPECT_EQ(r.endHeader.flags, END_ZERO_TAIL);
  EXPECT_TRUE(r.isOpen());
  EXPECT_TRUE(ui.errorLines().empty()) << ui.transcript();

  // The same with a non-zero tail is a wrong password.
  bytes[bytes.size() - 1] = 1;
  ui.clearRecord();
  ArchiveReader other;
  ASSERT_TRUE(openBytes(other, bytes, false, "other.kel"));
  EXPECT_EQ(other.findBlockOfType(END_BLOCK), 0u);
  EXPECT_FALSE(other.isOpen());
  EXPECT_EQ(exitStatus.code, 3);
}

}  // namespace
