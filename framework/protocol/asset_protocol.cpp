/*
 * Turns a GET for a local file into a response. serve() wraps refuse_or_open(), which decodes the
 * path, has the scope open the file and passes the open descriptor to file_answer(), where the
 * Range header selects the body. A body is a list of text pieces and file slices; the slices refer
 * to the descriptor carried in the response, so no file content is read here.
 */
#include "framework/protocol/asset_protocol.hpp"

#include <fmt/format.h>

#include "framework/protocol/byte_range.hpp"
#include "framework/protocol/nonce.hpp"
#include "framework/protocol/percent.hpp"
#include "runtime/log.hpp"

namespace parlavo::fw {
namespace {

const auto& asset_log() {
  static const auto log = log::get("parlavo::framework::asset");
  return log;
}

HttpResponse text_response(int status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.mime = "text/plain";
  response.body.emplace_back(std::move(text));
  return response;
}

std::string content_range(const ByteRange& range, std::uint64_t size) {
  return fmt::format("bytes {}-{}/{}", range.first, range.last, size);
}

// Both ends of a range are inclusive, hence the + 1: bytes 0-99 become offset 0, length 100.
FileSlice slice_of(const ByteRange& range) { return {range.first, range.last - range.first + 1}; }

// A boundary no file is likely to hold: 128 random bits.
Result<std::string> make_boundary() {
  const auto high = random_u64();
  const auto low = random_u64();
  // Either draw can fail; when both do, the first error is reported.
  if (!high || !low) return fail(high ? low.error().message : high.error().message);
  return fmt::format("parlavo-{:016x}{:016x}", *high, *low);
}

void fill_multipart(HttpResponse& response, const std::vector<ByteRange>& ranges, std::uint64_t size,
                    std::string_view mime, std::string_view boundary) {
  response.mime = "multipart/byteranges; boundary=" + std::string(boundary);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // From the second part on, a line break must separate the delimiter from the file bytes before
    // it; the first part has nothing to end.
    response.body.emplace_back(fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: {}\r\n\r\n",
                                           i == 0 ? "" : "\r\n", boundary, mime, content_range(ranges[i], size)));
    response.body.emplace_back(slice_of(ranges[i]));
  }
  response.body.emplace_back(fmt::format("\r\n--{}--\r\n", boundary));
}

// The whole file, one range, several ranges as multipart/byteranges, or 416.
HttpResponse file_answer(OpenedFile opened, std::optional<std::string_view> range_header) {
  HttpResponse answer;
  const auto size = opened.size;
  const auto mime = asset_mime(opened.path);
  answer.mime = std::string(mime);
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  answer.file = std::make_shared<const UniqueFd>(std::move(opened.fd));

  const auto range = parse_range(range_header, size);
  switch (range.kind) {
    case RangeRequest::Kind::Whole:
      // An empty file adds no slice, so the body list stays empty.
      if (size > 0) answer.body.emplace_back(FileSlice{0, size});
      break;
    case RangeRequest::Kind::Unsatisfiable:
      answer.status = 416;
      answer.file.reset();
      answer.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
      break;
    case RangeRequest::Kind::Partial:
      answer.status = 206;
      if (range.ranges.size() == 1) {
        answer.headers.emplace_back("Content-Range", content_range(range.ranges.front(), size));
        answer.body.emplace_back(slice_of(range.ranges.front()));
      } else {
        const auto boundary = make_boundary();
        // Returning a fresh response drops the half-built 206 along with its descriptor.
        if (!boundary) return text_response(500, boundary.error().message);
        fill_multipart(answer, range.ranges, size, mime, *boundary);
      }
      break;
  }
  return answer;
}

}  // namespace

std::optional<std::string> file_path_from_request_path(std::string_view raw_path) {
  // The query is cut before decoding, so an encoded %3F stays part of the file name.
  auto decoded = percent_decode_strict(strip_query_and_fragment(raw_path));
  // For example "/%2Fhome%2Fa.wav" decodes to "//home/a.wav" and becomes "/home/a.wav".
  if (decoded && decoded->starts_with("//")) decoded->erase(0, 1);
  return decoded;
}

std::string_view asset_mime(std::string_view path) {
  const auto dot = path.rfind('.');
  // A dot in a folder name can be the last one: "/a.b/c" yields ".b/c", which matches nothing and
  // gets the default type.
  const auto extension = dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
  // The web view's media player takes WAV under this name, not audio/wave.
  if (extension == ".wav" || extension == ".WAV") return "audio/x-wav";
  return "application/octet-stream";
}

AssetProtocol::AssetProtocol(std::shared_ptr<const AssetScope> scope, AssetProtocolOptions options)
    : scope_(std::move(scope)), options_(std::move(options)) {}

HttpResponse AssetProtocol::serve(const HttpRequest& request) const {
  auto response = refuse_or_open(request);
  // Added to refusals as well, so a page can also read a 403 or 404 answer.
  if (!options_.page_origin.empty()) {
    response.headers.emplace_back("Access-Control-Allow-Origin", options_.page_origin);
  }
  return response;
}

HttpResponse AssetProtocol::refuse_or_open(const HttpRequest& request) const {
  if (request.method != "GET") return text_response(405, "method not allowed");
  const auto path = file_path_from_request_path(request.path);
  if (!path) {
    asset_log()->warn("asset request refused, malformed address: {}", request.path);
    return text_response(403, "forbidden");
  }
  auto opened = scope_->open(*path);
  if (!opened) {
    // The scope reports Missing only after admitting the folder or file, so a path outside it gets
    // 403 whether or not the file exists.
    if (opened.error().kind == ScopeRefusal::Kind::Missing) return text_response(404, "not found");
    asset_log()->warn("asset request refused ({}): {}", opened.error().reason, *path);
    return text_response(403, "forbidden");
  }
  return file_answer(std::move(*opened), find_header(request.headers, "Range"));
}

}  // namespace parlavo::fw
