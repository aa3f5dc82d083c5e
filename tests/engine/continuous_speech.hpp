#pragma once

// A reading of about 35 s without a pause: the five librivox recordings
// joined, then the two longest again in the other order (no phrase three
// times), with every frame the voice detector takes for no speech cut out.
// And how two texts of it differ in writing (capitals, punctuation) on the
// words they share.

#include <sstream>
#include <stdexcept>

#include "engine/vad/vad.hpp"
#include "runtime/resources.hpp"
#include "tests/engine/speech_corpus.hpp"

namespace parlavo::engine_test {

struct ContinuousReading {
  std::vector<float> samples;
  std::string transcript;
};

inline ContinuousReading continuous_reading() {
  constexpr std::size_t kFrame = 480;
  constexpr float kPause = 0.3F;
  const auto model = resolve_resource("models/silero_vad_v4.onnx");
  if (!model) throw std::runtime_error("the voice-activity model is missing");
  auto vad = engine::Vad::create(*model, 16000);
  if (!vad) throw std::runtime_error(vad.error().message);
  const auto recordings = librivox_recordings();
  if (recordings.size() != 5) throw std::runtime_error("the librivox recordings are missing");
  ContinuousReading out;
  for (std::size_t index : {0U, 1U, 2U, 3U, 4U, 3U, 0U}) {
    const auto& recording = recordings[index];
    (*vad)->reset();
    for (std::size_t at = 0; at + kFrame <= recording.samples.size(); at += kFrame) {
      const auto frame = std::span(recording.samples).subspan(at, kFrame);
      auto probability = (*vad)->compute(frame);
      if (!probability) throw std::runtime_error(probability.error().message);
      if (*probability >= kPause) out.samples.insert(out.samples.end(), frame.begin(), frame.end());
    }
    out.transcript += (out.transcript.empty() ? "" : " ") + recording.transcript;
  }
  return out;
}

// Of the words two texts share (aligned as for the word error rate), how
// many are written otherwise: "Man." against "man,".
inline std::size_t written_differences(const std::string& a, const std::string& b) {
  const auto written = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream words(text);
    for (std::string word; words >> word;) out.push_back(word);
    return out;
  };
  const auto wa = written(a);
  const auto wb = written(b);
  const auto plain = [](const std::string& word) {
    const auto words = normalised_words(word);
    std::string out;
    for (const auto& w : words) out += w;
    return out;
  };
  // Edit distance over the plain words, then the matches of one best path.
  std::vector<std::vector<std::size_t>> cost(wa.size() + 1, std::vector<std::size_t>(wb.size() + 1));
  for (std::size_t i = 0; i <= wa.size(); ++i) cost[i][0] = i;
  for (std::size_t j = 0; j <= wb.size(); ++j) cost[0][j] = j;
  for (std::size_t i = 1; i <= wa.size(); ++i)
    for (std::size_t j = 1; j <= wb.size(); ++j)
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (plain(wa[i - 1]) == plain(wb[j - 1]) ? 0 : 1)});
  std::size_t differences = 0;
  for (std::size_t i = wa.size(), j = wb.size(); i > 0 && j > 0;) {
    const bool same = plain(wa[i - 1]) == plain(wb[j - 1]);
    if (cost[i][j] == cost[i - 1][j - 1] + (same ? 0 : 1)) {
      if (same && wa[i - 1] != wb[j - 1]) ++differences;
      --i;
      --j;
    } else if (cost[i][j] == cost[i - 1][j] + 1) {
      --i;
    } else {
      --j;
    }
  }
  return differences;
}

}  // namespace parlavo::engine_test
