// The Sub crossover.

#include "engine/crossover.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace formant::engine {

namespace {

template <class T>
struct Outputs {
  T low, high;
};

// One state-variable filter step with damping sqrt(2); T is double (one channel) or Stereo64.
template <class T>
[[gnu::always_inline]] inline Outputs<T> step(const Crossover& c, T& s0, T& s1, T x) {
  // Band and low are solved together from the current input and the old states, so the feedback
  // has no extra sample of delay. Both must be computed before s0 and s1 are overwritten. With a
  // constant input the filter settles at s0 = 0 and s1 = x, giving low = x and high = 0.
  const T diff = x - s1;
  const T band = c.a1 * s0 + c.a2 * diff;
  const T low = s1 + c.a2 * s0 + c.a3 * diff;
  s0 = 2.0 * band - s0;
  s1 = 2.0 * low - s1;
  return {low, x - std::numbers::sqrt2 * band - low};
}

Outputs<double> step(const Crossover& c, std::array<double, 2>& s, double x) {
  return step(c, s[0], s[1], x);
}

// Filter f's states of both channels as one pair of vectors, and back.
struct StereoFilter {
  StereoFilter(Crossover& c, int f)
      : crossover(c),
        index(f),
        s0{c.states[0][f][0], c.states[1][f][0]},
        s1{c.states[0][f][1], c.states[1][f][1]} {}
  ~StereoFilter() {
    // The states return to the crossover only here, so two live objects must not share a filter
    // index, or the later write would undo the other's.
    for (int ch = 0; ch < 2; ++ch) crossover.states[ch][index] = {s0[ch], s1[ch]};
  }
  Outputs<Stereo64> operator()(Stereo64 x) { return step(crossover, s0, s1, x); }

  Crossover& crossover;
  int index;
  Stereo64 s0, s1;
};

}  // namespace

void Crossover::prepare(double sampleRate) {
  // The tangent prewarps the cutoff so that it lands exactly on 110 Hz; at 48 kHz g is about
  // 0.0072.
  const double g = std::tan(std::numbers::pi * kFrequency / sampleRate);
  a1 = 1.0 / (1.0 + g * (g + std::numbers::sqrt2));
  a2 = g * a1;
  a3 = g * a2;
  clear();
}

void Crossover::clear() { states = {}; }

void Crossover::split(int channel, double x, double& low, double& high) {
  auto& s = states[channel];
  const Outputs first = step(*this, s[0], x);
  // Each second pass keeps only the output that matches its input band, squaring the second-order
  // response: -3 dB at 110 Hz becomes -6 dB.
  low = step(*this, s[1], first.low).low;
  high = step(*this, s[2], first.high).high;
}

double Crossover::highCut(int channel, double y) {
  auto& s = states[channel];
  return step(*this, s[4], step(*this, s[3], y).high).high;
}

void Crossover::splitStereo(Stereo64 x, Stereo64& low, Stereo64& high) {
  StereoFilter f0(*this, 0), f1(*this, 1), f2(*this, 2);
  const Outputs<Stereo64> first = f0(x);
  low = f1(first.low).low;
  high = f2(first.high).high;
}

Stereo64 Crossover::highCutStereo(Stereo64 y) {
  StereoFilter f3(*this, 3), f4(*this, 4);
  return f4(f3(y).high).high;
}

std::array<double, 4> Crossover::responses(double frequency, double sampleRate) {
  // The frequency relative to 110 Hz, prewarped as the bilinear transform warps it.
  const double c = std::tan(std::numbers::pi * frequency / sampleRate) /
                   std::tan(std::numbers::pi * kFrequency / sampleRate);
  const std::complex<double> s(0.0, c);
  const std::complex<double> l2 = 1.0 / (1.0 + std::numbers::sqrt2 * s + s * s);
  const std::complex<double> l4 = l2 * l2;
  // The highpass is s^4 times the lowpass, and s^4 is the real number c^4. At 110 Hz c is 1 and
  // both responses are -0.5, so their sum has magnitude 1.
  const std::complex<double> h4 = l4 * (c * c * c * c);
  return {l4.real(), l4.imag(), h4.real(), h4.imag()};
}

}  // namespace formant::engine
