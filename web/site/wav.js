// 32-bit float WAV (IEEE float format, the channels interleaved) from an AudioBuffer's
// channels, as a Blob built a piece at a time: beside the channels, only one piece of
// interleaved samples is held at once, never a second copy of the whole sound.
const kPieceFrames = 1 << 16;

export function floatWav(channels, sampleRate) {
  const frames = channels[0].length;
  const dataBytes = frames * channels.length * 4;
  const header = new ArrayBuffer(44);
  const view = new DataView(header);
  const ascii = (at, text) => [...text].forEach((ch, i) => view.setUint8(at + i, ch.charCodeAt(0)));
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 3, true);  // IEEE float
  view.setUint16(22, channels.length, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * channels.length * 4, true);
  view.setUint16(32, channels.length * 4, true);
  view.setUint16(34, 32, true);
  ascii(36, 'data');
  view.setUint32(40, dataBytes, true);
  let wav = new Blob([header]);
  for (let start = 0; start < frames; start += kPieceFrames) {
    const end = Math.min(frames, start + kPieceFrames);
    const piece = new Float32Array((end - start) * channels.length);
    for (let c = 0; c < channels.length; ++c) {
      const from = channels[c];
      for (let i = start; i < end; ++i) piece[(i - start) * channels.length + c] = from[i];
    }
    wav = new Blob([wav, piece]);
  }
  return new Blob([wav], { type: 'audio/wav' });
}
