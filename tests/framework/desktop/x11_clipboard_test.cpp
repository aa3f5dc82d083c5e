#include "platform/x11/x11_clipboard.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/display_support.hpp"
#include "framework/desktop/png_codec.hpp"

namespace parlavo::fw {
namespace {

std::vector<char*> xclip_argv(std::vector<std::string>& args) {
  static std::string name = "xclip", selection = "-selection", clipboard = "clipboard";
  std::vector<char*> argv{name.data(), selection.data(), clipboard.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// What xclip reads from the clipboard of the test display.
std::string xclip_out(std::vector<std::string> args) {
  args.insert(args.begin(), "-o");
  auto argv = xclip_argv(args);
  gchar* out = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  GBytes* bytes = nullptr;
  // g_spawn_sync stops at the first NUL: read the output as bytes instead.
  GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!process || !g_subprocess_communicate(process, nullptr, nullptr, &bytes, nullptr, &error)) {
    ADD_FAILURE() << "xclip failed: " << error->message;
    g_error_free(error);
    if (process) g_object_unref(process);
    return {};
  }
  out = static_cast<gchar*>(g_bytes_unref_to_data(bytes, &length));
  std::string text(out ? out : "", length);
  g_free(out);
  g_object_unref(process);
  return text;
}

// Hands `input` to xclip, which takes the selection and stays in the
// background to serve it (until another client takes it).
void xclip_in(std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), "-i");
  auto argv = xclip_argv(args);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(
      argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE), &error);
  GBytes* bytes = g_bytes_new(input.data(), input.size());
  if (!process || !g_subprocess_communicate(process, bytes, nullptr, nullptr, nullptr, &error)) {
    ADD_FAILURE() << "xclip failed: " << error->message;
    g_error_free(error);
  }
  g_bytes_unref(bytes);
  if (process) g_object_unref(process);
}

RgbaImage test_image() {
  RgbaImage image{3, 2, {}};
  for (std::uint8_t i = 0; i < 24; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 10));
  return image;
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_DISPLAY();
    auto clipboard = platform::x11::X11Clipboard::open();
    ASSERT_TRUE(clipboard) << clipboard.error().message;
    clipboard_ = std::move(*clipboard);
  }
  void TearDown() override {
    // Ends an xclip still serving the selection.
    if (clipboard_) {
      EXPECT_TRUE(clipboard_->clear());
    }
  }

  // Waits for the counter to move past `since`: the owner change itself.
  bool changed_since(std::uint64_t since) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (clipboard_->change_count() == since) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::unique_ptr<platform::x11::X11Clipboard> clipboard_;
};

TEST_F(X11ClipboardTest, TextAndImagesWrittenByTheAppAreReadByAnotherClient) {
  const std::string text = "Grüße, ✓ dictated";
  ASSERT_TRUE(clipboard_->write_text(text));
  EXPECT_EQ(xclip_out({}), text);
  EXPECT_EQ(xclip_out({"-t", "UTF8_STRING"}), text);
  EXPECT_EQ(*clipboard_->read_text(), text);
  EXPECT_EQ(*clipboard_->read_image(), std::nullopt);

  ASSERT_TRUE(clipboard_->write_image(test_image()));
  const auto png = xclip_out({"-t", "image/png"});
  const auto decoded = decode_png(std::vector<std::uint8_t>(png.begin(), png.end()));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->rgba, test_image().rgba);
  EXPECT_EQ(*clipboard_->read_text(), std::nullopt);
}

TEST_F(X11ClipboardTest, WhatAnotherClientWritesIsReadAndMovesTheCounter) {
  auto before = clipboard_->change_count();
  xclip_in({}, "from elsewhere ☺");
  ASSERT_TRUE(changed_since(before));
  EXPECT_EQ(*clipboard_->read_text(), "from elsewhere ☺");

  const auto png = encode_png(test_image());
  ASSERT_TRUE(png);
  before = clipboard_->change_count();
  xclip_in({"-t", "image/png"}, std::string(png->begin(), png->end()));
  ASSERT_TRUE(changed_since(before));
  const auto image = clipboard_->read_image();
  ASSERT_TRUE(image) << image.error().message;
  ASSERT_TRUE(*image);
  EXPECT_EQ((*image)->rgba, test_image().rgba);
  // xclip answers a text target with the image's bytes too: not text.
  EXPECT_EQ(*clipboard_->read_text(), std::nullopt);
}

TEST_F(X11ClipboardTest, LargeTextArrivesWholeAndClearEmptiesTheClipboard) {
  // Larger than one X request: xclip hands it over in pieces.
  std::string large;
  for (int i = 0; large.size() < 1'500'000; ++i) large += "line " + std::to_string(i) + "\n";
  const auto before = clipboard_->change_count();
  xclip_in({}, large);
  ASSERT_TRUE(changed_since(before));
  EXPECT_EQ(*clipboard_->read_text(), large);

  ASSERT_TRUE(clipboard_->clear());
  EXPECT_EQ(*clipboard_->read_text(), std::nullopt);
  ASSERT_TRUE(clipboard_->write_text("mine"));
  ASSERT_TRUE(clipboard_->clear());
  EXPECT_EQ(*clipboard_->read_text(), std::nullopt);
  EXPECT_EQ(xclip_out({}), "");
}

// The server tells the old owner of every change, clears included; a write
// right after a clear runs before that note is read, and the note must not
// take the new text away (the clipboard would be ours with nothing to serve).
TEST_F(X11ClipboardTest, AWriteRightAfterAClearIsServed) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(clipboard_->clear());
    const auto text = "round " + std::to_string(round);
    ASSERT_TRUE(clipboard_->write_text(text));
    EXPECT_EQ(xclip_out({}), text);
    const auto read = clipboard_->read_text();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, text);
  }
}

}  // namespace
}  // namespace parlavo::fw
