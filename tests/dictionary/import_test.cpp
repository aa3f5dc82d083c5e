// The bulk import: the planner's table of rows, the file reader's refusals,
// and the pick, preview and apply against a real settings store.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "dictionary/import_commands.hpp"
#include "dictionary/import_file.hpp"
#include "dictionary/import_plan.hpp"
#include "support.hpp"

namespace parlavo::dictionary_test {
namespace {

namespace di = parlavo::dictionary::dictionary_import;
using di::Reason;

// Turns raw text into a table of accepted replacements, accepted words and refused rows, then
// takes a real file through picking, previewing and applying. The plan tests need no settings
// store: text goes in and the resulting rows are compared with their line numbers. The file tests
// write into a temporary folder and share one pick, which has to be stored before a preview or an
// apply and is emptied by a successful apply.
di::ImportPlan plan_of(std::string_view text, std::vector<settings::SpokenReplacement> replacements = {},
                       std::vector<std::string> words = {}) {
  return di::plan(text, replacements, words);
}

TEST(ImportPlan, TheListExampleAndItsEncoding) {
  // The lone byte fc is not valid UTF-8, so the decoder has to fall back to a single-byte reading
  // even though a byte order mark stands in front. The C++ escape ends by itself at the g, which
  // is no hex digit.
  const std::string file = "\xef\xbb\xbf# c\r\nHund -> Katze -> Maus\r\nZ\xfcge\r\nx -> a${b}\r\n";
  auto plan = plan_of(di::decode(file));
  EXPECT_EQ(di::preview_json("w.txt", plan).dump(),
            R"({"file":"w.txt","replacements":[{"line":2,"spoken":"Hund","written":"Katze -> Maus"},)"
            R"({"line":4,"spoken":"x","written":"a${b}"}],"words":[{"line":3,"word":"Züge"}],"rejected":[]})");
  // Without the byte order mark and with line feeds only: the same plan.
  EXPECT_EQ(plan_of(di::decode("# c\nHund -> Katze -> Maus\nZ\xc3\xbcge\nx -> a${b}")), plan);
  // Bytes without a printable character in the single-byte table pass through as the control
  // character of the same number, as 81 does here.
  EXPECT_EQ(di::decode("\x80\x81\x9f"), "\u20ac\u0081\u0178");
}

TEST(ImportPlan, RowsAndTheirReasons) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<di::ImportRow> rows;
    std::vector<di::ImportWord> words;
    std::vector<di::RejectedRow> rejected;
  };
  // 80 characters is the longest accepted form and 81 the first refused one.
  const std::string long80(80, 'a');
  const std::string long81(81, 'a');
  // The order of checks shows in these rows. The arrow is looked for before the comma, so "a,b ->
  // c" splits at the arrow. An empty spoken side is reported as incomplete even when the written
  // side is also too long. A pair of empty quotes disappears without a refusal, while a single
  // quote mark is an ordinary word. "bahn -> Bahnhof" collides with the word "Bahn", so words and
  // replacements share one check for duplicates that ignores case.
  const Case cases[] = {
      {"separators", "Müller, Hans\nA\tB\nC;D\nE => F\nG \u2192 H", {{1, "Müller", "Hans"}, {2, "A", "B"}, {3, "C", "D"}, {4, "E", "F"}, {5, "G", "H"}}, {}, {}},
      {"first separator in order wins", "a,b -> c", {{1, "a,b", "c"}}, {}, {}},
      {"header only as first row", "# x\n\nGesprochen;Geschrieben\nGesprochen;Geschrieben",
       {{4, "Gesprochen", "Geschrieben"}}, {}, {{3, "Gesprochen;Geschrieben", Reason::notAnEntry, std::nullopt}}},
      {"header after a word is a row", "Zug\nword;word", {}, {{1, "Zug"}}, {{2, "word;word", Reason::noOp, std::nullopt}}},
      {"quotes", "'Zug'\n''\n'\n\"a\" -> ' b '", {{4, "a", "b"}}, {{1, "Zug"}, {3, "'"}}, {}},
      {"noOp keeps case changes", "Foo -> Foo\nfoo -> Foo", {{2, "foo", "Foo"}}, {}, {{1, "Foo -> Foo", Reason::noOp, std::nullopt}}},
      {"lengths", "a -> " + long80 + "\nb -> " + long81 + "\n -> " + long81 + "\n" + long81,
       {{1, "a", long80}}, {},
       {{2, "b -> " + long81, Reason::tooLong, std::nullopt}, {3, "-> " + long81, Reason::incomplete, std::nullopt},
        {4, long81, Reason::tooLong, std::nullopt}}},
      {"duplicates in the file", "Bahn\nbahn -> Bahnhof\nZug\nZUG\nx -> 1\nX -> 2", {{5, "x", "1"}}, {{1, "Bahn"}, {3, "Zug"}},
       {{2, "bahn -> Bahnhof", Reason::duplicateInFile, std::nullopt}, {4, "ZUG", Reason::alreadyPresent, "ZUG"},
        {6, "X -> 2", Reason::duplicateInFile, std::nullopt}}},
  };
  for (const auto& c : cases) {
    auto plan = plan_of(c.text);
    EXPECT_EQ(plan.replacements, c.rows) << c.what;
    EXPECT_EQ(plan.words, c.words) << c.what;
    EXPECT_EQ(plan.rejected, c.rejected) << c.what;
  }
}

