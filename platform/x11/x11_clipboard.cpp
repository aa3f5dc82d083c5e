/*
 * Reads, offers and clears the CLIPBOARD selection through one X connection and one window of its
 * own. Reads and writes hand a lambda to connection_->run: while owner_ is set, a read answers
 * from content_, otherwise it asks the owning client through fetch. A write claims the selection
 * and stores its content, after which on_event passes other clients' requests to serve. The
 * window, the atoms and the content are used by those lambdas and by the event callback without a
 * lock, while the request log has its own mutex. Setup has to make the window before any of this
 * can work.
 */
#include "platform/x11/x11_clipboard.hpp"

#include <poll.h>

#include <climits>
#include <cstring>
#include <functional>

#include <X11/Xlib.h>
// Before xlib.hpp, which drops Xlib's Status macro this header uses.
#include <X11/extensions/XRes.h>

#include "framework/desktop/png_codec.hpp"
#include "platform/x11/xlib.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::x11 {

// Interned once in setup, which fills the fields by position: a new atom has to go into the same
// place in both lists.
struct X11Clipboard::Atoms {
  Atom clipboard, targets, timestamp, incr, property, time_probe, png, wm_check;
  Atom utf8, string, text, text_plain_utf8, text_plain;
};

namespace {

using Clock = std::chrono::steady_clock;

const auto& logger() {
  static const auto l = log::get("parlavo::framework::clipboard");
  return l;
}

// Takes the first queued event `match` accepts, reading from the server until
// `deadline`. Other events stay queued for the event loop.
bool wait_for(Display* display, const std::function<bool(const XEvent&)>& match, XEvent& out,
              Clock::time_point deadline) {
  // Xlib takes a plain function and one pointer, so the std::function travels as arg and is cast
  // back here. Xlib holds its lock on the display during the call, so a match must not call Xlib
  // itself.
  auto predicate = [](Display*, XEvent* event, XPointer arg) -> Bool {
    return (*reinterpret_cast<const std::function<bool(const XEvent&)>*>(arg))(*event) ? True : False;
  };
  while (true) {
    // This does not block. When nothing matches it has also flushed the output buffer, which sends
    // the very request whose answer is awaited.
    if (XCheckIfEvent(display, &out, predicate,
                      reinterpret_cast<XPointer>(const_cast<std::function<bool(const XEvent&)>*>(&match)))) {
      return true;
    }
    // The queue is checked before the time, so a deadline of now still finds events that have
    // already arrived. Milliseconds are cut off, so a rest of less than one counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // An event that does not match, or a signal, only leads to another turn with the remaining
    // time worked out anew.
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
  }
}

// Reads and deletes a property of 8-bit data; nullopt when it is missing.
std::optional<std::vector<std::uint8_t>> take_property(Display* display, Window window, Atom property, Atom* type) {
  unsigned char* data = nullptr;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  // The length counts 32-bit units, so LONG_MAX / 4 asks for the whole value at once. The True
  // asks for deletion, which the server carries out only when no bytes remain unread.
  if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, type, &format, &count,
                         &remaining, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> out;
  // A missing property also returns Success, but with type None. One that exists with no data
  // gives an empty vector instead of nullopt.
  if (*type != None) {
    // Xlib hands out items of format 32 as longs, so on a 64-bit system three atoms fill 24 bytes,
    // not 12.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    out.emplace(data, data + count * unit);
  }
  if (data) XFree(data);
  return out;
}

// STRING is Latin-1.
std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      // The top two bits go into the first byte and the low six into the second: 0xE9 (é) becomes
      // 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// The object is made before the connection because the callbacks capture its address. It lives on
// the heap, so that address stays the same when the unique_ptr goes to the caller.
Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(const char* display_name) {
  std::unique_ptr<X11Clipboard> self(new X11Clipboard());
  auto* raw = self.get();
  auto connection = X11Connection::open(
      "x11-clipboard", [raw](Display* display) { raw->setup(display); },
      [raw](Display* display, XEvent& event) { raw->on_event(display, event); }, display_name);
  if (!connection) return std::unexpected(connection.error());
  self->connection_ = std::move(*connection);
  bool ready = false;
  // A window of 0 means that setup gave up early. It is read inside run, like the rest of the
  // state that setup fills.
  self->connection_->run([&](Display*) { ready = self->window_ != 0; });
  if (!ready) return fail("the X server has no XFixes extension");
  return self;
}

// The connection goes before the other members, since its callbacks reach the atoms, the content
// and the request log through the raw pointer.
X11Clipboard::~X11Clipboard() { connection_.reset(); }

void X11Clipboard::setup(Display* display) {
  auto intern = [display](const char* name) { return XInternAtom(display, name, False); };
  atoms_ = std::make_unique<Atoms>(Atoms{intern("CLIPBOARD"), intern("TARGETS"), intern("TIMESTAMP"), intern("INCR"),
                                         intern("PARLAVO_CLIPBOARD"), intern("PARLAVO_TIME"), intern("image/png"),
                                         intern("_NET_SUPPORTING_WM_CHECK"), intern("UTF8_STRING"), XA_STRING, intern("TEXT"),
                                         intern("text/plain;charset=utf-8"), intern("text/plain")});
  int error_base = 0;
  // Leaves window_ unset, which open reports as an error. XFixes is required because the change
  // notes in on_event come from it.
  if (!XFixesQueryExtension(display, &xfixes_event_base_, &error_base)) return;
  int xres_event_base = 0, xres_error_base = 0;
  // This extension is optional: without it client_of returns nothing, and copying and pasting
  // still work.
  xres_ = XResQueryExtension(display, &xres_event_base, &xres_error_base);
  const Window root = DefaultRootWindow(display);
  // Never mapped, so the user does not see it. It owns the selection, receives converted data and
  // yields the server's time.
  window_ = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  // server_time and the piece-wise part of fetch both wait for PropertyNotify on this window;
  // without the mask they would run into their time limit.
  XSelectInput(display, window_, PropertyChangeMask);
  // The two extra masks also report an owner whose window or connection goes away, so a clipboard
  // that loses its content that way counts as changed.
  XFixesSelectSelectionInput(display, window_, atoms_->clipboard,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(display, False);
}

// Selection requests carry the server's own time, which a client can only learn from an event. The
// function therefore provokes one and waits for it, up to kReadLimit, and falls back to
// CurrentTime if none comes.
unsigned long X11Clipboard::server_time(Display* display) {
  // A zero-length append changes nothing but reports the server's time.
  XChangeProperty(display, window_, atoms_->time_probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  const Atom probe = atoms_->time_probe;
  const Window window = window_;
  if (wait_for(
          display,
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == probe;
          },
          event, Clock::now() + kReadLimit)) {
    return event.xproperty.time;
  }
  return CurrentTime;
}

// Content is replaced only after the claim has succeeded, so a failed write leaves the earlier
// content in place. Emptying the log makes it cover requests for the present content only.
Status X11Clipboard::take_ownership(Display* display, Content content) {
  const auto time = server_time(display);
  XSetSelectionOwner(display, atoms_->clipboard, window_, time);
  // XSetSelectionOwner returns no verdict, and the server ignores a claim whose time is older than
  // the last change of owner. Asking who owns the selection now shows whether it worked.
  if (XGetSelectionOwner(display, atoms_->clipboard) != window_) return fail("the clipboard could not be taken");
  owner_ = true;
  owned_since_ = time;
  content_ = std::move(content);
  std::lock_guard lock(requests_mutex_);
  requests_.clear();
  return {};
}

// Asks the owner to convert the clipboard to `target` and waits for the answer. No owner, a
// refusal or a missing property gives nullopt; an owner that stays silent gives an error. Callers
// check owner_ first: our own window could not answer, because its request would stay queued while
// this function waits.
Result<std::optional<X11Clipboard::Reply>> X11Clipboard::fetch(Display* display, unsigned long target) {
  const Window owner = XGetSelectionOwner(display, atoms_->clipboard);
  if (owner == None) return std::nullopt;
  // A leftover of an earlier transfer must not be taken for this answer.
  XDeleteProperty(display, window_, atoms_->property);
  XConvertSelection(display, atoms_->clipboard, target, atoms_->property, window_, server_time(display));
  const auto deadline = Clock::now() + kReadLimit;
  XEvent event;
  const Window window = window_;
  if (!wait_for(
          display, [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window; },
          event, deadline)) {
    return fail("the clipboard's owner did not answer");
  }
  if (event.xselection.property == None) return std::nullopt;  // not offered in this form
  // Notes of the property's earlier changes (the owner writing it) are stale:
  // in a piece-wise transfer only the changes after our deletion count.
  const Atom property = atoms_->property;
  auto stale = [&](const XEvent& e) {
    return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property;
  };
  // With a deadline of now, this takes the stale notes already queued and does not wait for more.
  while (wait_for(display, stale, event, Clock::now())) {
  }
  Atom type = None;
  auto data = take_property(display, window_, atoms_->property, &type);
  if (!data) return std::nullopt;
  // An INCR property only announces the transfer and holds no content. take_property has just
  // deleted it, which is the owner's signal to begin.
  if (type != atoms_->incr) return Reply{type, std::move(*data)};
  // Large data comes in pieces: each deletion asks for the next one, an empty
  // piece ends it.
  Reply whole{None, {}};
  while (true) {
    // The limit starts anew for each piece, so a large transfer may last longer than kReadLimit in
    // all. Testing for PropertyNewValue skips the notes caused by our own deletions.
    if (!wait_for(
            display,
            [&](const XEvent& e) {
              return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                     e.xproperty.state == PropertyNewValue;
            },
            event, Clock::now() + kReadLimit)) {
      return fail("the clipboard's owner stopped sending");
    }
    auto piece = take_property(display, window_, property, &type);
    if (!piece || piece->empty()) break;
    whole.type = type;  // the pieces carry the content's own type
    whole.bytes.insert(whole.bytes.end(), piece->begin(), piece->end());
  }
  // If the transfer ends before any data came, the type is still None, which the callers' type
  // checks turn down.
  return whole;
}

// TEXT is missing on purpose: it is a target that leaves the encoding to the owner, and the reply
// then names the type actually chosen.
bool X11Clipboard::is_text_type(unsigned long type) const {
  return type == atoms_->utf8 || type == atoms_->string || type == atoms_->text_plain_utf8 ||
         type == atoms_->text_plain;
}

// Asks for the list of targets and then fetches each one named image/ in the owner's order. A form
// that is refused, empty or of another type is skipped, but a failed fetch fails the whole read,
// even after other forms have arrived.
Result<std::optional<std::vector<ClipboardForm>>> X11Clipboard::fetch_image_forms(Display* display) {
  auto targets = fetch(display, atoms_->targets);
  if (!targets) return std::unexpected(targets.error());
  if (!*targets && XGetSelectionOwner(display, atoms_->clipboard) != None) {
    // Every owner lists its forms; one that lists none (a bridge from
    // another display server with nothing to bridge, or an owner that fails
    // to convert) holds something that cannot be read, not nothing.
    return fail("the clipboard's owner shows no forms (target TARGETS not available)");
  }
  std::vector<Atom> offered;
  if (*targets && (*targets)->type == XA_ATOM) {
    const auto& bytes = (*targets)->bytes;
    // One long per atom, as take_property delivers them: 24 bytes are three atoms where a long has
    // 8.
    offered.resize(bytes.size() / sizeof(long));
    for (std::size_t i = 0; i < offered.size(); ++i) {
      long atom = 0;
      std::memcpy(&atom, bytes.data() + i * sizeof(long), sizeof(long));
      offered[i] = static_cast<Atom>(atom);
    }
  } else {
    offered.push_back(atoms_->png);  // an owner that lists nothing may still answer
  }
  std::vector<ClipboardForm> forms;
  for (const Atom target : offered) {
    char* name = XGetAtomName(display, target);
    const std::string target_name = name ? name : "";
    if (name) XFree(name);
    if (!target_name.starts_with("image/")) continue;
    auto reply = fetch(display, target);
    if (!reply) return std::unexpected(reply.error());
    // Only an answer in the form asked for: an owner that answers every
    // target with the same bytes offers them under its own target anyway.
    if (!*reply || (*reply)->type != target || (*reply)->bytes.empty()) continue;
    forms.push_back({target_name, std::move((*reply)->bytes)});
  }
  if (forms.empty()) return std::nullopt;
  return forms;
}

// Finds the client behind a window. Its base is the same for all windows of one client, so two
// bases can be compared; pid is filled only when the server reports a positive one.
std::optional<X11Clipboard::Client> X11Clipboard::client_of(Display* display, unsigned long window) {
  if (!xres_ || window == None) return std::nullopt;
  // The server answers for the client that owns the window's range of
  // resources, even once the window itself is gone.
  XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK | XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  // The window comes from another client and may be invalid by now. The trap turns the resulting X
  // error into an empty answer here.
  X11ErrorTrap trap(display);
  const auto queried = XResQueryClientIds(display, 1, &spec, &count, &ids);
  if (trap.take() != 0 || queried != Success) return std::nullopt;
  std::optional<Client> out;
  for (long i = 0; i < count; ++i) {
    // The base and the process id arrive as separate entries for the same client, so the first
    // entry creates the result and later ones add to it.
    if (!out) out.emplace();
    out->base = ids[i].spec.client;
    if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) {
      if (const pid_t pid = XResGetClientPid(&ids[i]); pid > 0) out->pid = pid;
    }
  }
  XResClientIdsDestroy(count, ids);
  return out;
}

std::optional<X11Clipboard::Client> X11Clipboard::keyboard_focus() {
  std::optional<Client> out;
  connection_->run([&](Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // These two values are focus modes and not windows, so there is no client to look up.
    if (focus == None || focus == PointerRoot) return;
    out = client_of(display, focus);
  });
  return out;
}

// Adds one request to the log: the target's name, whether it was for text that was on offer, and
// the client that asked, where known. The lookups need round trips to the server and are done
// before the mutex is taken, so requests() does not wait for them.
void X11Clipboard::note_request(Display* display, const XEvent& event, bool text) {
  const auto& request = event.xselectionrequest;
  const unsigned long target = request.target;
  std::string name;
  if (target == atoms_->targets) {
    name = "TARGETS";
  } else if (target == atoms_->utf8) {
    name = "UTF8_STRING";
  } else if (char* atom_name = XGetAtomName(display, target)) {
    name = atom_name;
    XFree(atom_name);
  }
  auto from = client_of(display, request.requestor);
  if (from) {
    // The window manager's client: the window its check property names.
    Window check = None;
    {
      X11ErrorTrap trap(display);
      Atom type = None;
      int format = 0;
      unsigned long count = 0, remaining = 0;
      unsigned char* data = nullptr;
      // One item of format 32 is read, which Xlib stores as an unsigned long. A missing property
      // or one of another type leaves check at None, and client_of then returns nothing.
      if (XGetWindowProperty(display, DefaultRootWindow(display), atoms_->wm_check, 0, 1, False, XA_WINDOW, &type,
                             &format, &count, &remaining, &data) == Success &&
          data && count == 1 && format == 32) {
        check = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
      }
      if (data) XFree(data);
      (void)trap.take();
    }
    // Equal bases mean that the window manager's own client made the request, which is then marked
    // as a relay.
    if (const auto manager = client_of(display, check)) from->relay = manager->base == from->base;
  }
  std::lock_guard lock(requests_mutex_);
  // The oldest entry makes room, so the log holds at most kRequestsKept requests.
  if (requests_.size() >= kRequestsKept) requests_.erase(requests_.begin());
  requests_.push_back({Clock::now(), std::move(name), text, from});
}

// Returns a copy made under the lock, so the caller can go through it while new requests are being
// logged.
std::vector<X11Clipboard::Request> X11Clipboard::requests() const {
  std::lock_guard lock(requests_mutex_);
  return requests_;
}

// Writes the data into a property of the asking window and then sends SelectionNotify. The reply's
// property stays None, which means refusal, unless a branch below has written something, so a
// request for an unknown form or another selection is answered too and the asker need not wait for
// a timeout.
void X11Clipboard::serve(Display* display, const XEvent& event) {
  const XSelectionRequestEvent& request = event.xselectionrequest;
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  // Clients older than the conventions name no property: use the target.
  const Atom property = request.property == None ? request.target : request.property;
  const Atom t = request.target;
  const bool is_text_target = t == atoms_->utf8 || t == atoms_->string || t == atoms_->text ||
                              t == atoms_->text_plain_utf8 || t == atoms_->text_plain;
  const bool ours = owner_ && request.selection == atoms_->clipboard;
  const bool text_asked = is_text_target && content_.text.has_value();
  if (ours) {
    if (t == atoms_->targets) {
      // This list and the branches below have to agree: a form offered here without a branch would
      // be refused when asked for, and one served without being listed would hardly be found.
      std::vector<Atom> offered{atoms_->targets, atoms_->timestamp};
      if (content_.text) {
        offered.insert(offered.end(),
                       {atoms_->utf8, atoms_->text_plain_utf8, atoms_->text_plain, atoms_->string, atoms_->text});
      }
      for (const auto& image : content_.images) offered.push_back(image.target);
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
      reply.xselection.property = property;
    } else if (t == atoms_->timestamp) {
      const long time = static_cast<long>(owned_since_);
      XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.xselection.property = property;
    } else if (is_text_target && content_.text) {
      const Atom type = t == atoms_->string ? atoms_->string : atoms_->utf8;
      XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(content_.text->data()),
                      static_cast<int>(content_.text->size()));
      reply.xselection.property = property;
    } else {
      for (const auto& image : content_.images) {
        if (image.target != t) continue;
        XChangeProperty(display, request.requestor, property, t, 8, PropModeReplace, image.bytes.data(),
                        static_cast<int>(image.bytes.size()));
        reply.xselection.property = property;
        break;
      }
    }
  }
  // With no event mask the event goes to the client that created the window. It must follow the
  // property write, because the asker reads the property once the event arrives.
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
  // Who asked is looked up once the answer is on its way.
  if (ours) note_request(display, event, text_asked);
}

