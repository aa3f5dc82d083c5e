/*
 * Runs a GET and follows its redirects one hop at a time. Each round checks the current address,
 * performs a single transfer, and either returns its end or resolves the Location into the next
 * address. The handler sees only the answer that is not followed, because perform() ends a
 * followed redirect before its head is handed over.
 */
#include "http/fetch.hpp"

#include "http/address.hpp"
#include "http/transfer.hpp"

namespace parlavo::http {
namespace {

Transfer transfer_of(const std::string& url, const FetchOptions& options) {
  Transfer transfer;
  transfer.url = url;
  transfer.headers = options.headers;
  transfer.connect_timeout = options.connect_timeout;
  transfer.read_timeout = options.read_timeout;
  transfer.total_timeout = options.total_timeout;
  transfer.hand_back_redirects = options.max_redirects > 0;
  transfer.cancel = options.cancel;
  return transfer;
}

}  // namespace

std::expected<FetchEnd, FetchFailure> fetch(const std::string& url, const FetchOptions& options,
                                            ResponseHandler& handler) {
  std::string current = url;
  // Counts the redirects already followed. With max_redirects 2, up to three requests go out, and
  // a redirect from the third is the failure.
  for (int redirects = 0;; ++redirects) {
    if (!address_allowed(current, options.allow_loopback_http)) {
      return std::unexpected(FetchFailure{"refusing to fetch " + current + ": only https addresses are allowed"});
    }
    // A new Transfer for each hop, so the time limits start afresh each time and do not bound the
    // chain as a whole.
    const auto outcome = perform(transfer_of(current, options), handler);
    switch (outcome.end) {
      case TransferEnd::Completed:
        return FetchEnd::Completed;
      case TransferEnd::StoppedByHandler:
        return FetchEnd::StoppedByHandler;
      case TransferEnd::Cancelled:
        return FetchEnd::Cancelled;
      case TransferEnd::ReadStalled:
        return std::unexpected(FetchFailure{
            "operation timed out: no data arrived for " + std::to_string(options.read_timeout.count()) + " ms", true});
      case TransferEnd::NoAnswer:
        return std::unexpected(FetchFailure{"the server sent no answer"});
      case TransferEnd::Failed:
        return std::unexpected(FetchFailure{outcome.error_text, outcome.timed_out});
      case TransferEnd::Redirected:
        break;
    }
    if (redirects >= options.max_redirects) {
      return std::unexpected(FetchFailure{"Maximum (" + std::to_string(options.max_redirects) + ") redirects followed"});
    }
    // Redirected is reported only when a Location was present, so the dereference holds. A
    // relative target is read against the hop that sent it, not the first address.
    const auto next = resolve_location(current, *outcome.location);
    if (!next) return std::unexpected(FetchFailure{"the answer redirected to an unreadable address"});
    current = *next;
  }
}

}  // namespace parlavo::http