TEST(ImportPlan, AgainstTheDictionary) {
  // Matching against the dictionary ignores case. The refusal of a word carries the file's own
  // spelling "zug", but the refusal of a replacement carries the written form already stored,
  // "Kubernetes", and not the "x" from the file.
  auto plan = plan_of("zug\nK8S -> x\nnew -> y", {rep("k8s", "Kubernetes")}, {"Zug"});
  EXPECT_EQ(plan.rejected, (std::vector<di::RejectedRow>{{1, "zug", Reason::alreadyPresent, "zug"},
                                                         {2, "K8S -> x", Reason::alreadyPresent, "Kubernetes"}}));
  EXPECT_EQ(plan.replacements, (std::vector<di::ImportRow>{{3, "new", "y"}}));
}

class ImportFile : public LocalFixture {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto path = temp_.path() / name;
    // Binary mode keeps the bytes exactly as given. The stream is a temporary, so the file is
    // flushed and closed at the end of this statement, before a caller can read it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::optional<std::filesystem::path> data() { return temp_.path() / "data"; }
};

TEST_F(ImportFile, BadFilesFailAtOnceWithTheirTexts) {
  // Has to come before the table below, because write() opens "data/own.txt" and does not create
  // folders.
  std::filesystem::create_directories(temp_.path() / "data");
  // Opening a pipe for reading normally blocks until somebody writes to it, so a reader that
  // opened it before checking its type would hang here instead of failing.
  auto fifo = temp_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto folder = temp_.path() / "folder";
  std::filesystem::create_directories(folder);
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // The size in the message is rounded: a file one byte over the limit is still called 2 MB.
  const Case cases[] = {
      {temp_.path() / "missing.txt", (temp_.path() / "missing.txt").string() + ": No such file or directory"},
      {fifo, fifo.string() + ": not a regular file"},
      {folder, folder.string() + ": not a regular file"},
      {write("big.txt", std::string(di::kMaxImportBytes + 1, 'a')),
       "Die Datei ist 2 MB gross; mehr als 2 MB ist keine Wortliste mehr."},
      {write("data/own.txt", "Zug"), "Diese Datei kann nicht importiert werden."},
  };
  for (const auto& c : cases) {
    auto read = di::read_import_file(c.path, data());
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), c.error);
  }
  // The limit itself is allowed; only the byte after it is refused.
  auto exact = di::read_import_file(write("exact.txt", std::string(di::kMaxImportBytes, 'a')), data());
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), di::kMaxImportBytes);
  // A path ending in a slash has an empty file name, so the label falls back to a fixed word. An
  // invalid byte becomes the replacement character, which keeps the label valid UTF-8.
  EXPECT_EQ(di::file_label("/x/"), "Datei");
  EXPECT_EQ(di::file_label("/x/w\xfc.txt"), "w\uFFFD.txt");
}

TEST_F(ImportFile, PickPreviewAndApply) {
  // Time moves only through advance(), so the edge of the pick's lifetime can be hit to the
  // millisecond.
  auto clock = std::make_shared<ManualClock>();
  local_.dictionary.clock = clock;
  di::DictionaryImportPick pick;
  EXPECT_EQ(di::preview_import(local_.dictionary, pick).error(), "No file was chosen; open the file picker first.");

  auto path = write("w.txt", "Zug\nk8s -> Kubernetes\nbad -> ");
  pick.store(path, clock->now());
  // A pick exactly as old as its lifetime still counts.
  clock->advance(di::kPickLifetime);
  auto preview = di::preview_import(local_.dictionary, pick);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ((*preview)["words"].size(), 1u);
  // The apply plans again against the dictionary as it stands now.
  local_.change([](auto& r) { r.custom_words = {"zug"}; });
  LogCapture capture;
  auto applied = di::apply_import(local_.dictionary, pick);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["words"].size(), 0u);
  auto record = local_.read();
  EXPECT_EQ(record.custom_words, std::vector<std::string>{"zug"});
  ASSERT_EQ(record.dictionary_replacements.size(), 1u);
  EXPECT_EQ(record.dictionary_replacements[0].source, settings::ReplacementSource::imported("w.txt"));
  // The two unusable rows are "Zug", which meanwhile stands in the dictionary as "zug", and "bad
  // -> ", which has no written form.
  EXPECT_TRUE(logged(capture, "Dictionary import from a file added 1 replacement(s) and 0 word(s); 2 row(s) were not usable"));
  // The apply used the pick up.
  EXPECT_EQ(di::apply_import(local_.dictionary, pick).error(), "No file was chosen; open the file picker first.");

  pick.store(path, clock->now());
  // One millisecond past the lifetime the pick is treated as if no file had been chosen, and the
  // apply below must leave the record untouched.
  clock->advance(di::kPickLifetime + std::chrono::milliseconds(1));
  EXPECT_EQ(di::preview_import(local_.dictionary, pick).error(), "No file was chosen; open the file picker first.");
  const auto before = local_.read();
  EXPECT_FALSE(di::apply_import(local_.dictionary, pick));
  EXPECT_EQ(local_.read(), before);
}

}  // namespace
}  // namespace parlavo::dictionary_test
