/*
 * Answers the control commands that arrive over HTTP. The command is the path after
 * kControlPrefix, and it is matched together with the method; each branch reads its arguments from
 * the query or from a JSON body, acts on the service or its state, and returns at once. JSON
 * errors thrown in a branch meet in one handler at the end.
 */
#include "codec.hpp"
#include "service_impl.hpp"
#include "state.hpp"

namespace parlavo::fake_service {

Response FakeService::Impl::control(const JournalEntry& entry) {
  // The path must begin with the prefix: it is cut by length without a check, and substr throws
  // when the path is shorter.
  const std::string command = entry.path.substr(kControlPrefix.size());
  // The fallback stands in for a missing parameter only; "name=" yields an empty string.
  const auto query = [&](const char* name, std::string fallback) {
    return query_value(entry.query, name).value_or(std::move(fallback));
  };
  const auto number = [&](const char* name, std::uint64_t fallback) -> std::uint64_t {
    const auto text = query_value(entry.query, name);
    if (!text) return fallback;
    try {
      // stoull throws when the text does not start with a number or the number is too large, and
      // both cases use the fallback.
      return std::stoull(*text);
    } catch (const std::exception&) {
      return fallback;
    }
  };
  try {
    if (command == "script" && entry.method == "POST") {
      auto rules = rules_from_json(json::parse(entry.body));
      if (!rules) return json_response(400, ordered_json{{"error", rules.error().message}});
      // Counted before the move, which leaves the list in no state to be asked.
      const auto count = rules->size();
      load(std::move(*rules));
      return json_response(200, ordered_json{{"loaded", count}});
    }
    if (command == "release" && entry.method == "POST") {
      release(query("name", "stall"));
      return json_response(200, ordered_json::object());
    }
    if (command == "wait" && entry.method == "GET") {
      // The answer to this request is held back until the requests have been seen or the time is
      // up, so a shell script can wait simply by making the call. Without parameters it waits up
      // to 10 s for one request.
      const bool seen = wait_for(query("method", "*"), query("path", "*"), number("count", 1),
                                 std::chrono::milliseconds(number("timeout_ms", 10000)));
      return json_response(seen ? 200 : 408, ordered_json{{"seen", seen}});
    }
    if (command == "wait-held" && entry.method == "GET") {
      const bool seen = wait_for_held(query("name", "stall"), number("count", 1),
                                      std::chrono::milliseconds(number("timeout_ms", 10000)));
      return json_response(seen ? 200 : 408, ordered_json{{"seen", seen}});
    }
    if (command == "journal" && entry.method == "GET") {
      // Made an array explicitly: a default ordered_json is null, and an empty journal would then
      // be answered with null, not [].
      ordered_json entries = ordered_json::array();
      for (const auto& item : journal()) entries.push_back(entry_to_json(item));
      return json_response(200, entries);
    }
    if (command == "reset" && entry.method == "POST") {
      reset();
      return json_response(200, ordered_json::object());
    }
    if (command == "offer" && entry.method == "POST") {
      const auto body = json::parse(entry.body);
      std::optional<std::string> notes;
      // A missing, null or non-string "notes" means an offer without notes, whereas a missing
      // "version" throws in at() and ends as a 400. The contains() check has to come first, since
      // operator[] on a const value must not be given a missing key.
      if (body.contains("notes") && body["notes"].is_string()) notes = body["notes"].get<std::string>();
      auto offered = state_.releases.offer(body.at("version").get<std::string>(), notes);
      if (!offered) return json_response(500, ordered_json{{"error", offered.error().message}});
      return json_response(200, ordered_json::object());
    }
    if (command == "sign-in" && entry.method == "POST") {
      const auto body = json::parse(entry.body);
      const auto pair = state_.accounts.sign_in(body.at("email").get<std::string>());
      return json_response(200, ordered_json{{"refresh_token", pair.refresh_token}});
    }
    if (command == "create-dictionary" && entry.method == "POST") {
      // A shared dictionary owned by the account with this address.
      const auto body = json::parse(entry.body);
      const auto email = body.at("email").get<std::string>();
      // Signing in yields an access token, and looking up its owner yields the account that
      // create() takes.
      const auto owner = state_.accounts.owner(state_.accounts.sign_in(email).access_token);
      auto created = state_.dictionaries.create(owner->account, email, body.at("name").get<std::string>());
      // A refusal carries its own status and body, which are passed on as they are.
      if (auto* refused = std::get_if<DictionaryStore::Refusal>(&created)) return json_response(refused->status, refused->body);
      return json_response(200, std::get<ordered_json>(created));
    }
    if (command == "add-member" && entry.method == "POST") {
      const auto body = json::parse(entry.body);
      // "signed_in": the address signs in first, so its account exists and
      // the dictionary shows for it.
      const auto email = body.at("email").get<std::string>();
      // Only the effect counts here, so the tokens are dropped. It has to come before account_of()
      // below, which looks up the same address.
      if (body.value("signed_in", false)) (void)state_.accounts.sign_in(email);
      const auto member = state_.dictionaries.add_member(body.at("dictionary").get<std::int64_t>(), email,
                                                         state_.accounts.account_of(email));
      if (!member) return json_response(404, ordered_json{{"error", "no such dictionary"}});
      return json_response(200, ordered_json{{"member", *member}});
    }
    if (command == "release-faults" && entry.method == "POST") {
      const auto body = json::parse(entry.body);
      // Starts from fresh defaults, not from the faults in force, so a key left out of the body
      // falls back to its default.
      ReleaseFaults faults;
      faults.honour_range = body.value("honour_range", true);
      faults.content_length = body.value("content_length", true);
      // These settings have no default to fall back on, so they are touched only when the key is
      // present. A null value is not the same as a missing key: get() throws on it, which gives a
      // 400.
      if (body.contains("stall_after")) faults.stall_after = body["stall_after"].get<std::uint64_t>();
      if (body.contains("drop_after")) faults.drop_after = body["drop_after"].get<std::uint64_t>();
      faults.wrong_checksum = body.value("wrong_checksum", false);
      if (body.contains("checksum_text")) faults.checksum_text = body["checksum_text"].get<std::string>();
      // "redirect_hops" alone switches redirection on; "redirect_base" and "redirect_checksums"
      // are ignored without it.
      if (body.contains("redirect_hops")) {
        faults.redirect = Redirect{body.value("redirect_base", std::string()), body["redirect_hops"].get<int>(),
                                   body.value("redirect_checksums", true)};
      }
      // The type of the default decides the type that value() reads, so a plain 0 would read the
      // number as int.
      faults.range_shift = body.value("range_shift", std::uint64_t{0});
      faults.piece_delay = std::chrono::milliseconds(body.value("piece_delay_ms", std::int64_t{0}));
      faults.piece_size = body.value("piece_size", std::size_t{16384});
      // Handed over only after every key has been read, so a body with a wrongly typed value
      // changes nothing.
      state_.releases.set_faults(faults);
      return json_response(200, ordered_json::object());
    }
  } catch (const json::exception& error) {
    // Covers text that is not JSON, keys missing from at() and values of the wrong type; other
    // exceptions pass through to the caller.
    return json_response(400, ordered_json{{"error", error.what()}});
  }
  // Also reached by a known command with the wrong method, such as GET for "reset".
  return json_response(404, ordered_json{{"error", "no such control command"}});
}

}  // namespace parlavo::fake_service
