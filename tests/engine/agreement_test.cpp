// Which words two decodes of growing audio agree on, and where the window
// decoded may start.

#include <gtest/gtest.h>

#include <sstream>

#include "engine/transcribe/src/agreement.hpp"

namespace parlavo::transcribe_engine {
namespace {

// Pieces "▁he" "▁was" "▁not" "," "." "▁ill" "-" "dis" "posed" "▁young" "▁man".
const Vocabulary& word_pieces() {
  static const Vocabulary v({"<unk>", "<s>", "</s>", "\u2581he", "\u2581was", "\u2581not", ",", ".", "\u2581ill", "-", "dis",
                             "posed", "\u2581young", "\u2581man"},
                            1, 2);
  return v;
}

std::vector<std::uint32_t> spelled_as(const std::string& pieces) {
  std::vector<std::uint32_t> out;
  std::istringstream in(pieces);
  for (std::string piece; in >> piece;) {
    for (std::uint32_t id = 0; id < word_pieces().size(); ++id) {
      auto p = std::string(word_pieces().piece(id));
      if (p.starts_with("\u2581")) p = "_" + p.substr(3);
      if (p == piece) out.push_back(id);
    }
  }
  return out;
}

TEST(Agreement, TwoDecodesAgreeOnWholeWordsBothGoOnFrom) {
  struct Case {
    const char* earlier;
    const char* later;
    std::size_t words_after;
    const char* agreed;
  };
  const Case cases[] = {
      {"_he _was _not _ill", "_he _was _not _ill _young", 1, "_he _was _not"},
      {"_he _was _not _ill", "_he _was _not _ill _young", 2, "_he _was"},
      // A word that the later decode spells on ("ill" -> "ill-disposed")
      // is not settled; nor its punctuation where they differ.
      {"_he _was _not _ill _young", "_he _was _not _ill - dis posed _young", 1, "_he _was _not"},
      {"_he _was _not , _ill", "_he _was _not _ill _young", 1, "_he _was"},
      {"_he _was _not , _ill _young", "_he _was _not , _young _man", 1, "_he _was _not ,"},
      // The word a decode ends on may be cut short yet.
      {"_he _was _not", "_he _was _not", 1, "_he _was"},
      {"_he _was _not", "_he _was _not _ill", 2, "_he"},
      {"_he _was", "_young _man", 1, ""},
      {"", "_he _was", 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agreed_tokens(spelled_as(c.earlier), spelled_as(c.later), word_pieces(), c.words_after), spelled_as(c.agreed).size())
        << c.earlier << " / " << c.later << " / " << c.words_after;
  }
}

TEST(Agreement, AWindowOpensAtTheLastWordAnEarlierDecodeHeardOnceAllItHeardIsSettled) {
  const auto settled = spelled_as("_he _was _not _ill - dis posed _young _man");
  struct Case {
    const char* heard;
    std::size_t context_words;
    std::optional<std::size_t> opening;
  };
  const Case cases[] = {
      // The window holds the last word heard (its audio may have ended
      // inside it) and the settled words after it.
      {"_he _was", 2, 1},
      // That word may end otherwise: a comma the later decodes dropped, or
      // the word cut short by the end of the audio.
      {"_he _was ,", 2, 1},
      {"_he _was _not _ill - dis", 1, 3},
      {"_he _was _not _ill", 3, 3},
      // Too few settled words from it on to open the window.
      {"_he _was _not _ill", 4, std::nullopt},
      // A word heard otherwise than settled.
      {"_he _young", 1, std::nullopt},
      {"_he _was _young", 1, std::nullopt},
      {"", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_opening({16000, spelled_as(c.heard)}, settled, word_pieces(), c.context_words), c.opening) << c.heard;
  }
}

TEST(Agreement, AForcedCutSettlesAllAnEarlierDecodeHeardAndOpensAtItsLastWord) {
  const auto settled = spelled_as("_he _was");
  struct Case {
    const char* heard;
    std::optional<std::size_t> opening;
  };
  const Case cases[] = {
      {"_he _was _not _ill", 3},
      // The last word of several pieces opens the window whole.
      {"_he _was _not _ill - dis", 3},
      // Pieces that go on the last settled word.
      {"_he _was - dis", 1},
      // Nothing after the settled words, or other words than them.
      {"_he _was", std::nullopt},
      {"_he _young _man", std::nullopt},
      // A decoder looping on a phrase after them, of one word or several;
      // twice is speech.
      {"_he _was _not _not _not", std::nullopt},
      {"_he _was _young _man _young _man _young _man _ill", std::nullopt},
      {"_he _was _young _man _young _man _ill", 6},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(forced_opening({16000, spelled_as(c.heard)}, settled, word_pieces()), c.opening) << c.heard;
}

}  // namespace
}  // namespace parlavo::transcribe_engine
