// An image on the user's clipboard survives a dictation's paste: it is saved
// in the forms its owner offered and put back under the same targets, never
// read as text (xclip answers every target, text ones included, with its
// image's bytes).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/desktop/png_codec.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::delivery::x11 {
namespace {

using namespace std::chrono_literals;

std::string clipboard_as(const std::string& target) {
  return test::run_tool_output({"xclip", "-selection", "clipboard", "-o", "-t", target}).out;
}

// The clipboard's image targets, in the owner's order.
std::vector<std::string> image_targets() {
  std::vector<std::string> out;
  std::istringstream lines(clipboard_as("TARGETS"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("image/")) out.push_back(line);
  }
  return out;
}

bool offers(const std::string& target) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto targets = image_targets();
    if (std::find(targets.begin(), targets.end(), target) != targets.end()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A GTK program that puts a picture on the clipboard and serves it until it
// is ended.
const std::vector<std::string> kGtkImageOwner{
    "/usr/bin/python3", "-c",
    "import gi\n"
    "gi.require_version('Gtk', '3.0')\n"
    "from gi.repository import Gtk, Gdk, GdkPixbuf\n"
    "picture = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, 4, 3)\n"
    "picture.fill(0x3366ccff)\n"
    "Gtk.Clipboard.get_default(Gdk.Display.get_default()).set_image(picture)\n"
    "Gtk.main()\n"};

std::string small_png() {
  fw::RgbaImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 128}};
  auto png = fw::encode_png(image);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

TEST(X11Paste, AnImageComesBackUnderTheTargetsItsOwnerOffered) {
  PARLAVO_REQUIRE_DESKTOP();
  const auto png = small_png();
  ASSERT_FALSE(png.empty());
  struct Case {
    const char* owner;
    std::string sign;  // the target that shows the owner has taken the clipboard
  };
  for (const Case& c : {Case{"xclip", "image/png"}, Case{"gtk", "image/bmp"}}) {
    SCOPED_TRACE(c.owner);
    X11PasteRig rig;
    ASSERT_TRUE(rig.open());
    rig.settings.paste_method = settings::PasteMethod::Automatic;
    auto app = test::FieldApp::start({});
    ASSERT_TRUE(app) << app.error().message;
    std::unique_ptr<test::BackgroundProgram> gtk;
    if (std::string(c.owner) == "xclip") {
      ASSERT_EQ(test::run_tool_output({"xclip", "-selection", "clipboard", "-t", "image/png", "-i"}, png, false)
                    .exit_code,
                0);
    } else {
      gtk = std::make_unique<test::BackgroundProgram>(kGtkImageOwner);
      ASSERT_TRUE(gtk->started());
    }
    ASSERT_TRUE(offers(c.sign));
    const auto offered = image_targets();
    // Each read makes the owner encode the picture afresh, and GTK's TIFF
    // writer leaves padding bytes unwritten: a form the owner does not give
    // alike on every read can only be held to its size.
    std::vector<std::string> bytes_before;
    std::vector<bool> repeatable;
    for (const auto& target : offered) {
      bytes_before.push_back(clipboard_as(target));
      repeatable.push_back(clipboard_as(target) == bytes_before.back() && clipboard_as(target) == bytes_before.back());
    }

    auto pasted = rig.paste("hello world");
    ASSERT_TRUE(pasted) << pasted.error().message;
    auto arrived = (*app)->wait_for_text("hello world");
    EXPECT_TRUE(arrived) << arrived.error().message;
    EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});

    EXPECT_EQ(image_targets(), offered);
    for (std::size_t i = 0; i < offered.size(); ++i) {
      const auto after = clipboard_as(offered[i]);
      if (repeatable[i])
        EXPECT_EQ(after, bytes_before[i]) << offered[i];
      else
        EXPECT_EQ(after.size(), bytes_before[i].size()) << offered[i];
    }
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "");  // no image bytes passed off as text
  }
}

}  // namespace
}  // namespace parlavo::delivery::x11
