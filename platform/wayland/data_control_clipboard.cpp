/*
 * Reads and owns the Wayland clipboard through the data-control protocol. The compositor's events
 * arrive in DataControlListeners, which keep the offers, the current selection and our own sources
 * up to date. A read asks the current offer for one type and takes the bytes from a pipe; a write
 * registers a source whose content stays in sources_ and is served by send() until the compositor
 * cancels it. own() and clear() end with a roundtrip, so that the resulting selection event has
 * been counted when they return.
 */
#include "platform/wayland/data_control_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "framework/desktop/png_codec.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace parlavo::platform::wayland {
namespace {

bool is_text_type(std::string_view type) {
  return std::ranges::find(kTextTypes, type) != std::end(kTextTypes);
}

void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  // The reader may go away mid-way; a broken pipe is its business.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A non-blocking pipe that is full gets up to a second to drain, counted anew at each stall;
    // after that the rest is dropped. If 65536 of 100000 bytes went in at first, the loop goes on
    // with the remaining 34464.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return;
      continue;
    }
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// libwayland keeps the addresses of these listener tables and of the clipboard given as data and
// copies neither. The tables are therefore static, and the clipboard must outlive its proxies,
// which its destructor destroys.
struct DataControlListeners {
  static void offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* self = static_cast<DataControlClipboard*>(data);
    self->offers_[offer].push_back(type);
  }
  static constexpr zwlr_data_control_offer_v1_listener offer{offer_type};

  static void data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
    auto* self = static_cast<DataControlClipboard*>(data);
    // Makes the entry at once, so that an offer without any type is known too and gets destroyed
    // with the rest. The types follow through offer_type, and the selection event then names the
    // offer.
    self->offers_[id];
    zwlr_data_control_offer_v1_add_listener(id, &offer, self);
  }
  static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
    auto* self = static_cast<DataControlClipboard*>(data);
    // The replaced offer is of no more use and must be destroyed by us. A null id means the
    // clipboard is now empty.
    if (self->current_.offer && self->current_.offer != id) zwlr_data_control_offer_v1_destroy(self->current_.offer);
    self->current_ = {};
    if (id) {
      // Moved out of offers_, not copied: the destructor destroys what is in offers_ and then
      // current_.offer, so an offer in both would be destroyed twice.
      auto node = self->offers_.extract(id);
      self->current_ = {id, node.empty() ? std::vector<std::string>{} : std::move(node.mapped())};
    }
    // The time is stored before the count, so whoever sees the new count finds a time at least as
    // recent.
    self->changed_at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    self->changes_.fetch_add(1);
  }
  static void finished(void* data, zwlr_data_control_device_v1* device) {
    auto* self = static_cast<DataControlClipboard*>(data);
    zwlr_data_control_device_v1_destroy(device);
    // own() and clear() check for null and return an error instead of using the destroyed device.
    self->device_ = nullptr;
  }
  static void primary_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
    auto* self = static_cast<DataControlClipboard*>(data);
    // The primary selection (middle-click paste) is not kept; its offer is destroyed here so that
    // such offers do not pile up.
    if (id) {
      self->offers_.erase(id);
      zwlr_data_control_offer_v1_destroy(id);
    }
  }
  static constexpr zwlr_data_control_device_v1_listener device{data_offer, selection, finished, primary_selection};

  static void send(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
    auto* self = static_cast<DataControlClipboard*>(data);
    // Looked up by source rather than taken from source_, as a replaced source can still be asked
    // for its content until it is cancelled.
    const auto it = self->sources_.find(source);
    if (it != self->sources_.end()) {
      const auto form = it->second.forms.find(type);
      if (form != it->second.forms.end()) {
        write_all(fd, form->second);
        // Only reads of the present content are noted, once the writing has ended; a late request
        // to an older source must not pass for a read of the new text.
        if (source == self->source_) self->note_request(type);
      }
    }
    // The descriptor is ours to close, and closing it is what tells the reader the content has
    // ended. It is closed for an unknown type too, so the reader gets nothing rather than waiting.
    close(fd);
  }
  static void cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<DataControlClipboard*>(data);
    self->sources_.erase(source);
    // When own() replaces our own selection, source_ already names the new source as the old one
    // is cancelled, and must then stay.
    if (self->source_ == source) self->source_ = nullptr;
    zwlr_data_control_source_v1_destroy(source);
  }
  static constexpr zwlr_data_control_source_v1_listener source{send, cancelled};
};

