/*
 * Gathers a built front end from disk into memory for embedding. Each regular file is read, keyed
 * by its path, typed by its extension and compressed; the list is then sorted, and only after that
 * are script hashes taken, so they follow key order. Hashes cover the plain bytes of script files
 * and of the inline scripts cut out of HTML pages. The first failure stops the collection and is
 * returned.
 */
#include "framework/embed/front_end.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace parlavo::fw::embed {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Works byte by byte, so the length stays the same; inline_scripts relies on that. The unsigned
  // char parameter matters because tolower is undefined for negative values.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string key_of(const std::filesystem::path& relative) {
  std::string key;
  // Joins with "/" on any platform: assets/main.js becomes "/assets/main.js".
  for (const auto& component : relative) key += "/" + component.string();
  return key;
}

}  // namespace

std::string mime_for_key(std::string_view key) {
  const auto dot = key.rfind('.');
  // The last dot decides, in any letter case. A key without a dot gets the generic binary type.
  const auto extension = lower(dot == std::string_view::npos ? std::string_view{} : key.substr(dot));
  if (extension == ".html" || extension == ".htm") return "text/html";
  if (extension == ".js" || extension == ".mjs") return "text/javascript";
  if (extension == ".css") return "text/css";
  if (extension == ".png") return "image/png";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".json") return "application/json";
  return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> brotli_compress(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data())) {
    return fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

Result<std::string> sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 unavailable");
  }
  // A 32-byte digest gives 4 * (34 / 3) + 1 = 45 bytes: 44 of base64 and one for the NUL that
  // EVP_EncodeBlock appends. The resize below drops the NUL.
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  const auto written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  // Tags are searched in the lower-case copy but bodies are cut from the original at the same
  // offsets, since a hash must match the page's exact bytes. In "<script>a()</script>" the tag
  // ends at 7 and the close is at 11, so the body is the 3 bytes from 8.
  const auto text = lower(html);
  for (auto open = text.find("<script"); open != std::string::npos; open = text.find("<script", open + 1)) {
    const auto tag_end = text.find('>', open);
    if (tag_end == std::string::npos) break;
    const auto close = text.find("</script", tag_end);
    // A script that is never closed ends the scan; those found before it are kept.
    if (close == std::string::npos) break;
    const auto attributes = std::string_view(text).substr(open + 7, tag_end - open - 7);
    // White space is required before "src", so that an attribute such as "data-src" does not make
    // a script external.
    const bool external = attributes.find(" src") != std::string_view::npos ||
                          attributes.find("\tsrc") != std::string_view::npos ||
                          attributes.find("\nsrc") != std::string_view::npos;
    if (!external) scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    open = close;
  }
  return scripts;
}

Result<FrontEnd> collect_front_end(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return fail("no front-end folder at " + folder.string());

  FrontEnd front_end;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto plain = read_file(it->path());
    if (!plain) return std::unexpected(plain.error());
    const auto key = key_of(it->path().lexically_relative(folder));
    auto brotli = brotli_compress(*plain);
    if (!brotli) return fail(key + ": " + brotli.error().message);
    front_end.files.push_back({key, mime_for_key(key), std::move(*plain), std::move(*brotli)});
  }
  // The loop stops both at the end and on a listing error; this tells them apart, so a partial
  // list is not returned as complete.
  if (ec) return fail("cannot list " + folder.string() + ": " + ec.message());
  // Directory order is unspecified; sorting makes the result the same for the same files.
  std::ranges::sort(front_end.files, {}, &FrontEndFile::key);

  for (const auto& file : front_end.files) {
    if (file.mime == "text/javascript") {
      auto hash = sha256_source(file.plain);
      if (!hash) return std::unexpected(hash.error());
      front_end.script_hashes.push_back(std::move(*hash));
    } else if (file.mime == "text/html") {
      // Creates the page's entry even when it has no inline script, so such a page maps to an
      // empty list.
      auto& hashes = front_end.page_hashes[file.key];
      for (const auto& script : inline_scripts(file.plain)) {
        auto hash = sha256_source(script);
        if (!hash) return std::unexpected(hash.error());
        hashes.push_back(std::move(*hash));
      }
    }
  }
  return front_end;
}

}  // namespace parlavo::fw::embed