void X11Clipboard::on_event(Display* display, XEvent& event) {
  // XFixes events are numbered from the base that setup obtained. Changes made by this object are
  // reported as well, so they count too.
  if (event.type == xfixes_event_base_ + XFixesSelectionNotify) {
    changed_at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    ++changes_;
  } else if (event.type == SelectionRequest) {
    serve(display, event);
  } else if (event.type == SelectionClear && event.xselectionclear.selection == atoms_->clipboard) {
    // The note can be older than a write that took the clipboard back: a
    // write queued behind a clear (or behind another client's copy) runs
    // before this loop reads the note. Dropping the content then would leave
    // the clipboard ours at the server with nothing to serve, empty for
    // everyone: only the server's present owner counts.
    if (XGetSelectionOwner(display, atoms_->clipboard) == window_) return;
    owner_ = false;
    content_ = {};
  }
}

// Tries UTF8_STRING first and the MIME form second. A refusal or an answer of a type that is not
// text moves on to the next, an error ends the read, and nullopt means that neither gave text. A
// STRING answer is converted from Latin-1, the others are taken as UTF-8.
Result<std::optional<std::string>> X11Clipboard::read_text() {
  // This error stands if the lambda is never run, so a stopped connection is not mistaken for an
  // empty clipboard. The other operations start the same way.
  Result<std::optional<std::string>> result = fail("the clipboard service has stopped");
  connection_->run([&](Display* display) {
    if (owner_) {
      result = content_.text;
      return;
    }
    for (const Atom target : {atoms_->utf8, atoms_->text_plain_utf8}) {
      auto reply = fetch(display, target);
      if (!reply) {
        result = std::unexpected(reply.error());
        return;
      }
      if (*reply && is_text_type((*reply)->type)) {
        const auto& bytes = (*reply)->bytes;
        result = (*reply)->type == atoms_->string ? latin1_to_utf8(bytes) : std::string(bytes.begin(), bytes.end());
        return;
      }
    }
    result = std::nullopt;
  });
  return result;
}

