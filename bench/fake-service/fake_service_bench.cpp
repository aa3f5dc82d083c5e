// The fake service's own speed, so tests can lean on it:
//
//   build/bin/fake_service_bench
//
// KeepAlive: GET /health (journaled, default answer) over one reused
// connection. Transcribe: the sample recording uploaded to /v1/transcribe,
// recognised by the light tier; rtf is wall time per second of audio.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fake_service.hpp"

namespace {

namespace fs = std::filesystem;
using parlavo::fake_service::Config;
using parlavo::fake_service::FakeService;

// libcurl takes a return value smaller than what it offered as a write error and ends the
// transfer, so the full size is reported. Without a callback the body would go to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// libcurl may hand over one body in several pieces, hence the append. `out` is the string given as
// CURLOPT_WRITEDATA.
std::size_t keep(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One running service over its own temporary directory, for the length of one benchmark function.
struct Service {
  Service() {
    std::string pattern = (fs::temp_directory_path() / "parlavo-fake-service-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    Config config;
    config.data_dir = root;
    config.model = fs::path(PARLAVO_BENCH_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";
    service = std::move(*FakeService::start(config));
  }
  ~Service() {
    // The service is stopped before its data directory goes away beneath it. The error_code form
    // of remove_all reports failure without throwing a filesystem error out of the destructor.
    service->stop();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
  std::unique_ptr<FakeService> service;
};

void BM_KeepAlive(benchmark::State& state) {
  Service s;
  // One handle serves all iterations, because libcurl keeps the connection in the handle and
  // reuses it. A handle per request would measure connecting as well.
  CURL* curl = curl_easy_init();
  const std::string url = s.service->base() + "/health";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  for (auto _ : state) {
    if (curl_easy_perform(curl) != CURLE_OK) {
      state.SkipWithError("request failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  // 1: every request went over the same connection.
  state.counters["connections"] = static_cast<double>(s.service->journal().back().connection);
}
BENCHMARK(BM_KeepAlive)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Transcribe(benchmark::State& state) {
  Service s;
  // Trades the seed refresh token for an access token, once and outside the timing. Setting
  // CURLOPT_POSTFIELDS turns the request into a POST; libcurl keeps only the pointer, so `request`
  // has to outlive the perform call.
  const auto token = [&] {
    CURL* curl = curl_easy_init();
    const std::string url = s.service->base() + "/auth/token";
    const std::string request = R"({"refresh_token":")" + s.service->seed_refresh_token() + R"("})";
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // 16 is the length of the searched text, from the opening quote of the key to the opening
    // quote of the value. In {"access_token":"abc"} the match is at 1, start is 17, the closing
    // quote is at 20, and three characters are taken. The match needs JSON without a space after
    // the colon.
    const auto start = answer.find("\"access_token\":\"") + 16;
    return answer.substr(start, answer.find('"', start) - start);
  }();
  // Sends the sample as a multipart form on a fresh handle, so each timed upload includes
  // connecting and reading the file.
  const auto upload = [&] {
    CURL* curl = curl_easy_init();
    curl_mime* mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "file");
    curl_mime_filedata(part, PARLAVO_BENCH_SAMPLE);
    const std::string url = s.service->base() + "/v1/transcribe";
    const std::string auth = "Authorization: Bearer " + token;
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // CURLE_OK tells only that the transfer went through; an HTTP error status also gives it by
    // default. The "text" key in the body is what shows a recognition result.
    const bool ok = curl_easy_perform(curl) == CURLE_OK && answer.find("\"text\"") != std::string::npos;
    // The handle uses the header list and the form without copying them, so both are freed only
    // after the transfer.
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    return ok;
  };
  if (!upload()) {  // loads the model
    state.SkipWithError("hosted recognition failed");
    return;
  }
  // Takes a plain 44-byte WAV header and 16 kHz mono 16-bit samples, 32000 bytes a second: a file
  // of 320,044 bytes would be 10 s.
  const double audio_s = static_cast<double>(fs::file_size(PARLAVO_BENCH_SAMPLE) - 44) / 32000.0;
  double wall_s = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (!upload()) {
      state.SkipWithError("hosted recognition failed");
      return;
    }
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  state.counters["rtf"] = wall_s / (audio_s * static_cast<double>(state.iterations()));
  state.counters["audio_s"] = audio_s;
}
BENCHMARK(BM_Transcribe)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
