/*
 * Parses a configured policy into an ordered list of directives, adds what one page response needs
 * and writes it back as text. compose_page_csp drives this: parse() first, then add_source() and
 * directive() to extend the source lists, then text(). Directives keep their written order, and
 * those created on the way go to the end.
 */
#include "framework/protocol/csp.hpp"

#include <algorithm>

namespace parlavo::fw {
namespace {

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it, so npos is brought down to the text's length.
    const auto end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

std::string nonce_source(std::uint64_t nonce) { return "'nonce-" + std::to_string(nonce) + "'"; }

}  // namespace

ContentPolicy ContentPolicy::parse(std::string_view text) {
  ContentPolicy policy;
  std::size_t at = 0;
  // With "at" equal to the size, one more pass finds no words and ends the loop. Empty segments,
  // as after a closing ";" or in ";;", add no directive.
  while (at <= text.size()) {
    const auto end = std::min(text.find(';', at), text.size());
    auto words = split_blanks(text.substr(at, end - at));
    if (!words.empty()) {
      Directive directive{std::move(words.front()), {}};
      directive.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
      policy.directives.push_back(std::move(directive));
    }
    at = end + 1;
  }
  return policy;
}

std::string ContentPolicy::text() const {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
  }
  return out;
}

// Returns the first directive of that name, compared exactly. The reference points into the
// vector, so a later call that appends another directive may invalidate it.
ContentPolicy::Directive& ContentPolicy::directive(std::string_view name) {
  const auto found = std::ranges::find(directives, name, &Directive::name);
  if (found != directives.end()) return *found;
  return directives.emplace_back(Directive{std::string(name), {}});
}

void ContentPolicy::add_source(std::string_view name, std::string_view source) {
  auto& sources = directive(name).sources;
  if (std::ranges::find(sources, source) == sources.end()) sources.emplace_back(source);
}

std::string compose_page_csp(std::string_view configured, const PagePolicyInputs& inputs,
                             const LocalOrigins& origins) {
  auto policy = ContentPolicy::parse(configured);

  if (!inputs.script_nonces.empty() || !inputs.script_hashes.empty()) {
    // In the browser a script-src replaces the default-src fallback. Naming 'self' keeps the
    // page's own script files allowed even when the directive is created here with nothing but
    // nonces and hashes besides.
    policy.add_source("script-src", "'self'");
    // Nonces and hashes are appended without the duplicate check that add_source makes.
    for (const auto nonce : inputs.script_nonces) policy.directive("script-src").sources.push_back(nonce_source(nonce));
    for (const auto& hash : inputs.script_hashes) policy.directive("script-src").sources.push_back(hash);
  }
  if (!inputs.style_nonces.empty()) {
    policy.add_source("style-src", "'self'");
    for (const auto nonce : inputs.style_nonces) policy.directive("style-src").sources.push_back(nonce_source(nonce));
  }

  for (const auto& origin : origins.ipc) policy.add_source("connect-src", origin);
  for (const auto& origin : origins.asset) {
    policy.add_source("media-src", origin);
    policy.add_source("connect-src", origin);
  }
  // Added whether or not there are any asset origins, so the composed policy has a media-src in
  // every case.
  policy.add_source("media-src", "blob:");
  return policy.text();
}

}  // namespace parlavo::fw
