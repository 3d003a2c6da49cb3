"""32-bit float WAV files, as the renderer writes them and Ardour exports them (RIFF with
extra chunks such as bext and PEAK), read and written without resampling or conversion."""
import struct

import numpy as np

WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


def read_float_wav(path):
    """Returns (sample rate in Hz, samples as a frames x channels float32 array)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF WAVE file")
    fmt = fmt_body = samples = None
    pos = 12
    while pos + 8 <= len(data):
        chunk_id = data[pos:pos + 4]
        (size,) = struct.unpack_from("<I", data, pos + 4)
        body = data[pos + 8:pos + 8 + size]
        if chunk_id == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
            fmt_body = body
        elif chunk_id == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag == WAVE_FORMAT_EXTENSIBLE and len(fmt_body) >= 26:
        (tag,) = struct.unpack_from("<H", fmt_body, 24)  # the sub-format's first two bytes
    if tag != WAVE_FORMAT_IEEE_FLOAT or bits != 32:
        raise ValueError(f"{path}: format tag {tag} with {bits} bits, expected 32-bit float")
    frames = len(samples) // (4 * channels)
    return rate, np.frombuffer(samples[:frames * 4 * channels], dtype="<f4").reshape(frames, channels)


def write_float_wav(path, samples, rate):
    """Writes mono float samples as a 32-bit float WAV file."""
    data = np.asarray(samples, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", WAVE_FORMAT_IEEE_FLOAT, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)
