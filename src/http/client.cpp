/*
 * Sends one request and returns its answer in memory. The Request becomes a Transfer, perform()
 * runs it and feeds a Collected handler, and the way it ended decides between an Answer and a
 * TransportFailure. An HTTP error status counts as an Answer; failures are for requests that
 * brought none.
 */
#include "http/client.hpp"

namespace parlavo::http {
namespace {

// Collects the answer whole, up to kMaxAnswerBytes.
class Collected final : public ResponseHandler {
 public:
  bool on_head(const ResponseHead& head) override {
    answer.status = head.status;
    return true;
  }
  bool on_body(std::span<const char> piece) override {
    // Checked before appending, so the body never exceeds the limit: exactly 16 MiB passes, one
    // byte more drops the whole piece and stops the transfer.
    if (answer.body.size() + piece.size() > kMaxAnswerBytes) {
      answer.body_too_large = true;
      return false;
    }
    answer.body.append(piece.data(), piece.size());
    return true;
  }
  Answer answer;
};

// The result points into `request` (body) and at `pool`, so both must outlive the transfer. With
// both bodies set, json_body wins and content_type is ignored.
Transfer transfer_of(const Request& request, const Limits& limits, const ConnectionPool& pool) {
  Transfer transfer;
  transfer.method = request.method;
  transfer.url = request.url;
  transfer.headers = request.headers;
  if (request.bearer) transfer.headers.push_back("Authorization: Bearer " + *request.bearer);
  if (request.json_body) {
    transfer.headers.emplace_back("Content-Type: application/json");
    transfer.body = &*request.json_body;
  } else if (request.body) {
    if (!request.content_type.empty()) transfer.headers.push_back("Content-Type: " + request.content_type);
    transfer.body = &*request.body;
  }
  transfer.total_timeout = request.timeout.value_or(limits.request);
  transfer.cancel = request.cancel;
  transfer.pool = &pool;
  return transfer;
}

}  // namespace

Client::Client(Limits limits) : limits_(limits), pool_({limits.idle_pool, limits.keep_alive}) {}

std::expected<Answer, TransportFailure> Client::send(const Request& request) {
  Collected collected;
  const auto outcome = perform(transfer_of(request, limits_, pool_), collected);
  switch (outcome.end) {
    case TransferEnd::Completed:
    case TransferEnd::StoppedByHandler:  // too large: the status stands
      return std::move(collected.answer);
    case TransferEnd::Cancelled:
      return std::unexpected(TransportFailure{false, true});
    case TransferEnd::Failed:
      return std::unexpected(TransportFailure{outcome.timed_out, false});
    // transfer_of() sets neither a read limit nor hand_back_redirects, so only NoAnswer can get
    // here; it is reported with both flags false.
    case TransferEnd::ReadStalled:
    case TransferEnd::Redirected:
    case TransferEnd::NoAnswer:
      break;
  }
  return std::unexpected(TransportFailure{});
}

std::shared_ptr<Client> ClientSlot::get() {
  // Held during the build too, so simultaneous first callers end up with one client and one pool.
  std::lock_guard lock(mutex_);
  if (!client_) {
    auto built = std::make_shared<Client>(limits_);
    if (!built->usable()) return nullptr;
    client_ = std::move(built);
  }
  return client_;
}

}  // namespace parlavo::http
