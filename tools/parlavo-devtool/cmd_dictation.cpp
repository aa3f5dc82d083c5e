// The dictation's last text step from the shell: Chinese script conversion
// and the snippet join of post-processing, without the hosted refinement.

#include <cstdio>
#include <optional>
#include <string>

#include "commands.hpp"
#include "dictation/postprocess.hpp"
#include "settings/defaults.hpp"

namespace parlavo::devtool {

void register_dictation_commands(CLI::App& app) {
  struct Options {
    std::string selected_language = "auto";
    std::optional<std::string> language;
    std::string text;
  };
  auto options = std::make_shared<Options>();
  auto* postprocess = app.add_subcommand("postprocess", "post-process a transcript (no refinement) and print it");
  postprocess->add_option("--selected-language", options->selected_language, "the language setting")
      ->capture_default_str();
  postprocess->add_option("--language", options->language, "the language the recogniser reported");
  postprocess->add_option("text", options->text, "the transcript")->required();
  postprocess->callback([options] {
    auto settings = settings::get_default_settings();
    settings.selected_language = options->selected_language;
    dictation::PostProcessServices services;
    dictation::CleanupNoticeThrottle throttle(services.clock);
    dictation::PostProcessInput input;
    input.text = options->text;
    input.language = options->language;
    // With no model loaded the effective language is the setting itself.
    const auto result = dictation::post_process_transcript(input, settings, settings.selected_language, services,
                                                           throttle, {});
    std::printf("%s\n", result ? result->text.c_str() : options->text.c_str());
  });
}

}  // namespace parlavo::devtool
