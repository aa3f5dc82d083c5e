/*
 * Converts between tightly packed RGBA pixels and PNG bytes through libpng's simplified API. Both
 * directions work in memory and turn libpng's failures into error results carrying its message.
 */
#include "framework/desktop/png_codec.hpp"

#include <png.h>

#include <cstring>
#include <string>

namespace parlavo::fw {

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return fail("the image is empty");
  // Widening to size_t before multiplying avoids 32-bit wraparound. A 2x3 image needs 24 bytes.
  if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return fail("the image's pixels do not match its size");
  }
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width;
  info.height = image.height;
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this pass only measures the output; the second one writes it.
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    return fail(std::string("cannot encode the image: ") + info.message);
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&info, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    return fail(std::string("cannot encode the image: ") + info.message);
  }
  // size now holds the bytes actually written, which may be fewer than were reserved.
  out.resize(size);
  return out;
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&info, png.data(), png.size())) {
    return fail(std::string("cannot read the image: ") + info.message);
  }
  // Set after the header is read, so that libpng converts grey, palette or RGB sources to four
  // channels.
  info.format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = info.width;
  image.height = info.height;
  image.rgba.resize(PNG_IMAGE_SIZE(info));
  if (!png_image_finish_read(&info, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&info);
    return fail(std::string("cannot read the image: ") + info.message);
  }
  return image;
}

}  // namespace parlavo::fw