Result<std::shared_ptr<DataControlClipboard>> DataControlClipboard::open(std::shared_ptr<WaylandDisplay> display) {
  std::shared_ptr<DataControlClipboard> out(new DataControlClipboard(display));
  out->manager_ = static_cast<zwlr_data_control_manager_v1*>(
      display->bind("zwlr_data_control_manager_v1", &zwlr_data_control_manager_v1_interface, 1));
  if (!out->manager_) return fail("the compositor offers no data-control clipboard");
  out->seat_ = static_cast<wl_seat*>(display->bind("wl_seat", &wl_seat_interface, 1));
  if (!out->seat_) return fail("the compositor offers no seat");
  {
    auto held = display->lock();
    out->device_ = zwlr_data_control_manager_v1_get_data_device(out->manager_, out->seat_);
    // Set before the roundtrip below: libwayland drops events for a proxy without a listener, and
    // the first selection would be missed.
    zwlr_data_control_device_v1_add_listener(out->device_, &DataControlListeners::device, out.get());
  }
  // The current selection arrives at once.
  if (auto done = display->roundtrip(); !done) return std::unexpected(done.error());
  return out;
}

DataControlClipboard::~DataControlClipboard() {
  auto held = display_->lock();
  for (auto& [source, content] : sources_) zwlr_data_control_source_v1_destroy(source);
  for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
  if (current_.offer) zwlr_data_control_offer_v1_destroy(current_.offer);
  if (device_) zwlr_data_control_device_v1_destroy(device_);
  if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
  release_seat(seat_);
  // Destroy requests are only queued until the connection is flushed.
  display_->flush();
}

std::optional<std::vector<std::string>> DataControlClipboard::current_types() {
  auto held = display_->lock();
  // Nothing means an empty clipboard; an offer that names no types gives an empty list instead.
  if (!current_.offer) return std::nullopt;
  return current_.types;
}

Result<std::vector<std::uint8_t>> DataControlClipboard::receive(const std::string& type) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  {
    auto held = display_->lock();
    // The lock was released after current_types(), so the selection may have gone since.
    if (!current_.offer) {
      close(fds[0]);
      close(fds[1]);
      return fail("the clipboard changed while it was read");
    }
    zwlr_data_control_offer_v1_receive(current_.offer, type.c_str(), fds[1]);
    // Without the flush the request could stay in the buffer while the loop below waits for its
    // answer.
    display_->flush();
  }
  // libwayland sends a duplicate of the descriptor. Our copy has to go, or the pipe keeps a writer
  // and the end of the data is not seen.
  close(fds[1]);
  std::vector<std::uint8_t> bytes;
  // One limit for the whole transfer, not for each chunk.
  const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // A negative timeout would make poll wait forever, so 5 ms past the deadline becomes 0, which
    // still picks up bytes that are ready.
    const int ready = poll(&p, 1, static_cast<int>(std::max<long>(0, left.count())));
    if (ready == 0) {
      close(fds[0]);
      return fail(fmt::format("the clipboard's owner did not answer for {} within {} ms", type, kReadLimit.count()));
    }
    if (ready < 0 && errno == EINTR) continue;
    std::uint8_t chunk[65536];
    const auto n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fds[0]);
      return fail(std::string("reading the clipboard: ") + std::strerror(errno));
    }
    // End of file, when the owner has closed its side, is the sign that the content is complete.
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fds[0]);
  return bytes;
}

Result<std::optional<std::string>> DataControlClipboard::read_text() {
  const auto types = current_types();
  if (!types) return std::nullopt;
  for (const char* wanted : kTextTypes) {
    // The order of kTextTypes decides, not the order in which the owner offers its types.
    if (std::ranges::find(*types, wanted) == types->end()) continue;
    auto bytes = receive(wanted);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
  }
  return std::nullopt;
}

