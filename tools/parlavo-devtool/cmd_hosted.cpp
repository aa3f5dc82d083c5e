// `hosted …`: the hosted service clients against a service at --base, with
// an account made from --refresh-token (traded at that service).

#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli_stop.hpp"
#include "commands.hpp"
#include "hosted/local_reports.hpp"
#include "hosted/rank.hpp"
#include "hosted/refine_client.hpp"
#include "hosted/stream_client.hpp"
#include "hosted/transcribe_client.hpp"
#include "managers/account/account_state.hpp"
#include "managers/account/credential_entry.hpp"
#include "memory_account.hpp"
#include "managers/transcription/live_feed.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/executor.hpp"
#include "runtime/json.hpp"

namespace parlavo::devtool {

namespace {

// Runs the hosted clients from the shell, one subcommand per call. Each callback reads its input
// first, where it has any, then builds a HostedSession that turns the base address and refresh
// token into an account and wires up the ServiceContext or account the client call takes. Results
// go to standard output, progress and counters to standard error, and a failed call leaves as a
// CLI::RuntimeError carrying exit code 1. Settings a command wants to change must be written into
// the session after it is built and before the client is called.
struct AccountOptions {
  std::string base;
  std::string refresh_token;
};

// CLI11 keeps references to the two strings and fills them while parsing, so the options object
// must outlive the registration. The callers pass a member of a shared_ptr that their callback
// also holds.
void add_account_options(CLI::App* command, AccountOptions& options) {
  command->add_option("--base", options.base, "service base address")->required();
  command->add_option("--refresh-token", options.refresh_token, "refresh token of the account")->required();
}

// Everything a client needs, alive for one subcommand.
struct HostedSession {
  // Declared first, so it exists when the constructor hands it to memory_account and is destroyed
  // last, after the account and the context that refer to it.
  Executor executor;
  std::shared_ptr<account::AccountState> account;
  // Shared with the context, so a command can read the counters after the client call; `stream`
  // prints stream_failed from here.
  std::shared_ptr<hosted::CountingFailureCounter> failures = std::make_shared<hosted::CountingFailureCounter>();
  settings::AppSettings settings;
  hosted::ServiceContext context;

  // Makes the account first and then fills the context around it. The seed goes to RandomBytes
  // alone; only `transcribe` passes one, the other commands leave it at nullopt.
  HostedSession(const AccountOptions& options, std::optional<std::uint64_t> seed = std::nullopt) {
    auto state = memory_account(options.base, options.refresh_token, executor);
    // The next line dereferences the result, so this relies on stop not returning.
    if (!state) stop(1, state.error().message);
    account = *state;
    settings.recognition_mode = settings::RecognitionMode::Hosted;
    context.account = account;
    // Captures this and returns a copy of the current settings at each call. Words or a language
    // set on the session after construction therefore reach the client, and the session must not
    // be copied or moved, as the lambda would still read the old object.
    context.settings = [this] { return settings; };
    context.failures = failures;
    context.lexicons = std::make_shared<pipeline::LexiconStore>();
    context.random = std::make_shared<hosted::RandomBytes>(seed);
    context.executor = &executor;
  }
};

// Returns the samples of a 16 kHz mono file as floats and ends the command for anything else;
// nothing is resampled or mixed down.
std::vector<float> read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // No handle exists after a failed open, so sf_strerror is asked with null, which gives the
  // reason of the last failed open.
  if (file == nullptr) stop(2, fmt::format("cannot read {}: {}", path, sf_strerror(nullptr)));
  // sf_readf_float counts in frames but writes one float per channel, and the channel check comes
  // only after the read. The buffer must therefore hold stereo too: 88200 frames with 2 channels
  // need 176400 floats.
  std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  // Closed before the format check, so that the handle is already released when stop ends the
  // command.
  sf_close(file);
  if (info.samplerate != 16000 || info.channels != 1) {
    stop(2, fmt::format("{} is {} Hz with {} channel(s); 16000 Hz mono is needed", path, info.samplerate,
                        info.channels));
  }
  return samples;
}

// Prints the label of the error to standard output and always throws, so callers may use the value
// right after their check. The std::string copy gives printf a terminated string.
void print_failure(hosted::HostedError error) {
  std::printf("%s\n", std::string(hosted::label(error)).c_str());
  throw CLI::RuntimeError(1);
}

// Treats a missing member and an explicit null alike, as nullopt. A member of another type, such
// as a number, makes get throw a type error.
std::optional<std::string> optional_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json parse_argument(const std::string& text) {
  // With exceptions turned off a syntax error yields a discarded value, which is not an object.
  // The one check below thus catches both `{bad` and well-formed but unusable input such as `[1]`.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) stop(2, "the request must be a JSON object");
  return json;
}

void print_answer(const std::expected<hosted::refine_client::Answer, hosted::HostedError>& answer) {
  if (!answer) print_failure(answer.error());
  std::printf("%s\n", answer->text.c_str());
}

}  // namespace

