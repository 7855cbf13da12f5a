#include "platform/linux/x11_clipboard.h"

#include <algorithm>
#include <utility>

#include "platform/linux/x11_input.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace editor::x11 {

namespace {

// The longest text we hand over in one property: a request's most bytes, less its header.
size_t mostBytesSent(Display* display) {
  long units = XExtendedMaxRequestSize(display);
  if (units == 0) units = XMaxRequestSize(display);
  return size_t(units) * 4 - 64;
}

}  // namespace

Clipboard::Clipboard(Display* display, unsigned long window) : display_(display), window_(window) {
  char* names[] = {const_cast<char*>("CLIPBOARD"), const_cast<char*>("UTF8_STRING"),
                   const_cast<char*>("TARGETS"),   const_cast<char*>("TIMESTAMP"),
                   const_cast<char*>("INCR"),      const_cast<char*>("QUENZ_CLIPBOARD")};
  Atom atoms[6] = {};
  XInternAtoms(display_, names, 6, False, atoms);
  clipboard_ = atoms[0];
  utf8_ = atoms[1];
  targets_ = atoms[2];
  timestamp_ = atoms[3];
  incr_ = atoms[4];
  property_ = atoms[5];
}

bool Clipboard::set(const std::string& text, unsigned long time) {
  if (!validUtf8(text)) return false;
  XSetSelectionOwner(display_, clipboard_, window_, time != 0 ? time : CurrentTime);
  if (XGetSelectionOwner(display_, clipboard_) != window_) return false;
  owned_ = true;
  text_ = text;
  ownedSince_ = time;
  return true;
}

void Clipboard::read(Done done, unsigned long time) {
  if (!done) return;
  // Another client may have taken the clipboard while its SelectionClear is still queued: ask
  // the server, so that a paste right after a copy elsewhere is never our stale text.
  if (owned_ && XGetSelectionOwner(display_, clipboard_) == window_) {
    done(text_);
    return;
  }
  if (owned_) {
    owned_ = false;
    std::string().swap(text_);
  }
  waiting_.push_back(std::move(done));
  if (stage_ != Stage::Idle && stage_ != Stage::Draining) return;  // it joins the read under way
  stage_ = Stage::Idle;  // the rest of an earlier text is no longer wanted
  time_ = time;
  ask(utf8_);
}

void Clipboard::ask(unsigned long target) {
  XDeleteProperty(display_, window_, property_);
  XConvertSelection(display_, clipboard_, target, property_, window_,
                    time_ != 0 ? time_ : CurrentTime);
  XFlush(display_);
  stage_ = target == utf8_ ? Stage::AskedText : Stage::AskedString;
  deadline_ = Clock::now() + kPatience;
}

bool Clipboard::handle(XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      if (event.xselectionrequest.owner != window_) return false;
      answerRequest(event);
      return true;
    case SelectionClear:
      if (event.xselectionclear.window != window_ || event.xselectionclear.selection != clipboard_)
        return false;
      // A clear from before a later `set` of ours is stale: the server says who owns it now.
      if (XGetSelectionOwner(display_, clipboard_) != window_) {
        owned_ = false;
        std::string().swap(text_);
      }
      return true;
    case SelectionNotify:
      if (event.xselection.requestor != window_ || event.xselection.selection != clipboard_)
        return false;
      notified(event);
      return true;
    case PropertyNotify:
      if (event.xproperty.window != window_ || event.xproperty.atom != property_) return false;
      if (event.xproperty.state == PropertyNewValue &&
          (stage_ == Stage::Incremental || stage_ == Stage::Draining))
        part();
      return true;
    default:
      return false;
  }
}