Result<std::optional<platform::ClipboardImage>> DataControlClipboard::read_image_forms() {
  const auto types = current_types();
  if (!types) return std::nullopt;
  platform::ClipboardImage image;
  auto& forms = image.forms;
  for (const auto& type : *types) {
    if (!type.starts_with("image/")) continue;
    auto bytes = receive(type);
    // One form that cannot be read fails the whole call, so the caller does not get a partial set.
    if (!bytes) return std::unexpected(bytes.error());
    forms.push_back({type, std::move(*bytes)});
  }
  if (forms.empty()) return std::nullopt;
  return image;
}

Result<std::optional<fw::RgbaImage>> DataControlClipboard::read_image() {
  auto forms = read_image_forms();
  if (!forms) return std::unexpected(forms.error());
  if (!*forms) return std::nullopt;
  for (const auto& form : (*forms)->forms) {
    // Only PNG is decoded: an image offered as image/jpeg alone ends in the error below, while a
    // clipboard without images gives nothing.
    if (form.target != "image/png") continue;
    auto image = fw::decode_png(form.bytes);
    if (!image) return std::unexpected(image.error());
    return *image;
  }
  return fail("the clipboard's image is not offered as PNG");
}

std::vector<platform::ClipboardRequest> DataControlClipboard::requests() const {
  std::lock_guard lock(requests_mutex_);
  return requests_;
}

void DataControlClipboard::note_request(const char* type) {
  std::lock_guard lock(requests_mutex_);
  // At the limit the oldest request makes room, which keeps the list bounded and in order of time.
  if (requests_.size() >= kRequestsKept) requests_.erase(requests_.begin());
  requests_.push_back({std::chrono::steady_clock::now(), type, is_text_type(type), std::nullopt});  // data-control never names the reader
}

Status DataControlClipboard::own(Content content) {
  {
    auto held = display_->lock();
    if (!device_) return fail("the compositor ended the clipboard device");
    auto* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_add_listener(source, &DataControlListeners::source, this);
    // The protocol forbids adding types once the source is set as the selection. The loop also has
    // to come before the content is moved into sources_.
    for (const auto& [type, bytes] : content.forms) zwlr_data_control_source_v1_offer(source, type.c_str());
    sources_[source] = std::move(content);
    source_ = source;
    {
      // Requests for the previous content must not count as reads of this one.
      std::lock_guard lock(requests_mutex_);
      requests_.clear();
    }
    zwlr_data_control_device_v1_set_selection(device_, source);
    display_->flush();
  }
  // The selection event of the new source moves the counter before this
  // returns.
  return display_->roundtrip();
}

Status DataControlClipboard::write_text(std::string text) {
  Content content;
  content.text = true;
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The same bytes under each text type, so a reader gets the text whichever of these names it
  // asks for.
  for (const char* type : kTextTypes) content.forms[type] = bytes;
  return own(std::move(content));
}

Status DataControlClipboard::write_image_forms(const platform::ClipboardImage& image) {
  Content content;
  // Forms are keyed by type, so of two with the same target the later one wins.
  for (const auto& form : image.forms) content.forms[form.target] = form.bytes;
  return own(std::move(content));
}

Status DataControlClipboard::write_image(const fw::RgbaImage& image) {
  auto png = fw::encode_png(image);
  // A failed encoding returns before own(), leaving the clipboard as it was.
  if (!png) return std::unexpected(png.error());
  return write_image_forms(platform::ClipboardImage{{{"image/png", std::move(*png)}}});
}

Status DataControlClipboard::clear() {
  {
    auto held = display_->lock();
    if (!device_) return fail("the compositor ended the clipboard device");
    zwlr_data_control_device_v1_set_selection(device_, nullptr);
    // Late requests to the old source are then no longer noted; its content stays in sources_
    // until the compositor cancels it.
    source_ = nullptr;
    display_->flush();
  }
  return display_->roundtrip();
}

}  // namespace parlavo::platform::wayland
