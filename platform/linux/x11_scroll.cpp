/*
 * Turns XI2 events into core events and scroll movements in notches. XInputPointer::select must
 * succeed first, as read ignores everything while opcode_ is -1. After that read fetches the
 * event's data and routes it by type: presses, releases and motion to translate, an entering to
 * forget, a class change to describe. describe lists a device's scroll axes, motion measures
 * against the last value kept in each axis, and forget drops those values. Axes carry their device
 * id, so two master pointers do not disturb each other.
 */
#include "platform/linux/x11_scroll.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace editor::x11 {

namespace {

// The core protocol's masks of the buttons held: Button1Mask is bit 8, up to Button5Mask.
constexpr int kCoreButtons = 5;
constexpr int kFirstButtonBit = 7;  // button b is bit 7 + b

// XIMaskIsSet does not check the mask's length, which is in bytes here; a bit past the end counts
// as not set.
bool bitSet(const unsigned char* mask, int length, int bit) {
  return bit >= 0 && bit < length * 8 && XIMaskIsSet(mask, bit);
}

// The value of valuator `number` in the event, which lists the set ones in order.
std::optional<double> valuatorValue(const XIValuatorState& valuators, int number) {
  if (!bitSet(valuators.mask, valuators.mask_len, number)) return std::nullopt;
  int index = 0;
  // `values` holds entries only for the set bits, so the index is the number of set bits below:
  // with 0, 1 and 3 set, valuator 3 is values[2].
  for (int i = 0; i < number; ++i) index += bitSet(valuators.mask, valuators.mask_len, i) ? 1 : 0;
  return valuators.values[index];
}

bool isWheel(int button) { return button >= 4 && button <= 7; }

}  // namespace

// ---- ScrollValuators ----------------------------------------------------------------------------

void ScrollValuators::describe(int device, XIAnyClassInfo* const* classes, int count) {
  // Dropped first, so describing a device again does not double its axes, and one that lost its
  // scroll classes keeps none.
  std::erase_if(axes_, [&](const Axis& a) { return a.device == device; });
  for (int i = 0; i < count; ++i) {
    if (classes[i] == nullptr || classes[i]->type != XIScrollClass) continue;
    const auto* scroll = reinterpret_cast<const XIScrollClassInfo*>(classes[i]);
    // motion divides by the increment, so 0, infinity and NaN stop here.
    if (!(std::isfinite(scroll->increment) && scroll->increment != 0)) continue;
    if (scroll->scroll_type != XIScrollTypeVertical &&
        scroll->scroll_type != XIScrollTypeHorizontal)
      continue;
    Axis axis;
    axis.device = device;
    axis.number = scroll->number;
    axis.vertical = scroll->scroll_type == XIScrollTypeVertical;
    axis.increment = scroll->increment;
    // The current value is in the valuator class of the same number, which may stand before or
    // after this one. Without it `last` stays empty and the first motion only sets it.
    for (int j = 0; j < count; ++j) {
      if (classes[j] == nullptr || classes[j]->type != XIValuatorClass) continue;
      const auto* valuator = reinterpret_cast<const XIValuatorClassInfo*>(classes[j]);
      if (valuator->number == scroll->number && std::isfinite(valuator->value))
        axis.last = valuator->value;
    }
    axes_.push_back(axis);
  }
}

void ScrollValuators::forget(int device) {
  for (Axis& axis : axes_)
    if (axis.device == device) axis.last.reset();
}

std::optional<Notches> ScrollValuators::motion(const XIDeviceEvent& event) {
  Notches moved;
  bool any = false;
  for (Axis& axis : axes_) {
    if (axis.device != event.deviceid) continue;
    const std::optional<double> value = valuatorValue(event.valuators, axis.number);
    if (!value || !std::isfinite(*value)) continue;
    // Stored before the checks that follow, so a movement that is not counted still becomes the
    // base for the next.
    const std::optional<double> last = std::exchange(axis.last, *value);
    if (!last) continue;
    // From 30 to 37.5 with an increment of 15 is half a notch; a negative increment turns the
    // direction round.
    const double notches = (*value - *last) / axis.increment;
    (axis.vertical ? moved.vertical : moved.horizontal) += notches;
    any = true;
  }
  // Tested after the loop: leaving earlier on a flagged motion would keep old values, and the next
  // motion would count this movement too.
  if (!any || (event.flags & XIPointerEmulated)) return std::nullopt;
  return moved;
}

// ---- Core events --------------------------------------------------------------------------------