// Only PNG is read, from our own content or from another owner. Decoding comes after run has
// returned, so it does not keep the connection from serving requests.
Result<std::optional<fw::RgbaImage>> X11Clipboard::read_image() {
  Result<std::optional<std::vector<std::uint8_t>>> png = fail("the clipboard service has stopped");
  connection_->run([&](Display* display) {
    if (owner_) {
      png = std::nullopt;
      for (const auto& image : content_.images) {
        if (image.target == atoms_->png) png = image.bytes;
      }
      return;
    }
    auto reply = fetch(display, atoms_->png);
    if (!reply) {
      png = std::unexpected(reply.error());
    } else if (*reply && (*reply)->type == atoms_->png) {
      png = std::move((*reply)->bytes);
    } else {
      png = std::nullopt;
    }
  });
  if (!png) return std::unexpected(png.error());
  if (!*png) return std::nullopt;
  auto image = fw::decode_png(**png);
  if (!image) return std::unexpected(image.error());
  return std::optional(std::move(*image));
}

// An empty string is still a present text: it takes the clipboard and is offered. The empty list
// drops the images of an earlier write.
Status X11Clipboard::write_text(std::string text) {
  Status status = fail("the clipboard service has stopped");
  connection_->run([&](Display* display) { status = take_ownership(display, Content{std::move(text), {}}); });
  return status;
}

