/*
 * Reads a picture file whole and test-decodes it before the tray is given its path, so that a
 * failed read or decode returns an error and leaves the tray uncalled.
 */
#include "tray/indicator_host.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "framework/desktop/png_codec.hpp"

namespace parlavo::tray {

Status IndicatorIconHost::set_icon(const std::filesystem::path& picture) {
  std::ifstream in(picture, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}: {}", picture.string(), std::strerror(errno)));
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Only success matters here; the decoded pixels are dropped.
  if (auto decoded = fw::decode_png(bytes); !decoded) return std::unexpected(decoded.error());
  fw::TrayImage image;
  image.source = picture;
  return tray_->set_icon(std::move(image));
}

}  // namespace parlavo::tray
