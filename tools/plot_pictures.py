#!/usr/bin/python3
"""Draws the phaser's pictures from files the renderer produces.

  magnitude response with the LFO frozen (amount 0) at a few center frequencies, from
  impulse responses; and a spectrogram of the demo render, where the notches sweep.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

SAMPLE_RATE = 48000
CENTERS_HZ = [200, 1000, 5000]


def write_wav(path, samples, rate):
    """Mono 32-bit float WAV."""
    data = np.asarray(samples, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """Float or 16/24-bit PCM WAV into (samples of the first channel, rate)."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        tag, size = blob[pos:pos + 4], struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            data = body
        pos += 8 + size + (size & 1)
    code, channels, rate, _, _, bits = fmt
    if code in (3, 0xFFFE) and bits == 32:
        samples = np.frombuffer(data, dtype="<f4")
    elif bits == 16:
        samples = np.frombuffer(data, dtype="<i2") / 32768.0
    else:
        sys.exit(f"{path}: unsupported sample format")
    return samples[::channels].astype(np.float64), rate


def render(renderer, args):
    subprocess.run([renderer, "--quiet", *args], check=True, stdout=subprocess.DEVNULL)


def magnitude_response(renderer, workdir, ax):
    # Settings reach the plug-in with the first block and its cutoff glides there over a few
    # milliseconds: the impulse comes once the glide is over.
    settle = SAMPLE_RATE // 10
    impulse = np.zeros(settle + SAMPLE_RATE)
    impulse[settle] = 1.0
    source = os.path.join(workdir, "impulse.wav")
    write_wav(source, impulse, SAMPLE_RATE)
    for center in CENTERS_HZ:
        out = os.path.join(workdir, f"ir-{center}.wav")
        render(renderer, [source, "-o", out, "--amount", "0", "--center", str(center)])
        ir, rate = read_wav(out)
        ir = ir[settle:]
        spectrum = np.fft.rfft(ir)
        freqs = np.fft.rfftfreq(len(ir), 1.0 / rate)
        db = 20 * np.log10(np.maximum(np.abs(spectrum), 1e-6))
        ax.semilogx(freqs[1:], db[1:], label=f"center {center} Hz")
    ax.set_xlim(20, SAMPLE_RATE / 2)
    ax.set_ylim(-60, 12)
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("magnitude (dB)")
    ax.set_title("Magnitude response, LFO frozen (amount 0): two notches per setting")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()


def spectrogram(renderer, workdir, ax):
    out = os.path.join(workdir, "demo.wav")
    render(renderer, ["-o", out])
    samples, rate = read_wav(out)
    ax.specgram(samples, NFFT=2048, Fs=rate, noverlap=1536, cmap="magma", vmin=-120)
    ax.set_yscale("symlog", linthresh=500)
    ax.set_ylim(50, rate / 2)
    ax.set_xlabel("time (s)")
    ax.set_ylabel("frequency (Hz)")
    ax.set_title("Demo render at the default settings: the notches sweep with the LFO")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--renderer", required=True, help="path to mireline-render")
    parser.add_argument("--out", default="docs", help="directory for the PNG files")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as workdir:
        for name, draw in (("phaser-response.png", magnitude_response), ("demo-spectrogram.png", spectrogram)):
            fig, ax = plt.subplots(figsize=(9, 4.5), dpi=100)
            draw(args.renderer, workdir, ax)
            fig.tight_layout()
            fig.savefig(os.path.join(args.out, name))
            plt.close(fig)
            print(os.path.join(args.out, name))


if __name__ == "__main__":
    main()
