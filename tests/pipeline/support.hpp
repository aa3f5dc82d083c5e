#pragma once
// Helpers of the pipeline tests: settings records with a dictionary, word
// lists built from text, and a capture of log lines.

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline/word_lists.hpp"
#include "runtime/log.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::pipeline::testing {

inline settings::SpokenReplacement replacement(std::string spoken, std::string written) {
  return {std::move(spoken), std::move(written), false, settings::ReplacementSource::manual()};
}

inline settings::SharedDictionary shared_dictionary(std::vector<std::string> words,
                                                    std::vector<settings::SpokenReplacement> replacements = {},
                                                    std::vector<settings::TextSnippet> snippets = {}) {
  settings::SharedDictionary dictionary;
  dictionary.id = "d1";
  dictionary.name = "Team";
  dictionary.role = "member";
  dictionary.words = std::move(words);
  dictionary.replacements = std::move(replacements);
  dictionary.snippets = std::move(snippets);
  return dictionary;
}

// Word lists from lines, the German one first.
inline DictionaryLexicons lexicons_from(const std::vector<std::string>& german,
                                        const std::vector<std::string>& english) {
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  };
  DictionaryLexicons lexicons;
  lexicons.de = parse_word_list(join(german));
  lexicons.en = parse_word_list(join(english));
  return lexicons;
}

// Collects the log lines of every logger while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    sink_->set_pattern("[%n] [%l] %v");
    log::add_sink(sink_);
    log::set_level(spdlog::level::trace);
  }
  ~LogCapture() { log::remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines without their line ends.
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace parlavo::pipeline::testing
