// What a sound file holds, read from its first and last bytes before anything is decoded:
// its format, channel count, sample rate and length in frames. The page decides from this
// whether it takes the file, so that a file too long or too wide is refused without being
// decoded (decoding takes the whole sound, at 48 kHz, in memory).
//
// readSoundHeader(blob) reads the file's first kHeaderBytes (after an ID3 tag) and, for
// Ogg, its last ones, and gives { format, channels, sampleRate, frames }, or null for a file that is none of WAV (RIFF, RF64), AIFF (AIFF, AIFC), FLAC,
// Ogg (Vorbis, Opus, FLAC) and MP3. frames is null when the file does not say how long it
// is. A PCM file's frames are at most what its bytes hold, whatever its header claims.

// As much as the renderer keeps of a stream: WAV files carry cover art and other chunks
// of hundreds of kilobytes before their audio.
export const kHeaderBytes = 1024 * 1024;

const ascii = (view, at, length) => {
  let s = '';
  for (let i = 0; i < length && at + i < view.byteLength; ++i) s += String.fromCharCode(view.getUint8(at + i));
  return s;
};

function riffWave(view, fileSize) {
  const rf64 = ascii(view, 0, 4) !== 'RIFF';
  let dataSize64 = null;
  let format = null;
  for (let at = 12; at + 8 <= view.byteLength;) {
    const id = ascii(view, at, 4);
    const size = view.getUint32(at + 4, true);
    if (id === 'ds64' && at + 28 <= view.byteLength) {
      dataSize64 = view.getUint32(at + 16, true) + view.getUint32(at + 20, true) * 2 ** 32;
    } else if (id === 'fmt ' && at + 24 <= view.byteLength) {
      format = { channels: view.getUint16(at + 10, true), sampleRate: view.getUint32(at + 12, true),
        blockAlign: view.getUint16(at + 20, true) };
    } else if (id === 'data') {
      if (!format) return null;
      const start = at + 8;
      let bytes = rf64 && size === 0xFFFFFFFF && dataSize64 !== null ? dataSize64 : size;
      bytes = Math.min(bytes, Math.max(0, fileSize - start));
      const frames = format.blockAlign > 0 ? Math.floor(bytes / format.blockAlign) : null;
      return { format: 'WAV', channels: format.channels, sampleRate: format.sampleRate, frames };
    }
    at += 8 + size + (size & 1);
  }
  return null;
}

// An 80-bit IEEE extended float (AIFF's sample rate).
function extended(view, at) {
  const exponent = view.getUint16(at) & 0x7FFF;
  const sign = view.getUint8(at) & 0x80 ? -1 : 1;
  const mantissa = view.getUint32(at + 2) * 2 ** 32 + view.getUint32(at + 6);
  if (exponent === 0 && mantissa === 0) return 0;
  if (exponent === 0x7FFF) return NaN;
  return sign * mantissa * 2 ** (exponent - 16383 - 63);
}

function aiff(view, fileSize) {
  const compressed = ascii(view, 8, 4) === 'AIFC';
  let common = null;
  for (let at = 12; at + 8 <= view.byteLength;) {
    const id = ascii(view, at, 4);
    const size = view.getUint32(at + 4);
    if (id === 'COMM' && at + 26 <= view.byteLength) {
      common = { channels: view.getInt16(at + 8), frames: view.getUint32(at + 10), bits: view.getInt16(at + 14),
        sampleRate: extended(view, at + 16), codec: compressed && at + 30 <= view.byteLength ? ascii(view, at + 26, 4) : 'NONE' };
    } else if (id === 'SSND' && common) {
      let { frames } = common;
      const frameBytes = common.channels * Math.ceil(common.bits / 8);
      const pcm = ['NONE', 'sowt', 'twos', 'raw ', 'fl32', 'FL32', 'fl64', 'FL64', 'in24', 'in32'].includes(common.codec);
      if (pcm && frameBytes > 0) frames = Math.min(frames, Math.floor(Math.max(0, fileSize - at - 16) / frameBytes));
      return { format: 'AIFF', channels: common.channels, sampleRate: common.sampleRate, frames };
    }
    at += 8 + size + (size & 1);
  }
  return common && { format: 'AIFF', channels: common.channels, sampleRate: common.sampleRate, frames: common.frames };
}

// FLAC's STREAMINFO block, at `at`: rate (20 bits), channels - 1 (3), bits - 1 (5),
// total samples (36; 0 when unknown).
function streamInfo(view, at, format) {
  if (at + 18 > view.byteLength) return null;
  const packed = view.getUint32(at + 10);
  const sampleRate = packed >>> 12;
  const channels = ((packed >>> 9) & 0x7) + 1;
  const frames = (view.getUint8(at + 13) & 0x0F) * 2 ** 32 + view.getUint32(at + 14);
  return { format, channels, sampleRate, frames: frames || null };
}

