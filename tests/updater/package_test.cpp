// Signatures, package extraction and the folder swap, on real files.

#include <gtest/gtest.h>

#include <sodium.h>

#include "support.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/package.hpp"
#include "updater/version.hpp"

namespace parlavo::updater::testing {
namespace {

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(package, "the package's bytes"); }
  MinisignKey key() {
    auto parsed = parse_public_key(read_file(kKeyDir / "parlavo-test.pub"));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return a key.
    EXPECT_TRUE(parsed) << parsed.error().message;
    return *parsed;
  }
  // Must stand before the package path, which is built from it.
  TempDir dir{"updater-sig"};
  fs::path package = dir.path() / "Parlavo_9.9.9.zip";
};

TEST_F(SignatureTest, PrehashedAndLegacySignaturesHold) {
  // The second round passes "-l" to minisign and gets an "Ed" signature. verify_file is not told
  // which kind it receives, so it has to find that out from the signature itself.
  for (const bool legacy : {false, true}) {
    const auto signature = sign(package, "file:Parlavo_9.9.9.zip\tversion:9.9.9", kKeyDir / "parlavo-test.key", legacy);
    // On success the result is the trusted comment, so its fields are only at hand once the
    // verification has passed.
    const auto comment = verify_file(package, signature, key());
    ASSERT_TRUE(comment) << comment.error().message;
    // The comment is a list of name:value fields separated by tabs, and comment_field picks one by
    // name.
    EXPECT_EQ(comment_field(*comment, "file"), "Parlavo_9.9.9.zip");
    EXPECT_EQ(comment_field(*comment, "version"), "9.9.9");
  }
}

TEST_F(SignatureTest, KeyAndSignatureAlsoAsBase64OfTheirFiles) {
  const auto signature = sign(package, "file:x");
  const auto b64 = [](const std::string& text) {
    // The length given by libsodium includes the terminating NUL, so the string has room for one
    // character more than the text.
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL, which would otherwise be handed to the parser as part of the base64 text.
    out.pop_back();
    return out;
  };
  const auto key_b64 = b64(read_file(kKeyDir / "parlavo-test.pub"));
  // 152 characters are 38 groups of four, so the encoded key file has between 112 and 114 bytes:
  // the whole file with its comment line, not just the key.
  EXPECT_EQ(key_b64.size(), 152u);
  auto parsed = parse_public_key(key_b64);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(verify_file(package, b64(signature), *parsed));
}

TEST_F(SignatureTest, RefusesAlteredFileOtherKeyAndSwappedComment) {
  // Held as a string, so signing the same package again further down, which rewrites the .minisig
  // file, does not change it.
  const auto good = sign(package, "file:Parlavo_9.9.9.zip\tversion:9.9.9");
  {
    auto bytes = read_file(package);
    // Flips the lowest bit of the fourth byte, turning the space after "the" into "!". The length
    // stays the same, so only the content can give the change away.
    bytes[3] ^= 1;
    write_file(dir.path() / "flipped.zip", bytes);
    EXPECT_FALSE(verify_file(dir.path() / "flipped.zip", good, key()));
  }
  {
    // This signature is valid in itself and fits the package; just the key differs. Checking the
    // message makes sure the refusal names that reason and not a damaged file.
    const auto other = sign(package, "file:Parlavo_9.9.9.zip\tversion:9.9.9", make_key(dir.path()));
    const auto refused = verify_file(package, other, key());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the signature was made with another key");
  }
  {
    // The comment of an older genuine signature pasted onto this one.
    auto swapped = good;
    const auto at = swapped.find("version:9.9.9");
    // 13 is the length of "version:9.9.9", eight characters for "version:" and five for the
    // number. The file's own signature still fits, so the change must be caught by the second
    // signature, which covers the comment.
    swapped.replace(at, 13, "version:9.9.8");
    const auto refused = verify_file(package, swapped, key());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the trusted comment's signature does not match");
  }
}

