#pragma once

// Debian's pocketsphinx-testdata recordings with their transcripts, and the
// word error rate of a recognised text against a transcript.

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace parlavo::engine_test {

inline const std::filesystem::path kLibrivoxDir = "/usr/share/pocketsphinx/test/data/librivox";

struct Recording {
  std::string id;
  std::vector<float> samples;  // mono 16 kHz
  std::string transcript;
};

// 16-bit WAV samples as floats (divided by 32768); empty when unreadable.
inline std::vector<float> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

// The librivox recordings of the transcription file, in its order. Lines
// read "<s> words </s> (id)".
inline std::vector<Recording> librivox_recordings() {
  std::vector<Recording> out;
  std::ifstream transcripts(kLibrivoxDir / "transcription");
  std::string line;
  while (std::getline(transcripts, line)) {
    auto open = line.rfind('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    Recording r;
    r.id = line.substr(open + 1, close - open - 1);
    std::istringstream words(line.substr(0, open));
    std::string word;
    while (words >> word) {
      if (word == "<s>" || word == "</s>") continue;
      r.transcript += (r.transcript.empty() ? "" : " ") + word;
    }
    r.samples = read_wav(kLibrivoxDir / (r.id + ".wav"));
    out.push_back(std::move(r));
  }
  return out;
}

// Lower-case words without punctuation; "mr" is the written "mister".
inline std::vector<std::string> normalised_words(const std::string& text) {
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (current == "mr") current = "mister";
    if (!current.empty()) words.push_back(current);
    current.clear();
  };
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '\'') current += static_cast<char>(std::tolower(u));
    else flush();
  }
  flush();
  return words;
}

struct WordErrors {
  std::size_t errors = 0;      // substitutions + insertions + deletions
  std::size_t reference = 0;   // words of the transcript

  double rate() const { return reference == 0 ? 0.0 : static_cast<double>(errors) / static_cast<double>(reference); }
  WordErrors& operator+=(const WordErrors& other) {
    errors += other.errors;
    reference += other.reference;
    return *this;
  }
};

inline WordErrors word_errors(const std::string& reference, const std::string& hypothesis) {
  const auto ref = normalised_words(reference);
  const auto hyp = normalised_words(hypothesis);
  std::vector<std::size_t> previous(hyp.size() + 1);
  std::vector<std::size_t> current(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j)
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
    std::swap(previous, current);
  }
  return {previous[hyp.size()], ref.size()};
}

}  // namespace parlavo::engine_test
