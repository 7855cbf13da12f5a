// The default picture of a frame's controls (Controls::draw), for owners that do not draw their
// controls themselves. Reads the list, hover, focus, contacts, the caret clock and the
// composition; changes nothing.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarn/ui/canvas.h"
#include "tarn/ui/controls.h"

namespace tarn::ui {

namespace {

constexpr float kToggleLabelHeight = 24;  // px of the row a toggle's label is centred in
constexpr float kLabelBox = 28;           // px of height given to a button's label
constexpr float kTipMargin = 4;           // px a tooltip keeps from the viewport's edges
constexpr float kFieldPad = 6;            // px between a text field's edge and its text clip
constexpr float kPointerWidth = 2;        // knob pointer line

// Shrinks or grows about the centre, so a pressed control does not drift: x 10, width 100 and s
// 0.9 give width 90 at x 15.
Rect scaled(Rect r, float s) {
  const float w = r.width * s, h = r.height * s;
  return {r.x + (r.width - w) / 2, r.y + (r.height - h) / 2, w, h};
}

Radii all(float v) { return {v, v, v, v}; }
Insets allSides(float v) { return {v, v, v, v}; }

// Keeps [v, v + size] inside [margin, limit - margin] where it fits; else at the margin.
float within(float v, float size, float limit) {
  // The outer max keeps hi from falling below the margin when the size does not fit. With limit
  // 200 and size 50, hi is 146, so v 170 becomes 146; with size 300, hi is 4 and the start stays
  // visible.
  const float hi = std::max(limit - size - kTipMargin, kTipMargin);
  return v < kTipMargin ? kTipMargin : std::min(v, hi);
}

// Lifts an sRGB-encoded channel by d (as a colour picker would), in linear light.
float liftSrgb(float linear, float d) {
  return srgbToLinear(std::min(linearToSrgb(linear) + d, 1.0f));
}

// Rectangles over the glyphs of `line` whose byte lies in [from, to), in glyph order; glyphs
// that continue the previous one's right edge within half a pixel share its rectangle.
template <typename Emit>
void glyphSpans(const TextLine& line, size_t from, size_t to, Emit emit) {
  // A run is held back until a glyph fails to continue it. Without this flag the first glyph would
  // emit an empty run at 0.
  bool open = false;
  float left = 0, right = 0;
  for (const LineGlyph& g : line.glyphs) {
    if (g.byte < from || g.byte >= to) continue;
    // Compares against the right edge of the previous accepted glyph, so small gaps and small
    // overlaps both join. Glyphs at 0 (advance 8) and 8.3 (advance 7) give one span, 0 to 15.3; a
    // next glyph at 20 starts another.
    if (open && std::fabs(g.x - right) <= 0.5f) {
      right = g.x + g.advance;
      continue;
    }
    if (open) emit(left, right);
    open = true;
    left = g.x;
    right = g.x + g.advance;
  }
  // The last run has no later glyph to push it out. An empty byte range never opens one, so
  // nothing is emitted.
  if (open) emit(left, right);
}

}  // namespace

// The bars of a scroll area, in its clip. Bars keep full strength when the area is disabled: they
// only show where the view is.
void Controls::drawBars(Canvas& canvas, const Item& it) const {
  const Control& c = *it.control;
  const Rect r = it.rect;
  const Color bar = Color::hex(muted);
  canvas.pushClip(it.clip);
  // The test also guarantees that the divisor contentHeight - r.height below is positive.
  if (c.contentHeight > r.height) {
    // The thumb's share of the bar equals the visible share of the content: height 200 over
    // content 800 gives 50. minThumb keeps it from getting too short, and the outer min wins over
    // minThumb when the area itself is shorter.
    const float L = std::min(
        std::max(minThumb, r.height * r.height / std::max(c.contentHeight, 1.0f)), r.height);
    // Maps the scroll offset onto the travel left beside the thumb. With height 200, content 800
    // and L 50, value 300 puts the thumb 300 * 150 / 600 = 75 px down, and the full offset 600
    // ends it exactly at the bottom.
    canvas.smoothRoundedRectangle(
        {r.x + r.width - barWidth - barMargin,
         r.y + c.value * (r.height - L) / (c.contentHeight - r.height), barWidth, L},
        barWidth / 2, bar);
  }
  if (c.contentWidth > r.width) {
    const float L =
        std::min(std::max(minThumb, r.width * r.width / std::max(c.contentWidth, 1.0f)), r.width);
    canvas.smoothRoundedRectangle({r.x + c.scrollX * (r.width - L) / (c.contentWidth - r.width),
                                   r.y + r.height - barWidth - barMargin, L, barWidth},
                                  barWidth / 2, bar);
  }
  canvas.popClip();
}

// Works in three steps: find where each area's bars belong, draw the items in list order, then put
// the tooltip over everything. Each clip pushed for an item is popped before the next item, so the
// tooltip is not cut by any of them.
void Controls::draw(Canvas& canvas) const {
  // A scroll area's bars go over its content: after the last item listed under it (inner areas'
  // before outer ones'), so that later items elsewhere still cover them.
  std::vector<BarsAfter>& bars = barsScratch_;
  // The vector is a member reused between calls, so entries of the previous draw have to go first.
  bars.clear();
  for (size_t a = 0; a < items.size(); ++a) {
    const Control* area = items[a].control;
    if (area->kind != ControlKind::ScrollArea || area->custom) continue;
    // An area with no items under it gets its bars straight after itself.
    size_t last = a;
    for (size_t k = a + 1; k < items.size(); ++k) {
      const Control* p = items[k].parent;
      // Climbs from the item's parent until it meets the area, runs out of parents or finds one
      // that is not listed. The depth limit ends the climb even if the parent links form a loop.
      for (size_t depth = 0; p && p != area && depth <= items.size(); ++depth) {
        const ptrdiff_t pi = find(p);
        p = pi < 0 ? nullptr : items[size_t(pi)].parent;
      }
      if (p == area) last = k;
    }
    bars.push_back({uint32_t(last), uint32_t(a)});
  }
  // Ties put the higher index first. If an outer area at 0 and an inner one at 2 both end at item
  // 5, area 2's bars are drawn before area 0's. The ascending order of `after` is what lets
  // barsAfter use a single cursor.
  std::sort(bars.begin(), bars.end(), [](const BarsAfter& x, const BarsAfter& y) {
    return x.after != y.after ? x.after < y.after : x.area > y.area;
  });
  size_t nextBars = 0;
  // Must be called once for each i in ascending order, after that item is drawn. The cursor only
  // moves on an exact match, so a skipped index with bars would block those bars and the ones
  // behind them.
  const auto barsAfter = [&](size_t i) {
    for (; nextBars < bars.size() && bars[nextBars].after == i; ++nextBars)
      drawBars(canvas, items[bars[nextBars].area]);
  };

  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    const Control& c = *it.control;
    // The owner draws this one, but its index may still be the last of some area, so the bars step
    // cannot be skipped. No clip is pushed yet, so there is none to pop.
    if (c.custom) {
      barsAfter(i);
      continue;
    }
    canvas.pushClip(it.clip);
    Rect r = it.rect;
    const float a = c.disabled ? disabledAlpha : 1;
    // Focus counts as emphasis only while focusVisible is set; hover counts regardless.
    const bool emphasised = hovered == &c || (focused == &c && focusVisible);
    const bool pressed = pressedListed(c);
    // Carries the disabled fade into the colours made through it. Calls to Color::hex without an
    // alpha bypass that fade.
    const auto hex = [a](uint32_t rgb) { return Color::hex(rgb, a); };

    switch (c.kind) {
      case ControlKind::Slider: {
        // Position in the range as 0 to 1: min -12, max 12 and value 6 give 18 / 24 = 0.75. An
        // empty or reversed range gives 0 instead of dividing by it.
        const float t =
            c.max > c.min ? std::clamp((c.value - c.min) / (c.max - c.min), 0.0f, 1.0f) : 0;
        const float iw = r.width - 2 * sliderInset;
        const float cy = r.y + r.height / 2;
        const Rect track{r.x + sliderInset, cy - sliderTrack / 2, iw, sliderTrack};
        canvas.smoothRoundedRectangle(track, sliderTrack / 2, hex(this->track));
        canvas.smoothRoundedRectangle({track.x, track.y, t * iw, track.height}, sliderTrack / 2,
                                      hex(accent));
        // The thumb's centre sits at sliderInset + t * iw, the same point where the accent part of
        // the track ends.
        canvas.smoothRoundedRectangle({r.x + sliderInset - sliderThumb / 2 + t * iw,
                                       cy - sliderThumb / 2, sliderThumb, sliderThumb},
                                      sliderThumb / 2, hex(foreground));
        break;
      }

      case ControlKind::Knob: {
        const float t =
            c.max > c.min ? std::clamp((c.value - c.min) / (c.max - c.min), 0.0f, 1.0f) : 0;
        const Point centre{r.x + r.width / 2, r.y + r.height / 2};
        const float R = std::max(std::min(r.width, r.height) / 2 - knobWidth, 1.0f);
        // The gauge sweeps 270 degrees from -135, leaving the gap at the bottom; half way, the
        // accent arc ends straight up.
        canvas.arc(centre, R, knobWidth, -135, 270, hex(this->track), true);
        if (t > 0) canvas.arc(centre, R, knobWidth, -135, 270 * t, hex(accent), true);
        // Pointer length for a flat knob; with a raised body it is replaced so that the tip stays
        // 1 px inside the body's edge.
        float length = 0.8f * R;
        if (shadowDepth > 0) {
          const float B = std::max(R - knobWidth - 2, 2.0f);
          const Rect body{centre.x - B, centre.y - B, 2 * B, 2 * B};
          canvas.boxShadow(
              body, all(B),
              {0, shadowDepth, 0, 0, Color::hex(shadowColor, shadowOpacity * a), false});
          canvas.box(body, hex(emphasised ? faceHover : face), all(B), allSides(borderWidth),
                     hex(edge));
          length = B - 1;
        }
        // Zero points up and angles grow clockwise, hence sin for x and minus cos for y, as y runs
        // downwards. At t 0 the angle is -135, lower left; at t 1 it is 135, lower right.
        const float angle = (270 * t - 135) * std::numbers::pi_v<float> / 180;
        canvas.line(centre,
                    {centre.x + std::sin(angle) * length, centre.y - std::cos(angle) * length},
                    kPointerWidth, hex(emphasised ? focusRing : foreground), true);
        break;
      }

      case ControlKind::Toggle: {
        const float top = r.y + (r.height - toggleHeight) / 2;
        canvas.smoothRoundedRectangle({r.x, top, toggleWidth, toggleHeight}, toggleHeight / 2,
                                      hex(c.on ? toggleOn : face));
        const float k = toggleHeight - 2 * togglePadding;
        // Leaves the same padding at either end. For width 40, height 24 and padding 3, k is 18
        // and the on position is 19, which leaves 40 - 19 - 18 = 3 on the right.
        const float kx =
            c.on ? r.x + toggleWidth - toggleHeight + togglePadding : r.x + togglePadding;
        canvas.smoothRoundedRectangle({kx, top + togglePadding, k, k}, k / 2,
                                      hex(c.on ? foreground : muted));
        canvas.text({r.x + toggleWidth + toggleGap, r.y + (r.height - kToggleLabelHeight) / 2,
                     r.width - toggleWidth - toggleGap, kToggleLabelHeight},
                    c.label, font, labelSize, hex(foreground), Align::Left, false);
        break;
      }

      case ControlKind::ScrollArea:
        break;  // its bars come after its content (drawBars)

      case ControlKind::Button:
      case ControlKind::TextField: {
        const bool button = c.kind == ControlKind::Button;
        const float rr = c.small ? smallRadius : radius;
        // A quiet control shows its face only when emphasised or on; its label, icon or text is
        // drawn regardless. Segments do not consult this.
        const bool shows = !c.quiet || emphasised || c.on;
        if (c.segment) {
          // r itself is changed, so the label and the focus ring below follow the pressed shape.
          if (pressed && button) r = scaled(r, pressScale);
          Color fill = c.fillColor ? *c.fillColor : Color::hex(segmentFace);
          if (c.disabled) {
            fill.alpha *= segmentDisabledAlpha;
          } else if (emphasised) {
            fill.red = liftSrgb(fill.red, segmentHover);
            fill.green = liftSrgb(fill.green, segmentHover);
            fill.blue = liftSrgb(fill.blue, segmentHover);
          }
          // A joined side gets square corners, so neighbouring segments meet without notches.
          const float left = c.joinLeft ? 0 : smallRadius, right = c.joinRight ? 0 : smallRadius;
          canvas.box(r, fill, {left, right, right, left});
        } else if (button && shadowDepth > 0) {
          const float lift = emphasised && !c.disabled ? hoverLift : 0;
          // The face moves up by the lift and down when pressed, while the shadow's lower edge
          // stays at the bottom of the item's rectangle. With depth 3 and lift 1, offset is 4 and
          // the face sits 1 px higher; pressed, offset is 1.5 and it sits 1.5 px lower.
          const float offset = shadowDepth + lift - (pressed ? shadowDepth - 0.5f : 0);
          r = {r.x, r.y + shadowDepth - offset, r.width, r.height - shadowDepth};
          if (shows) {
            const Color fill = c.fillColor ? *c.fillColor : hex(emphasised ? faceHover : face);
            const Color border =
                c.borderColor ? *c.borderColor
                : c.fillColor ? Color::mix(*c.fillColor, Color{0, 0, 0, c.fillColor->alpha}, 0.45f)
                              : hex(edge);
            canvas.boxShadow(r, all(rr),
                             {0, offset, 0, 0, Color::hex(shadowColor, shadowOpacity * a), false});
            canvas.box(r, fill, all(rr), allSides(borderWidth), border);
          }
        } else {
          if (pressed && button) r = scaled(r, pressScale);
          if (shows) {
            // The border is a full shape with the face laid over it, so this order matters. The
            // inner radius is smaller by borderWidth to keep the two curves concentric.
            canvas.smoothRoundedRectangle(r, rr,
                                          c.borderColor ? *c.borderColor
                                                        : hex(emphasised ? edgeHover
                                                              : c.small  ? smallEdge
                                                                         : edge));
            canvas.smoothRoundedRectangle(r.inset(borderWidth), rr - borderWidth,
                                          c.fillColor ? *c.fillColor
                                                      : hex(!button      ? fieldFace
                                                            : emphasised ? faceHover
                                                                         : face));
          }
        }

        if (button) {
          // Icon numbers are stored one higher than their index, as 0 means none. Without loaded
          // icon pages the label is drawn instead.
          if (c.icon != 0 && icons.firstPage >= 0) {
            const float s = c.iconFill ? 0.75f * std::min(r.width, r.height) : iconSize;
            canvas.icon({r.x + (r.width - s) / 2, r.y + (r.height - s) / 2, s, s}, icons,
                        c.icon - 1, c.textColor ? *c.textColor : hex(c.on ? iconOnTint : iconTint),
                        0);
          } else if (!c.label.empty()) {
            TextStyle style;
            style.size = (c.small ? smallLabelSize : labelSize) * (pressed ? pressScale : 1);
            // k is the distance from the top of the text box to the middle of the ink; a negative
            // result means it is not available and a fixed value is used. Placing the box k above
            // the centre, for height 40 and k 12 at 8 px down, centres the visible letters.
            float k = textInkCenter(c.label, font, style.size);
            if (k < 0) k = c.small ? 10.5f : 12;
            style.color = c.textColor ? *c.textColor : Color::hex(c.small ? smallText : foreground);
            style.color.alpha *= a;
            style.align = c.labelRight ? Align::Right : Align::Center;
            if (labelShadowOpacity > 0) {
              style.shadowY = 1;
              style.shadowColor =
                  Color::hex(labelShadowColor, labelShadowOpacity * (c.disabled ? 0.5f : 1));
            }
            canvas.text(
                {r.x + labelPadding, r.y + r.height / 2 - k, r.width - 2 * labelPadding, kLabelBox},
                c.label, font, style);
          }
          break;
        }

        // Text field content.
        const float p = std::max(c.textInset - 4, kFieldPad);
        // The clip starts 4 px left of the unscrolled text, but not closer to the edge than
        // kFieldPad: textInset 20 gives 16, textInset 8 gives 6.
        canvas.pushClip(
            {r.x + p, r.y + kFieldPad, r.width - p - kFieldPad, r.height - 2 * kFieldPad});
        const float lh = font.ascent > 0 ? c.textSize * 1.5f : 24;
        const bool isFocused = focused == &c;
        const bool composing = isFocused && !composition.empty();
        const float tx = r.x + c.textInset - c.textScroll;
        const float ty = r.y + (r.height - lh) / 2;
        // Caret and anchor may lie beyond the text, so both are limited to its length before use.
        const size_t caretAt = std::min(c.caret, c.text.size());
        const size_t anchorAt = std::min(c.anchor, c.text.size());
        const size_t lo = std::min(caretAt, anchorAt), hi = std::max(caretAt, anchorAt);
        const TextLine& line = shapeShown(c);
        const float caretX = line.caret(shownCaret(c));
        const float shapedWidth = line.width;
        // Drawn before the text so that the glyphs stay on top. While composing, the selection is
        // hidden.
        if (isFocused && !composing && lo != hi) {
          const Color selection = Color::hex(toggleOn);
          glyphSpans(line, lo, hi, [&](float left, float right) {
            canvas.rectangle({tx + left, ty, right - left, lh}, selection);
          });
        }
        if (composing) {
          const Color underline = Color::hex(foreground);
          // The composition occupies the bytes starting at lo, the lower end of the selection, so
          // its underline covers exactly its own length from there.
          glyphSpans(line, lo, lo + composition.size(), [&](float left, float right) {
            canvas.rectangle({tx + left, ty + (lh + c.textSize) / 2, right - left, 1.5f},
                             underline);
          });
        }
        const std::string& text = composing ? shownScratch_ : c.text;
        const bool placeholder = text.empty();
        TextStyle style;
        style.size = c.textSize;
        style.color = hex(placeholder ? muted : foreground);
        style.middle = font.ascent > 0 ? 1 : 0;
        const float width =
            placeholder ? measureText(c.placeholder, font, c.textSize) : shapedWidth;
        canvas.text({tx, ty, std::max(width + 32, r.width), lh}, placeholder ? c.placeholder : text,
                    font, style);
        // Alternates every half unit of blink: 0.3 shows the caret, 0.7 hides it, 1.2 shows it
        // again. A selection hides it unless a composition is under way.
        if (isFocused && (composing || lo == hi) && int(2 * blink) % 2 == 0)
          canvas.rectangle({tx + caretX, ty, 1.5f, lh - 2}, Color::hex(foreground));
        canvas.popClip();
        break;
      }
    }

    // The negative inset grows the ring outwards, and the radius grows by the same amount. It is
    // drawn inside the item's clip, so it must come before the pop.
    if (focused == &c && focusVisible)
      canvas.ring(r.inset(-focusOffset), Color::hex(focusRing), all(radius + focusOffset),
                  allSides(focusWidth));
    canvas.popClip();
    barsAfter(i);
  }