void Clipboard::answerRequest(XEvent& event) {
  const XSelectionRequestEvent& request = event.xselectionrequest;
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = request.display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  // Clients from before the ICCCM name no property: the target's name serves.
  const Atom property = request.property != None ? request.property : request.target;
  if (owned_ && request.selection == clipboard_) {
    if (request.target == targets_) {
      Atom list[3] = {targets_, utf8_, timestamp_};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list), ownedSince_ != 0 ? 3 : 2);
      reply.xselection.property = property;
    } else if (request.target == timestamp_ && ownedSince_ != 0) {
      long time = long(ownedSince_);
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&time), 1);
      reply.xselection.property = property;
    } else if (request.target == utf8_ && text_.size() <= mostBytesSent(display_)) {
      XChangeProperty(display_, request.requestor, property, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
      reply.xselection.property = property;
    }
  }
  XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  XFlush(display_);
}

void Clipboard::notified(XEvent& event) {
  if (stage_ != Stage::AskedText && stage_ != Stage::AskedString) return;  // not ours, or late
  if (event.xselection.property == None) {
    if (stage_ == Stage::AskedText) {
      ask(XA_STRING);
    } else {
      stage_ = Stage::Idle;
      finish("", None);
    }
    return;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Enough for kMostBytes and the rest of a character cut there.
  const long units = long((kMostBytes + 3 + 3) / 4);
  if (XGetWindowProperty(display_, window_, property_, 0, units, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) != Success) {
    data = nullptr;
    type = None;
  }
  std::string raw;
  if (data != nullptr && format == 8) raw.assign(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  // Deleting the property starts an incremental transfer, and ends any other.
  XDeleteProperty(display_, window_, property_);
  XFlush(display_);
  if (type == incr_) {
    stage_ = Stage::Incremental;
    parts_.clear();
    partType_ = None;
    deadline_ = Clock::now() + kPatience;
    return;
  }
  stage_ = Stage::Idle;
  finish(raw, type);
}

void Clipboard::part() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Only what still fits is fetched (one unit to see whether a part is empty while draining);
  // deleting the property drops the rest.
  const size_t room = stage_ == Stage::Incremental ? kMostBytes + 3 - parts_.size() : 0;
  if (XGetWindowProperty(display_, window_, property_, 0, long(room / 4 + 1), False,
                         AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
    data = nullptr;
    count = after = 0;
  }
  const size_t bytes = data != nullptr && format == 8 ? count : 0;
  if (stage_ == Stage::Incremental && bytes > 0) {
    parts_.append(reinterpret_cast<char*>(data), std::min(bytes, room));
    partType_ = type;
  }
  if (data != nullptr) XFree(data);
  XDeleteProperty(display_, window_, property_);  // asks for the next part
  XFlush(display_);
  deadline_ = Clock::now() + kPatience;
  const bool last = count == 0 && after == 0;
  if (stage_ == Stage::Draining) {
    if (last) stage_ = Stage::Idle;
    return;
  }
  if (last || parts_.size() >= kMostBytes + 3) {
    // Full: the text is answered now, and the owner's remaining parts are read and dropped.
    stage_ = last ? Stage::Idle : Stage::Draining;
    std::string raw = std::move(parts_);
    parts_.clear();
    finish(raw, partType_);
  }
}

void Clipboard::expire(Clock::time_point now) {
  if (stage_ == Stage::Idle || now < deadline_) return;
  const bool answered = stage_ == Stage::Draining;
  stage_ = Stage::Idle;
  XDeleteProperty(display_, window_, property_);
  std::string().swap(parts_);
  if (!answered) finish("", None);
}

void Clipboard::finish(const std::string& raw, unsigned long type) {
  std::string text;
  if (type == utf8_)
    text = std::string(cutAtCharacter(raw, kMostBytes));
  else if (type == XA_STRING)
    text = std::string(cutAtCharacter(latin1ToUtf8(cutAtCharacter(raw, kMostBytes)), kMostBytes));
  if (!validUtf8(text)) text.clear();
  // The callbacks may read again: the list is handed over first.
  std::vector<Done> calls = std::move(waiting_);
  waiting_.clear();
  for (Done& done : calls) done(text);
}

}  // namespace editor::x11
