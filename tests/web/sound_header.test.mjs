// The page's reading of a sound's header (web/site/sound_header.js), in Node, for the
// formats the browser tests do not make: Ogg, MP3, RF64 and tags before the audio. Each
// row is a header as its format's writers lay it out, and what the page must read from it.
// Environment: MIRELINE_WEB_SITE (the built page).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

const { readSoundHeader } = await import(path.join(process.env.MIRELINE_WEB_SITE, 'sound_header.js'));

function oggPage(granule, packet) {
  const page = Buffer.alloc(28 + packet.length);
  page.write('OggS', 0);
  page.writeBigUInt64LE(BigInt(granule), 6);
  page.writeUInt8(1, 26);  // one segment
  page.writeUInt8(packet.length, 27);
  packet.copy(page, 28);
  return page;
}
const vorbisHead = (channels, rate) => {
  const p = Buffer.alloc(30);
  p.write('\x01vorbis', 0, 'latin1'); p.writeUInt8(channels, 11); p.writeUInt32LE(rate, 12);
  return p;
};
const opusHead = (channels, preSkip) => {
  const p = Buffer.alloc(19);
  p.write('OpusHead', 0); p.writeUInt8(1, 8); p.writeUInt8(channels, 9); p.writeUInt16LE(preSkip, 10); p.writeUInt32LE(44100, 12);
  return p;
};
// An MPEG-1 Layer III frame header (128 kbit/s, 44.1 kHz), with a Xing frame count or none.
function mp3(stereo, xingFrames, bytes) {
  const b = Buffer.alloc(bytes);
  b.writeUInt32BE((0xFFFB9000 | (stereo ? 0 : 0xC0)) >>> 0, 0);
  if (xingFrames !== null) {
    const at = 4 + (stereo ? 32 : 17);
    b.write('Xing', at); b.writeUInt32BE(1, at + 4); b.writeUInt32BE(xingFrames, at + 8);
  }
  return b;
}
function id3(size) {
  const b = Buffer.alloc(10 + size);
  b.write('ID3', 0); b.writeUInt8(4, 3);
  [21, 14, 7, 0].forEach((shift, i) => b.writeUInt8((size >> shift) & 0x7F, 6 + i));
  return b;
}
function flac(channels, rate, frames) {
  const b = Buffer.alloc(42);
  b.write('fLaC', 0); b.writeUInt32BE(0x80000022, 4);
  b.writeUInt32BE(((rate << 12) | ((channels - 1) << 9) | (15 << 4)) >>> 0, 18); b.writeUInt32BE(frames, 22);
  return b;
}
function rf64(frames, channels) {
  const b = Buffer.alloc(80);
  b.write('RF64', 0); b.writeUInt32LE(0xFFFFFFFF, 4); b.write('WAVEds64', 8); b.writeUInt32LE(28, 16);
  b.writeBigUInt64LE(BigInt(frames * channels * 2), 28);  // data size
  b.write('fmt ', 48); b.writeUInt32LE(16, 52); b.writeUInt16LE(1, 56); b.writeUInt16LE(channels, 58);
  b.writeUInt32LE(48000, 60); b.writeUInt16LE(channels * 2, 68); b.writeUInt16LE(16, 70);
  b.write('data', 72); b.writeUInt32LE(0xFFFFFFFF, 76);
  return b;
}

// A 16-bit WAV with a LIST chunk of `listBytes` between its format and its audio.
function wavAfterList(frames, channels, listBytes) {
  const b = Buffer.alloc(36 + 8 + listBytes + 8);
  b.write('RIFF', 0); b.writeUInt32LE(b.length - 8 + frames * channels * 2, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(channels, 22);
  b.writeUInt32LE(44100, 24); b.writeUInt16LE(channels * 2, 32); b.writeUInt16LE(16, 34);
  b.write('LIST', 36); b.writeUInt32LE(listBytes, 40);
  b.write('data', 44 + listBytes); b.writeUInt32LE(frames * channels * 2, 48 + listBytes);
  return b;
}

test('the header gives the format, channels, rate and length, or null for no sound it knows', async () => {
  const silence = (n) => Buffer.alloc(n);
  const cases = [
    ['Ogg Vorbis', Buffer.concat([oggPage(0, vorbisHead(2, 44100)), silence(5000), oggPage(441000, silence(10))]),
      { format: 'Ogg Vorbis', channels: 2, sampleRate: 44100, frames: 441000 }],
    ['Ogg Opus', Buffer.concat([oggPage(0, opusHead(1, 312)), silence(100), oggPage(480312, silence(10))]),
      { format: 'Ogg Opus', channels: 1, sampleRate: 48000, frames: 480000 }],
    ['MP3 with a Xing count', mp3(true, 1000, 2000), { format: 'MP3', channels: 2, sampleRate: 44100, frames: 1152000 }],
    ['MP3 at a constant rate', mp3(false, null, 160000), { format: 'MP3', channels: 1, sampleRate: 44100, frames: 441000 }],
    ['MP3 after a large ID3 tag', Buffer.concat([id3(100000), mp3(true, 10, 1000)]),
      { format: 'MP3', channels: 2, sampleRate: 44100, frames: 11520 }],
    ['FLAC after an ID3 tag', Buffer.concat([id3(300), flac(2, 96000, 960000)]),
      { format: 'FLAC', channels: 2, sampleRate: 96000, frames: 960000 }],
    ['FLAC of unknown length', flac(1, 48000, 0), { format: 'FLAC', channels: 1, sampleRate: 48000, frames: null }],
    ['RF64 with its size in ds64', Buffer.concat([rf64(1000, 2), silence(4000)]), { format: 'WAV', channels: 2, sampleRate: 48000, frames: 1000 }],
    ['RF64 claiming more than it holds', Buffer.concat([rf64(10 ** 9, 2), silence(400)]), { format: 'WAV', channels: 2, sampleRate: 48000, frames: 100 }],
    ['WAV with 300 kB of tags before its audio', Buffer.concat([wavAfterList(500, 2, 300000), silence(2000)]),
      { format: 'WAV', channels: 2, sampleRate: 44100, frames: 500 }],
    ['text', Buffer.from('just some words, no sound at all\n'.repeat(10)), null],
    ['a few bytes', Buffer.from('RIFF'), null],
    ['a bare Ogg page', oggPage(0, silence(30)), null],
  ];
  for (const [name, bytes, expected] of cases) assert.deepEqual(await readSoundHeader(new Blob([bytes])), expected, name);
});