  // The tooltip of a hovered icon button: its label, while nothing is being pressed.
  const Item* h = item(hovered);
  // The null test on h comes first, as the later tests read through hovered.
  if (!h || hovered->icon == 0 || hovered->disabled || hovered->label.empty() ||
      icons.firstPage < 0)
    return;
  for (const Contact& k : contacts)
    if (k.pressed) return;
  const Control& c = *hovered;
  // Text width rounded up, plus 1 px of slack and the padding: 61.2 with padding 8 gives 79. A
  // narrow viewport caps it, and the inner max keeps the width positive.
  const float W = std::min(std::max(viewport.width - 2 * kTipMargin, 1.0f),
                           std::ceil(measureText(c.label, font, tipSize)) + 1 + 2 * tipPadding);
  float x, y;
  // Icons that fill their button get the tip to the right, vertically centred; others get it
  // below, horizontally centred.
  if (c.iconFill) {
    x = h->rect.x + h->rect.width + tipGap;
    y = h->rect.y + (h->rect.height - tipHeight) / 2;
  } else {
    x = h->rect.x + (h->rect.width - W) / 2;
    y = h->rect.y + h->rect.height + tipGap;
  }
  x = within(x, W, viewport.width);
  y = within(y, tipHeight, viewport.height);
  canvas.smoothRoundedRectangle({x, y, W, tipHeight}, smallRadius, Color::hex(tipFace));
  const float k = textInkCenter(c.label, font, tipSize);
  // Without a known ink centre the text starts a fixed 3 px below the tip's top.
  const float top = k >= 0 ? y + tipHeight / 2 - k : y + 3;
  canvas.text({x + tipPadding, top, W - 2 * tipPadding, 24}, c.label, font, tipSize,
              Color::hex(tipText), Align::Left, false);
}

}  // namespace tarn::ui