Status X11Clipboard::write_image(const fw::RgbaImage& image) {
  // Encoding before run keeps the connection free for that time, and an image that cannot be
  // encoded leaves the clipboard as it was.
  auto png = fw::encode_png(image);
  if (!png) return std::unexpected(png.error());
  Status status = fail("the clipboard service has stopped");
  connection_->run([&](Display* display) {
    status = take_ownership(display, Content{std::nullopt, {ImageForm{atoms_->png, std::move(*png)}}});
  });
  return status;
}

Result<std::optional<std::vector<ClipboardForm>>> X11Clipboard::read_image_forms() {
  Result<std::optional<std::vector<ClipboardForm>>> result = fail("the clipboard service has stopped");
  connection_->run([&](Display* display) {
    if (!owner_) {
      result = fetch_image_forms(display);
      return;
    }
    std::vector<ClipboardForm> forms;
    for (const auto& image : content_.images) {
      char* name = XGetAtomName(display, image.target);
      // The bytes are copied, not moved, because content_ must go on serving them.
      forms.push_back({name ? name : "", image.bytes});
      if (name) XFree(name);
    }
    result = forms.empty() ? std::nullopt : std::optional(std::move(forms));
  });
  return result;
}

Status X11Clipboard::write_image_forms(std::vector<ClipboardForm> forms) {
  // Without this check the clipboard would be taken with nothing to offer.
  if (forms.empty()) return fail("no image form to write");
  Status status = fail("the clipboard service has stopped");
  connection_->run([&](Display* display) {
    Content content;
    for (auto& form : forms) {
      // The order of the forms is kept, and serve lists them in that order, so it is the order
      // that askers see. Text stays unset, so earlier text is no longer offered.
      content.images.push_back({XInternAtom(display, form.target.c_str(), False), std::move(form.bytes)});
    }
    status = take_ownership(display, std::move(content));
  });
  return status;
}

Status X11Clipboard::clear() {
  Status status = fail("the clipboard service has stopped");
  connection_->run([&](Display* display) {
    // Any client may end the current owner's claim; the owner is told.
    XSetSelectionOwner(display, atoms_->clipboard, None, server_time(display));
    // Dropped at once instead of on the server's SelectionClear note, so a read that runs before
    // the note is handled does not return the old content.
    owner_ = false;
    content_ = {};
    // No answer is awaited after the request above, so it has to be sent explicitly.
    XFlush(display);
    status = {};
  });
  if (status) logger()->debug("clipboard cleared");
  return status;
}

}  // namespace parlavo::platform::x11