TEST(PackageTest, RefusesEntriesThatLeaveTheFolderOrAreNotPlainFiles) {
  struct Case {
    ZipEntry bad;
    std::string message;
  };
  // The first two rows use the default mode of a plain file, so only the name is at fault. The
  // other three have harmless names and are refused for the file type in their mode; a link's
  // content is its target.
  const std::vector<Case> cases{
      {{"parlavo/../x", "x"}, "the package leaves its folder: parlavo/../x"},
      {{"/etc/x", "x"}, "the package holds an absolute path: /etc/x"},
      {{"parlavo/link", "/etc/passwd", S_IFLNK | 0777}, "the package holds a symbolic link: parlavo/link"},
      {{"parlavo/dev", "", S_IFCHR | 0644}, "the package holds a special file: parlavo/dev"},
      {{"parlavo/fifo", "", S_IFIFO | 0644}, "the package holds a special file: parlavo/fifo"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so an "out" left by an earlier row cannot affect the last check.
    TempDir dir("updater-zip");
    // The good program comes first: an extraction that wrote each entry as it met it would have
    // created "out" before reaching the bad one.
    write_zip(dir.path() / "p.zip", {{"parlavo/parlavo", "#!/bin/sh\n", S_IFREG | 0755}, c.bad});
    const auto extracted = extract_package(dir.path() / "p.zip", dir.path() / "out");
    ASSERT_FALSE(extracted) << c.bad.name;
    EXPECT_EQ(extracted.error().message, c.message);
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << "nothing is written before every entry is checked";
  }
}

TEST(PackageTest, ExtractsTheTopFolderAndDropsSetIdBits) {
  TempDir dir("updater-zip");
  // The leading 04 is the set-user-ID bit and the leading 02 the set-group-ID bit. The top
  // folder's name is dropped on extraction, so parlavo/lib/data.txt ends up as lib/data.txt, and
  // lib is created although it has no entry of its own.
  write_zip(dir.path() / "p.zip", {{"parlavo/", "", S_IFDIR | 0755},
                                   {"parlavo/parlavo", "#!/bin/sh\n", S_IFREG | 04755},
                                   {"parlavo/lib/data.txt", "data", S_IFREG | 02644}});
  ASSERT_TRUE(extract_package(dir.path() / "p.zip", dir.path() / "out"));
  EXPECT_EQ(files_of(dir.path() / "out"),
            (std::map<std::string, std::string>{{"parlavo", "#!/bin/sh\n"}, {"lib/data.txt", "data"}}));
  // permissions() reports the set-ID bits as well, so equality with 0755 proves that they are gone
  // and that the execute bits were kept.
  EXPECT_EQ(fs::status(dir.path() / "out/parlavo").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir.path() / "out/lib/data.txt").permissions(), fs::perms(0644));
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old tree and the package have differently named files in lib, so a merge of the two
    // would leave both behind and fail the comparisons.
    write_file(inst / "parlavo", "old program");
    write_file(inst / "lib/old.txt", "old");
    write_zip(zip, {{"parlavo/parlavo", "new program", S_IFREG | 0755}, {"parlavo/lib/new.txt", "new"}});
  }
  TempDir dir{"updater-install"};
  fs::path inst = dir.path() / "inst";
  fs::path zip = dir.path() / "p.zip";
};

TEST_F(InstallTest, SwapsTheFoldersAndSwapsBackWhenTheStartReturns) {
  std::map<std::string, std::string> at_start, old_at_start;
  fs::path started;
  // Stands for the exec of the new program, which returns only when it fails. Both folders are
  // read inside the call because this is the one moment when the new version is in place and the
  // old one still lies beside it.
  const auto done = install_package(zip, inst, [&](const fs::path& exe) -> Status {
    started = exe;
    at_start = files_of(inst);
    old_at_start = files_of(dir.path() / "inst.old");
    return fail("exec failed: Permission denied");
  });
  ASSERT_FALSE(done);
  // The error from the start is passed on unchanged, even though the folders were swapped back in
  // between.
  EXPECT_EQ(done.error().message, "exec failed: Permission denied");
  EXPECT_EQ(started, inst / "parlavo");
  EXPECT_EQ(at_start, (std::map<std::string, std::string>{{"parlavo", "new program"}, {"lib/new.txt", "new"}}));
  EXPECT_EQ(old_at_start, (std::map<std::string, std::string>{{"parlavo", "old program"}, {"lib/old.txt", "old"}}));
  // Back as it was.
  EXPECT_EQ(files_of(inst), old_at_start);
  // Neither working folder may stay behind, whichever way the install ended.
  EXPECT_FALSE(fs::exists(dir.path() / "inst.new"));
  EXPECT_FALSE(fs::exists(dir.path() / "inst.old"));
}

TEST_F(InstallTest, APackageWithoutAnExecutableProgramChangesNothing) {
  // The first package has no program at all; the second has one without an execute bit.
  for (const auto& entries : std::vector<std::vector<ZipEntry>>{{{"parlavo/readme", "x"}},
                                                                {{"parlavo/parlavo", "not executable", S_IFREG | 0644}}}) {
    write_zip(zip, entries);
    bool started = false;
    // The callback reports success, so an install that wrongly got this far would also fail the
    // outer check.
    EXPECT_FALSE(install_package(zip, inst, [&](const fs::path&) -> Status {
      started = true;
      return {};
    }));
    EXPECT_FALSE(started);
    EXPECT_EQ(files_of(inst), (std::map<std::string, std::string>{{"parlavo", "old program"}, {"lib/old.txt", "old"}}));
    EXPECT_FALSE(fs::exists(dir.path() / "inst.new"));
  }
}

TEST(VersionTest, SemanticOrder) {
  // Each neighbouring pair tests a rule: a longer pre-release ranks above its own prefix, a number
  // below a word (alpha.1 before alpha.beta), numbers compare as numbers (beta.2 before beta.11,
  // 1.0.6 before 1.0.10), and a release ranks above its pre-releases.
  const std::vector<std::string> ascending{"1.0.5-alpha", "1.0.5-alpha.1", "1.0.5-alpha.beta", "1.0.5-beta.2",
                                           "1.0.5-beta.11", "1.0.5", "1.0.6", "1.0.10", "1.2.0", "9.9.9"};
  // Stops one short of the end, since each step also reads the next entry: ten versions make nine
  // pairs.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_TRUE(compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata after "+" has no part in the order.
  EXPECT_TRUE(compare(*parse_version("1.0.5+build.7"), *parse_version("1.0.5")) == 0);
  // Among these are a missing part, a letter in place of a number, a leading zero and a "-" with
  // nothing after it.
  for (const auto* bad : {"1.0", "1.0.x", "01.0.0", "", "1.0.0-"}) EXPECT_FALSE(parse_version(bad)) << bad;
}

}  // namespace
}  // namespace parlavo::updater::testing
