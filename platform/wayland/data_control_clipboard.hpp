#pragma once
// The clipboard on Wayland through the data-control protocol
// (zwlr_data_control_manager_v1), which lets a client without keyboard
// focus read and set the selection, as a paste in the background must.
// Text goes out as UTF-8 under every text type the toolkits ask for; images
// go back under each image type their owner offered. Every new selection
// (ours or another program's) moves the change counter. A read that gets no
// answer in time is an error, never an empty clipboard: its owner may still
// hold data the user wants back.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/clipboard.hpp"
#include "framework/services/interfaces.hpp"
#include "platform/wayland/wayland_display.hpp"

struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace parlavo::platform::wayland {

// The types a text is offered under, the first preferred when reading.
inline constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                             "STRING"};

class DataControlClipboard final : public fw::ClipboardService {
 public:
  // An error when the compositor offers no data-control manager.
  static Result<std::shared_ptr<DataControlClipboard>> open(std::shared_ptr<WaylandDisplay> display);
  ~DataControlClipboard() override;

  Result<std::optional<std::string>> read_text() override;
  Status write_text(std::string text) override;
  Result<std::optional<fw::RgbaImage>> read_image() override;
  Status write_image(const fw::RgbaImage& image) override;
  Status clear() override;

  // The image in every image type its owner offers, as it answered each.
  Result<std::optional<platform::ClipboardImage>> read_image_forms();
  Status write_image_forms(const platform::ClipboardImage& image);
  std::uint64_t change_count() const { return changes_.load(); }
  // When the counter last moved; nothing before the first change.
  std::optional<std::chrono::steady_clock::time_point> changed_at() const {
    const auto at = changed_at_.load();
    if (at == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
  }
  // The requests other programs made for the content last written, oldest
  // first (the newest kRequestsKept of them); any thread.
  std::vector<platform::ClipboardRequest> requests() const;
  static constexpr std::size_t kRequestsKept = 4096;

  static constexpr std::chrono::milliseconds kReadLimit{2000};

 private:
  struct Offer {
    zwlr_data_control_offer_v1* offer = nullptr;
    std::vector<std::string> types;
  };
  struct Content {
    std::map<std::string, std::vector<std::uint8_t>> forms;  // by type
    bool text = false;
  };

  explicit DataControlClipboard(std::shared_ptr<WaylandDisplay> display) : display_(std::move(display)) {}
  // The current selection's types; nothing while the clipboard is empty.
  std::optional<std::vector<std::string>> current_types();
  Result<std::vector<std::uint8_t>> receive(const std::string& type);
  Status own(Content content);
  // Called on the dispatch thread for each request of the content last written.
  void note_request(const char* type);

  std::shared_ptr<WaylandDisplay> display_;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  // Below: the dispatch thread's, under the display's lock.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
  Offer current_;
  zwlr_data_control_source_v1* source_ = nullptr;
  std::map<zwlr_data_control_source_v1*, Content> sources_;
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<std::chrono::steady_clock::rep> changed_at_{0};
  mutable std::mutex requests_mutex_;
  std::vector<platform::ClipboardRequest> requests_;  // of the content last written
  friend struct DataControlListeners;
};

}  // namespace parlavo::platform::wayland
