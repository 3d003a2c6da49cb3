"""The transfer function measured between a dry and a wet signal, and the response of a
static phaser: four first-order all-pass stages at one cutoff, summed with the dry signal.
With the modulation amount at 0 the phaser is linear and time-invariant, so one export of
white noise shows its whole magnitude response."""
import math

import numpy as np

SEGMENT = 8192  # 5.9 Hz resolution at 48 kHz; a 4 s export gives about 45 segments
# The plug-in computes the prewarp tangent with an approximation whose relative error
# stays below 0.8 %; tan_scale (1 +- TAN_ERROR) gives the responses at its two limits.
TAN_ERROR = 0.008


def transfer_function(dry, wet, rate_hz):
    """Cross spectrum over the dry auto spectrum (Hann-windowed, half-overlapped
    segments). Returns (frequencies in Hz, complex response)."""
    window = np.hanning(SEGMENT)
    cross = np.zeros(SEGMENT // 2 + 1, complex)
    power = np.zeros(SEGMENT // 2 + 1)
    for start in range(0, len(dry) - SEGMENT + 1, SEGMENT // 2):
        d = np.fft.rfft(dry[start:start + SEGMENT] * window)
        w = np.fft.rfft(wet[start:start + SEGMENT] * window)
        cross += w * np.conj(d)
        power += np.abs(d) ** 2
    return np.fft.rfftfreq(SEGMENT, 1.0 / rate_hz), cross / power


def _chain_phase(freqs_hz, center_hz, rate_hz, tan_scale):
    # Each stage is the bilinear all-pass prewarped at its cutoff: 0 degrees at DC,
    # -90 at the cutoff, -180 at Nyquist.
    prewarp = tan_scale * math.tan(math.pi * center_hz / rate_hz)
    return -8.0 * np.arctan(np.tan(np.pi * np.asarray(freqs_hz) / rate_hz) / prewarp)


def static_phaser_magnitude(freqs_hz, center_hz, rate_hz, tan_scale=1.0):
    """|1 + A(f)^4|: 2 where the chain is in phase with the dry signal, 0 where opposed."""
    return np.abs(2.0 * np.cos(_chain_phase(freqs_hz, center_hz, rate_hz, tan_scale) / 2.0))


def static_phaser_notches_hz(center_hz, rate_hz, tan_scale=1.0):
    """Where the chain turns the phase by -180 and -540 degrees (45 and 135 per stage)."""
    prewarp = tan_scale * math.tan(math.pi * center_hz / rate_hz)
    return [rate_hz / math.pi * math.atan(prewarp * math.tan(k * math.pi / 8)) for k in (1, 3)]


def decibels(magnitude):
    return 20.0 * np.log10(np.maximum(magnitude, 1e-12))


def deepest_dip(freqs_hz, response, low_hz, high_hz):
    """(frequency in Hz, magnitude in dB) of the lowest point of |response| in the band."""
    band = np.flatnonzero((freqs_hz >= low_hz) & (freqs_hz <= high_hz))
    k = band[np.argmin(np.abs(response[band]))]
    return freqs_hz[k], float(decibels(abs(response[k])))
