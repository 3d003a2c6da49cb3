// 32-bit float WAV (IEEE float format, the channels interleaved) from an AudioBuffer's
// channels.
export function floatWav(channels, sampleRate) {
  const frames = channels[0].length;
  const dataBytes = frames * channels.length * 4;
  const bytes = new ArrayBuffer(44 + dataBytes);
  const view = new DataView(bytes);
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
  const samples = new Float32Array(bytes, 44);
  for (let c = 0; c < channels.length; ++c)
    for (let i = 0; i < frames; ++i) samples[i * channels.length + c] = channels[c][i];
  return new Blob([bytes], { type: 'audio/wav' });
}