XEvent coreEvent(const XIDeviceEvent& event) {
  // Bits 0 to 7 are the modifiers, 13 and 14 the group: Shift in group 1 with button 1 held gives
  // 0x2101.
  unsigned state = unsigned(event.mods.effective) & 0xFF;
  state |= (unsigned(event.group.effective) & 3) << 13;
  for (int b = 1; b <= kCoreButtons; ++b)
    if (bitSet(event.buttons.mask, event.buttons.mask_len, b)) state |= 1u << (kFirstButtonBit + b);

  XEvent core{};
  if (event.evtype == XI_Motion) {
    XMotionEvent& m = core.xmotion;
    m.type = MotionNotify;
    m.serial = event.serial;
    m.send_event = event.send_event;
    m.display = event.display;
    m.window = event.event;
    m.root = event.root;
    m.subwindow = event.child;
    m.time = event.time;
    // Floor, not a cast alone: -0.5 lies outside the view and becomes -1, where a cast would give
    // 0.
    m.x = int(std::floor(event.event_x));
    m.y = int(std::floor(event.event_y));
    m.x_root = int(std::floor(event.root_x));
    m.y_root = int(std::floor(event.root_y));
    m.state = state;
    m.is_hint = NotifyNormal;
    m.same_screen = True;
    return core;
  }
  XButtonEvent& b = core.xbutton;
  b.type = event.evtype == XI_ButtonRelease ? ButtonRelease : ButtonPress;
  b.serial = event.serial;
  b.send_event = event.send_event;
  b.display = event.display;
  b.window = event.event;
  b.root = event.root;
  b.subwindow = event.child;
  b.time = event.time;
  b.x = int(std::floor(event.event_x));
  b.y = int(std::floor(event.event_y));
  b.x_root = int(std::floor(event.root_x));
  b.y_root = int(std::floor(event.root_y));
  b.state = state;
  b.button = unsigned(event.detail);
  b.same_screen = True;
  return core;
}

// ---- XInputPointer ------------------------------------------------------------------------------

bool XInputPointer::select(Display* display, ::Window window) {
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError)) return false;
  int major = 2, minor = 1;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    return false;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : {XI_ButtonPress, XI_ButtonRelease, XI_Motion, XI_Enter, XI_DeviceChanged})
    XISetMask(bits, type);
  XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
  if (XISelectEvents(display, window, &mask, 1) != Success) return false;
  opcode_ = opcode;
  // After selecting, so that a class change in the meantime still arrives as an event.
  query(display, XIAllMasterDevices);
  return true;
}

void XInputPointer::query(Display* display, int device) {
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, device, &count);
  if (devices == nullptr) return;
  for (int i = 0; i < count; ++i)
    if (devices[i].use == XIMasterPointer)
      scroll_.describe(devices[i].deviceid, devices[i].classes, devices[i].num_classes);
  XIFreeDeviceInfo(devices);
}

std::optional<PointerEvent> XInputPointer::read(Display* display, XGenericEventCookie& cookie) {
  if (opcode_ < 0 || cookie.type != GenericEvent || cookie.extension != opcode_)
    return std::nullopt;
  // `data` is valid only between this call and XFreeEventData, so the cases below break instead of
  // returning, and `result` holds copies.
  if (!XGetEventData(display, &cookie)) return std::nullopt;
  std::optional<PointerEvent> result;
  switch (cookie.evtype) {
    case XI_ButtonPress:
    case XI_ButtonRelease:
    case XI_Motion:
      result = translate(*static_cast<const XIDeviceEvent*>(cookie.data));
      break;
    case XI_Enter:
      // The values ran on while the pointer was elsewhere.
      entered(static_cast<const XIEnterEvent*>(cookie.data)->deviceid);
      break;
    case XI_DeviceChanged: {
      const auto* changed = static_cast<const XIDeviceChangedEvent*>(cookie.data);
      describe(changed->deviceid, changed->classes, changed->num_classes);
      break;
    }
    default:
      break;
  }
  XFreeEventData(display, &cookie);
  return result;
}

std::optional<PointerEvent> XInputPointer::translate(const XIDeviceEvent& event) {
  if (event.evtype != XI_ButtonPress && event.evtype != XI_ButtonRelease &&
      event.evtype != XI_Motion)
    return std::nullopt;
  PointerEvent in;
  in.x = int(std::floor(event.event_x));
  in.y = int(std::floor(event.event_y));
  // Motion and button events share their layout up to `state`, so this reads right for both.
  in.state = coreEvent(event).xbutton.state;
  if (event.evtype != XI_Motion) {
    in.core = coreEvent(event);
    in.emulatedWheel = isWheel(event.detail) && (event.flags & XIPointerEmulated) != 0;
    return in;
  }
  // Runs even for a motion that yields nothing below, as it also updates the last values.
  in.scroll = scroll_.motion(event);
  // A master pointer's first two valuators are its position: a motion that moved neither (it
  // scrolled, say) is no pointer motion, and the core protocol reports none either.
  if (bitSet(event.valuators.mask, event.valuators.mask_len, 0) ||
      bitSet(event.valuators.mask, event.valuators.mask_len, 1))
    in.core = coreEvent(event);
  if (!in.core && !in.scroll) return std::nullopt;
  return in;
}

}  // namespace editor::x11