// Ogg: the first page's first packet names the codec; the last page's granule position
// is the stream's length in samples (for Opus at 48 kHz, after the pre-skip).
function ogg(view, tail) {
  if (view.byteLength < 28) return null;
  const segments = view.getUint8(26);
  const packet = 27 + segments;
  if (packet + 19 > view.byteLength) return null;
  let granule = null;
  for (let at = tail.byteLength - 27; at >= 0; --at) {
    if (ascii(tail, at, 4) === 'OggS' && tail.getUint8(at + 4) === 0) {
      granule = tail.getUint32(at + 6, true) + tail.getUint32(at + 10, true) * 2 ** 32;
      break;
    }
  }
  if (ascii(view, packet, 7) === '\x01vorbis') {
    return { format: 'Ogg Vorbis', channels: view.getUint8(packet + 11), sampleRate: view.getUint32(packet + 12, true),
      frames: granule };
  }
  if (ascii(view, packet, 8) === 'OpusHead') {
    const preSkip = view.getUint16(packet + 10, true);
    return { format: 'Ogg Opus', channels: view.getUint8(packet + 9), sampleRate: 48000,
      frames: granule === null ? null : Math.max(0, granule - preSkip) };
  }
  if (ascii(view, packet, 5) === '\x7FFLAC') {
    const info = streamInfo(view, packet + 13 + 4, 'Ogg FLAC');
    return info && { ...info, frames: info.frames ?? granule };
  }
  return null;
}

const kMp3Bitrates = {  // kbit/s by bit-rate index, for MPEG-1 and for MPEG-2/2.5, by layer
  1: { 1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320] },
  2: { 1: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    3: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160] },
};

// MPEG audio from its first frame: the Xing/Info or VBRI frame count where there is one,
// else the length of a constant bit rate over the file.
function mpeg(view, bytes) {
  if (view.byteLength < 4) return null;
  const header = view.getUint32(0);
  if ((header >>> 21) !== 0x7FF) return null;
  const version = (header >>> 19) & 0x3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const layer = 4 - ((header >>> 17) & 0x3);
  const bitrateIndex = (header >>> 12) & 0xF;
  const rateIndex = (header >>> 10) & 0x3;
  if (version === 1 || layer === 4 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const sampleRate = [44100, 48000, 32000][rateIndex] / (version === 3 ? 1 : version === 2 ? 2 : 4);
  const channels = ((header >>> 6) & 0x3) === 3 ? 1 : 2;
  const mpeg1 = version === 3;
  const samplesPerFrame = layer === 1 ? 384 : layer === 3 && !mpeg1 ? 576 : 1152;
  const bitrate = kMp3Bitrates[mpeg1 ? 1 : 2][layer][bitrateIndex] * 1000;
  const sideInfo = mpeg1 ? (channels === 1 ? 17 : 32) : (channels === 1 ? 9 : 17);
  for (const at of [4 + sideInfo, 36]) {
    const tag = ascii(view, at, 4);
    if ((tag === 'Xing' || tag === 'Info') && at + 12 <= view.byteLength && view.getUint32(at + 4) & 1) {
      return { format: 'MP3', channels, sampleRate, frames: view.getUint32(at + 8) * samplesPerFrame };
    }
    if (tag === 'VBRI' && at + 18 <= view.byteLength) {
      return { format: 'MP3', channels, sampleRate, frames: view.getUint32(at + 14) * samplesPerFrame };
    }
  }
  const seconds = (bytes * 8) / bitrate;
  return { format: 'MP3', channels, sampleRate, frames: Math.ceil(seconds * sampleRate) };
}

const bytesOf = async (blob, from, to) => new DataView(await blob.slice(from, to).arrayBuffer());

export async function readSoundHeader(blob) {
  const size = blob.size;
  let view = await bytesOf(blob, 0, kHeaderBytes);
  if (view.byteLength < 12) return null;
  const magic = ascii(view, 0, 4);
  if ((magic === 'RIFF' || magic === 'RF64' || magic === 'BW64') && ascii(view, 8, 4) === 'WAVE') return riffWave(view, size);
  if (magic === 'FORM' && ['AIFF', 'AIFC'].includes(ascii(view, 8, 4))) return aiff(view, size);
  if (magic === 'OggS') return ogg(view, await bytesOf(blob, Math.max(0, size - kHeaderBytes), size));
  let start = 0;
  if (ascii(view, 0, 3) === 'ID3') {  // an ID3v2 tag (cover art, often) before the audio; its size is 4 x 7 bits
    start = 10 + ((view.getUint8(6) << 21) | (view.getUint8(7) << 14) | (view.getUint8(8) << 7) | view.getUint8(9));
    view = await bytesOf(blob, start, start + kHeaderBytes);
  }
  if (ascii(view, 0, 4) === 'fLaC') return streamInfo(view, 8, 'FLAC');
  return mpeg(view, size - start);
}
