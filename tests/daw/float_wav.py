"""Reads the 32-bit float WAV files that Ardour exports (RIFF with extra chunks such as
bext and PEAK), without resampling or conversion."""
import struct

import numpy as np

WAVE_FORMAT_IEEE_FLOAT = 3


def read_float_wav(path):
    """Returns (sample rate in Hz, samples as a frames x channels float32 array)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF WAVE file")
    fmt = samples = None
    pos = 12
    while pos + 8 <= len(data):
        chunk_id = data[pos:pos + 4]
        (size,) = struct.unpack_from("<I", data, pos + 4)
        body = data[pos + 8:pos + 8 + size]
        if chunk_id == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif chunk_id == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag != WAVE_FORMAT_IEEE_FLOAT or bits != 32:
        raise ValueError(f"{path}: format tag {tag} with {bits} bits, expected 32-bit float")
    frames = len(samples) // (4 * channels)
    return rate, np.frombuffer(samples[:frames * 4 * channels], dtype="<f4").reshape(frames, channels)
