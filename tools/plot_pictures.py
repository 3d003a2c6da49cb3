#!/usr/bin/python3
"""Draws the phaser's pictures from files the renderer produces and from the block sweep.

  magnitude response with the LFO frozen (amount 0) at a few center frequencies, from
  impulse responses; a spectrogram of the demo render, where the notches sweep; and the
  cost per sample against block size beside Debian's LADSPA phasers.
"""
import argparse
import csv
import io
import os
import subprocess
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from float_wav import read_float_wav, write_float_wav  # noqa: E402

SAMPLE_RATE = 48000
CENTERS_HZ = [200, 1000, 5000]


def render(renderer, args):
    subprocess.run([renderer, "--quiet", *args], check=True, stdout=subprocess.DEVNULL)


def magnitude_response(args, workdir, ax):
    renderer = args.renderer
    # Settings reach the plug-in with the first block and its cutoff glides there over a few
    # milliseconds: the impulse comes once the glide is over.
    settle = SAMPLE_RATE // 10
    impulse = np.zeros(settle + SAMPLE_RATE)
    impulse[settle] = 1.0
    source = os.path.join(workdir, "impulse.wav")
    write_float_wav(source, impulse, SAMPLE_RATE)
    for center in CENTERS_HZ:
        out = os.path.join(workdir, f"ir-{center}.wav")
        render(renderer, [source, "-o", out, "--amount", "0", "--center", str(center)])
        rate, ir = read_float_wav(out)
        ir = ir[settle:, 0].astype(np.float64)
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
    ax.legend(fontsize="small", ncol=2)


def spectrogram(args, workdir, ax):
    renderer = args.renderer
    out = os.path.join(workdir, "demo.wav")
    render(renderer, ["-o", out])
    rate, samples = read_float_wav(out)
    samples = samples[:, 0].astype(np.float64)
    ax.specgram(samples, NFFT=2048, Fs=rate, noverlap=1536, cmap="magma", vmin=-120)
    ax.set_yscale("symlog", linthresh=500)
    ax.set_ylim(50, rate / 2)
    ax.set_xlabel("time (s)")
    ax.set_ylabel("frequency (Hz)")
    ax.set_title("Demo render at the default settings: the notches sweep with the LFO")


def block_cost(args, workdir, ax):
    text = subprocess.run([args.sweep, "--csv"], check=True, capture_output=True, text=True).stdout
    rows = list(csv.reader(io.StringIO(text)))
    names = rows[0][1:]
    blocks = [int(r[0]) for r in rows[1:]]
    styles = {"Mireline sweeping": "o-", "Mireline static": "s-", "SWH lfoPhaser": "^--", "CAPS PhaserII": "v--"}
    # The automated runs (a parameter changed every block, glides) thin, behind the rest.
    for column, name in enumerate(names, start=1):
        values = [float(r[column]) for r in rows[1:]]
        if name in styles:
            ax.plot(blocks, values, styles[name], label=name)
        else:
            ax.plot(blocks, values, "x-", linewidth=0.8, markersize=4, alpha=0.7, label="sweeping, " + name)
    swh = names.index("SWH lfoPhaser") + 1
    ax.plot(blocks, [0.5 * float(r[swh]) for r in rows[1:]], ":", color="gray", label="half of SWH")
    ax.set_xscale("log", base=2)
    ax.set_xticks(blocks, [str(b) for b in blocks])
    ax.set_ylim(0, 1.45 * max(float(v) for r in rows[1:] for v in r[1:]))  # room for the legend
    ax.set_xlabel("block size (samples)")
    ax.set_ylabel("CPU ns per sample")
    ax.set_title("Cost of one process call per sample, 48 kHz mono, one process (median of rounds)")
    ax.grid(True, which="major", alpha=0.3)
    ax.legend(fontsize="small", ncol=2)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--renderer", required=True, help="path to mireline-render")
    parser.add_argument("--sweep", required=True, help="path to mireline_block_sweep")
    parser.add_argument("--out", required=True, help="directory for the PNG files")
    pictures = {"phaser-response": magnitude_response, "demo-sweep": spectrogram, "block-cost": block_cost}
    parser.add_argument("names", nargs="*", metavar="NAME",
                        help="the pictures to draw (default all): " + ", ".join(pictures))
    args = parser.parse_args()
    for name in args.names:
        if name not in pictures:
            parser.error(f"no picture {name!r}: the pictures are " + ", ".join(pictures))
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as workdir:
        for name, draw in pictures.items():
            if args.names and name not in args.names:
                continue
            name += ".png"
            fig, ax = plt.subplots(figsize=(9, 4.5), dpi=100)
            draw(args, workdir, ax)
            fig.tight_layout()
            fig.savefig(os.path.join(args.out, name))
            plt.close(fig)
            print(os.path.join(args.out, name))


if __name__ == "__main__":
    main()
