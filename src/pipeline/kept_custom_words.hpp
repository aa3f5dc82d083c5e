#pragma once
// The custom words of the dictionary with their correction index, built once
// and kept across dictations while the dictionary's word lists stay the same:
// a dictionary of many thousands of words would otherwise be collected and
// indexed again at every dictation.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/cleanup_steps.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::pipeline {

struct CustomWordIndex {
  std::vector<std::string> words;  // collect_custom_words
  cleanup::CorrectionIndex index;  // of `words`
};

// Shared by every recogniser's clean-up and the other users of the custom
// words; safe to use from any thread.
class KeptCustomWords {
 public:
  // The custom words of `settings` with their index: the kept ones when the
  // personal words and every shared dictionary's words are the lists they
  // were built from (compared in full, so never stale), else built anew and
  // kept in their place.
  std::shared_ptr<const CustomWordIndex> for_settings(const settings::AppSettings& settings);

 private:
  struct Kept {
    std::shared_ptr<const CustomWordIndex> built;
    std::size_t personal = 0;                            // the first `personal` of its words
    std::vector<std::vector<std::string>> shared_words;  // each shared dictionary's words
  };
  static bool built_from(const Kept& kept, const settings::AppSettings& settings);

  std::mutex mutex_;
  std::shared_ptr<const Kept> kept_;
};

}  // namespace parlavo::pipeline