void register_hosted_commands(CLI::App& app) {
  auto* hosted = app.add_subcommand("hosted", "the hosted service clients");
  // `hosted` alone is a parse error; exactly one of the subcommands must follow.
  hosted->require_subcommand(1);

  struct TranscribeOptions {
    AccountOptions account;
    std::string file;
    std::vector<std::string> words;
    std::string language = "auto";
    std::optional<std::uint64_t> seed;
    std::optional<std::string> supersedes;
    std::optional<std::int64_t> deadline_ms;
  };
  // Shared with the callback because parsing, which fills the fields, and the callback both happen
  // after this function has returned. The other subcommands hold their options the same way.
  auto transcribe_options = std::make_shared<TranscribeOptions>();
  auto* transcribe = hosted->add_subcommand("transcribe", "recognise a 16 kHz mono WAV file by upload");
  add_account_options(transcribe, transcribe_options->account);
  transcribe->add_option("file", transcribe_options->file)->required();
  transcribe->add_option("--word", transcribe_options->words, "a custom word (repeatable)");
  transcribe->add_option("--language", transcribe_options->language);
  transcribe->add_option("--seed", transcribe_options->seed, "seed of the multipart boundary");
  transcribe->add_option("--supersedes", transcribe_options->supersedes, "id of the replaced dictation");
  transcribe->add_option("--deadline-ms", transcribe_options->deadline_ms,
                         "the deadline's fixed part (default 5000; a quarter of the recording's seconds is added)");
  transcribe->callback([transcribe_options] {
    // Read before the session is made, so a missing file or a wrong format ends the command before
    // the refresh token is used.
    auto samples = read_wav(transcribe_options->file);
    HostedSession session(transcribe_options->account, transcribe_options->seed);
    session.settings.custom_words = transcribe_options->words;
    session.settings.selected_language = transcribe_options->language;
    hosted::transcribe_client::Options limits;
    // Without the option the client's own default stays in place. By the rule in the help text,
    // --deadline-ms 2000 with an 8 s recording gives 2 s fixed plus 2 s, so 4 s.
    if (transcribe_options->deadline_ms) limits.deadline_base = std::chrono::milliseconds(*transcribe_options->deadline_ms);
    auto outcome =
        hosted::transcribe_client::transcribe(session.context, samples, transcribe_options->supersedes, limits);
    // The outcome is a variant, and only Recognised carries a text. Any other alternative prints
    // nothing here and ends with exit code 1.
    if (auto* recognised = std::get_if<hosted::transcribe_client::Recognised>(&outcome)) {
      std::printf("%s\n", recognised->result.text.c_str());
      return;
    }
    throw CLI::RuntimeError(1);
  });

  struct RefineOptions {
    AccountOptions account;
    std::string request;
    bool warm = false;
  };
  auto refine_options = std::make_shared<RefineOptions>();
  auto* refine = hosted->add_subcommand("refine", "refine a transcript: a JSON request");
  add_account_options(refine, refine_options->account);
  refine->add_option("request", refine_options->request)->required();
  refine->add_flag("--warm", refine_options->warm, "warm the connection first, as a dictation start would");
  refine->callback([refine_options] {
    auto json = parse_argument(refine_options->request);
    hosted::refine_client::RefineRequest request;
    // value falls back only when the key is missing; a null or a non-string there throws. The
    // members read through optional_member accept null as absent.
    request.transcript = json.value("transcript", "");
    request.dictation_id = optional_member(json, "dictation_id");
    request.prompt_id = json.value("prompt_id", "diktat_cleanup");
    request.terms = json.value("terms", std::vector<std::string>{});
    request.app = optional_member(json, "app");
    request.style_variant = optional_member(json, "style_variant");
    request.addendum = optional_member(json, "addendum");
    HostedSession session(refine_options->account);
    if (refine_options->warm) {
      // Twice, as two dictation starts in a row: only the first warms.
      for (int start = 0; start < 2; ++start) {
        // Asked in both rounds, and the answer goes to standard error, so that standard output
        // holds just the refined text.
        if (!hosted::refine_client::warm_up_due(session.context)) {
          std::fprintf(stderr, "warm-up: not due\n");
          continue;
        }
        // Noted before the connection is warmed, so the recorded time is the start of the warm-up,
        // not its end, and the second round already finds it.
        session.context.service_use->note(session.context.clock->now());
        hosted::refine_client::warm_connection(session.context, session.account->api_base() + "/health");
        std::fprintf(stderr, "warm-up: done\n");
      }
    }
    print_answer(hosted::refine_client::refine(session.context, request));
  });

  struct CommandOptions {
    AccountOptions account;
    std::string request;
  };
  auto command_options = std::make_shared<CommandOptions>();
  auto* command = hosted->add_subcommand("command", "edit a text by an instruction: a JSON request");
  add_account_options(command, command_options->account);
  command->add_option("request", command_options->request)->required();
  command->callback([command_options] {
    auto json = parse_argument(command_options->request);
    // Filled by position: text, instruction, terms. The order must follow the members of
    // CommandRequest, since swapping the first two would still compile.
    hosted::refine_client::CommandRequest request{json.value("text", ""), json.value("instruction", ""),
                                                  json.value("terms", std::vector<std::string>{})};
    HostedSession session(command_options->account);
    print_answer(hosted::refine_client::command(session.context, request));
  });

  struct StreamOptions {
    AccountOptions account;
    std::string file;
    bool realtime = false;
    std::string language = "auto";
    std::optional<std::int64_t> wait_ms;
  };
  auto stream_options = std::make_shared<StreamOptions>();
  auto* stream = hosted->add_subcommand("stream", "stream a 16 kHz mono WAV file in 480-sample blocks");
  add_account_options(stream, stream_options->account);
  stream->add_option("file", stream_options->file)->required();
  stream->add_flag("--realtime", stream_options->realtime, "push the blocks at the pace of speech");
  stream->add_option("--language", stream_options->language);
  stream->add_option("--wait-ms", stream_options->wait_ms,
                     "how long the final is waited for after the stop (default 3000, 5000 in all)");
  stream->callback([stream_options] {
    auto samples = read_wav(stream_options->file);
    HostedSession session(stream_options->account);
    auto feed = std::make_shared<transcription::LiveFeed>();
    hosted::stream_client::Timings timings;
    // Keeps the finish limit 2 s above the wait for the final, the same gap as the defaults of
    // 3000 and 5000 ms. With --wait-ms 1000 the limits are 1000 and 3000 ms.
    if (stream_options->wait_ms) {
      timings.final_wait = std::chrono::milliseconds(*stream_options->wait_ms);
      timings.finish_wait = timings.final_wait + std::chrono::milliseconds(2'000);
    }
    hosted::stream_client::StreamClient client(session.context, timings);
    // The client gets the feed before the first block is pushed, so it is attached from the
    // beginning of the recording.
    client.start(feed, hosted::stream_client::language_for(stream_options->language));
    auto next = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < samples.size(); at += 480) {
      // The last block may be shorter: 1000 samples go out as 480, 480 and 40. An empty file
      // pushes nothing and goes straight to finish.
      const auto count = std::min<std::size_t>(480, samples.size() - at);
      feed->push_samples(std::span<const float>(samples.data() + at, count));
      if (stream_options->realtime) {
        // A full block lasts 480 × 1,000,000 / 16,000 = 30,000 µs, a rest of 40 samples 2,500 µs.
        // The target time is added up from the start rather than slept relative to now, so the
        // time spent pushing does not pile up as delay.
        next += std::chrono::microseconds(count * 1'000'000 / 16'000);
        std::this_thread::sleep_until(next);
      }
    }
    auto final = client.finish();
    // Printed before the result is checked, so the counter shows for a failed stream as well.
    std::fprintf(stderr, "stream_failed=%u\n", session.failures->stream_failed.load());
    if (!final) throw CLI::RuntimeError(1);
    std::printf("%s\n", final->text.c_str());
  });

  struct ReportsOptions {
    AccountOptions account;
    std::string data_dir;
  };
  auto reports_options = std::make_shared<ReportsOptions>();
  auto* reports = hosted->add_subcommand("reports-run", "one upload run of the queued on-device reports");
  add_account_options(reports, reports_options->account);
  reports->add_option("--data-dir", reports_options->data_dir)->required();
  reports->callback([reports_options] {
    HostedSession session(reports_options->account);
    auto queue = hosted::local_reports::ReportQueue::load_queue(reports_options->data_dir, make_system_clock());
    queue->upload(*session.account);
    // Counted after the upload, so this is what the queue holds once the run is over, not how many
    // reports were sent.
    std::printf("%zu report(s) queued\n", queue->reports().size());
  });

  struct RankOptions {
    AccountOptions account;
    // Three cases: left out stays nullopt, which differs from an explicit false, and status
    // receives it as it is.
    std::optional<bool> counted;
  };
  auto rank_options = std::make_shared<RankOptions>();
  auto* rank = hosted->add_subcommand("rank", "this account's monthly rank (--counted sets the choice)");
  add_account_options(rank, rank_options->account);
  rank->add_option("--counted", rank_options->counted);
  rank->callback([rank_options] {
    HostedSession session(rank_options->account);
    auto status = hosted::rank::status(*session.account, rank_options->counted);
    if (!status) print_failure(status.error());
    std::printf("%s\n", hosted::rank::to_json(*status).dump().c_str());
  });
}

}  // namespace parlavo::devtool
