// What the page costs: CPU and memory after many Play/Stop pairs and many loads stay
// within a small bound of a fresh page's, a page at rest takes no CPU, and a file too
// long or too wide is refused from its header, before anything is decoded.
// Environment: MIRELINE_WEB_SITE (the built page).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { PageUnderTest, floatWav, kRate, sleep } from './browser.mjs';

const under = new PageUnderTest();
let page;
const kTicks = 100;  // clock ticks a second in /proc (USER_HZ)
const kMinuteOfStereo = 60 * kRate * 2 * 4;  // bytes
// A page at rest: the browser's own housekeeping takes a percent or two of a core.
const kRestingCpu = 0.05;

// Every process of the browser: its own and all it started.
function browserProcesses() {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* ended meanwhile */ }
  }
  const tree = [under.browser.process().pid];
  for (let i = 0; i < tree.length; ++i) for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  return tree;
}

function cpuSeconds() {
  let ticks = 0;
  for (const pid of browserProcesses()) {
    try {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);  // utime, stime
    } catch { /* ended meanwhile */ }
  }
  return ticks / kTicks;
}

function residentBytes() {
  let kb = 0;
  for (const pid of browserProcesses()) {
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    } catch { /* ended meanwhile */ }
  }
  return kb * 1024;
}

// The share of one core the browser takes over a few seconds at rest.
async function idleCpu() {
  const start = cpuSeconds();
  await sleep(5000);
  return (cpuSeconds() - start) / 5;
}

// Memory that stays: once collectable garbage is collected, the least over a few
// seconds (the decoder's threads give theirs back in their own time).
async function retainedBytes() {
  const cdp = await page.createCDPSession();
  for (let i = 0; i < 3; ++i) await cdp.send('HeapProfiler.collectGarbage');
  await cdp.detach();
  let least = Infinity;
  for (let i = 0; i < 4; ++i) {
    await sleep(1000);
    least = Math.min(least, residentBytes());
  }
  return least;
}

// Sets every process's peak resident size to its present one (as root or as their owner).
function resetPeaks() {
  for (const pid of browserProcesses()) {
    try { fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); } catch { /* ended meanwhile */ }
  }
}

// How far each process's resident size rose above where it was at resetPeaks(), summed.
function peakRise(since) {
  let kb = 0;
  for (const pid of browserProcesses()) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      kb += Number(/VmHWM:\s+(\d+)/.exec(status)[1]) - (since.get(pid) ?? 0);
    } catch { /* ended meanwhile */ }
  }
  return kb * 1024;
}

function residentByProcess() {
  const sizes = new Map();
  for (const pid of browserProcesses()) {
    try { sizes.set(pid, Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1])); } catch { /* ended */ }
  }
  return sizes;
}

const megabytes = (bytes) => `${(bytes / 2 ** 20).toFixed(1)} MB`;

before(async () => {
  // Counts the decodes, to see that a refused file was never decoded.
  page = await under.open({ beforeLoad: () => {
    window.decodes = 0;
    const decode = BaseAudioContext.prototype.decodeAudioData;
    BaseAudioContext.prototype.decodeAudioData = function (...args) { ++window.decodes; return decode.apply(this, args); };
  } });
});
after(() => under.close());

test('after many Play/Stop pairs and loads the page takes no more CPU or memory than a fresh one', async (t) => {
  const stereo = new Float32Array(60 * kRate * 2);
  for (let i = 0; i < stereo.length; ++i) stereo[i] = 0.3 * Math.sin(i * 0.01);
  const file = under.file('minute-stereo.wav', floatWav(stereo, 2));
  assert.equal(await under.upload(file), '');
  const fresh = { cpu: await idleCpu() };
  await under.play();
  await under.stop();
  const stopped = await idleCpu();
  fresh.memory = await retainedBytes();
  t.diagnostic(`fresh: ${(100 * fresh.cpu).toFixed(1)} % of a core, ${megabytes(fresh.memory)}; stopped: ${(100 * stopped).toFixed(1)} %`);
  assert.ok(fresh.cpu < kRestingCpu, `a fresh page takes ${(100 * fresh.cpu).toFixed(1)} % of a core`);
  assert.ok(stopped < kRestingCpu, `a stopped page takes ${(100 * stopped).toFixed(1)} % of a core`);

  for (let pair = 0; pair < 150; ++pair) {
    await under.play();
    if (pair % 30 === 0) await sleep(200);  // some of them play for a while
    await under.stop();
  }
  await sleep(5000);  // the ended nodes are collected first
  const played = { cpu: await idleCpu(), memory: await retainedBytes() };
  t.diagnostic(`after 150 pairs: ${(100 * played.cpu).toFixed(1)} % of a core, ${megabytes(played.memory)}`);
  assert.ok(played.cpu < kRestingCpu, `${(100 * played.cpu).toFixed(1)} % of a core after 150 Play/Stop pairs`);
  assert.ok(played.memory < fresh.memory + kMinuteOfStereo, `${megabytes(played.memory - fresh.memory)} more after 150 Play/Stop pairs`);

  // Chromium's renderer keeps some memory of loads past (up to about five sounds' worth
  // in these runs, whatever their number): what is kept must not add up with the loads.
  for (let load = 1; load <= 40; ++load) {
    assert.equal(await under.upload(file), '');  // every other one replaces the demo as it plays
    await under.play();
    await under.stop();
    await page.click('#demo');
    if (load % 2) await under.play();
  }
  assert.equal(await under.upload(file), '');
  const loaded = { cpu: await idleCpu(), memory: await retainedBytes() };
  t.diagnostic(`after 40 loads: ${(100 * loaded.cpu).toFixed(1)} % of a core, ${megabytes(loaded.memory)}`);
  assert.ok(loaded.cpu < kRestingCpu, `${(100 * loaded.cpu).toFixed(1)} % of a core after 40 loads`);
  assert.ok(loaded.memory < fresh.memory + 8 * kMinuteOfStereo, `${megabytes(loaded.memory - fresh.memory)} more after 40 loads`);
  assert.deepEqual(under.problems, []);
});

test('a download holds little more than the sound and its render at its peak', async (t) => {
  const channels = 8;
  const frames = 30 * kRate;
  const interleaved = new Float32Array(frames * channels);
  for (let i = 0; i < interleaved.length; ++i) interleaved[i] = 0.2 * Math.sin(i * 0.001);
  assert.equal(await under.upload(under.file('eight.wav', floatWav(interleaved, channels))), '');
  const soundBytes = interleaved.byteLength;
  await retainedBytes();
  const before = residentByProcess();
  resetPeaks();
  const wav = await under.downloadRender('eight-mireline.wav');
  assert.equal(wav.length, 44 + soundBytes);
  const rise = peakRise(before);
  t.diagnostic(`the sound: ${megabytes(soundBytes)}; the peak rose by ${megabytes(rise)}`);
  // The render's buffer and the WAV in the browser's blob store are the sound's size
  // each; with the render's working memory that comes to about three times the sound.
  // (It was over five, with whole copies the page made of its own.)
  assert.ok(rise < 3.6 * soundBytes, `the peak rose by ${megabytes(rise)} for a sound of ${megabytes(soundBytes)}`);
  await page.click('#demo');
});

// The header of a 16-bit PCM WAV or AIFF of that many frames, the file as long as the
// header says (sparse: nothing is written past the header).
function pcmFile(name, format, channels, frames) {
  const dataBytes = channels * frames * 2;
  const header = Buffer.alloc(format === 'wav' ? 44 : 54);
  if (format === 'wav') {
    header.write('RIFF', 0); header.writeUInt32LE(Math.min(0xFFFFFFFF, 36 + dataBytes), 4); header.write('WAVEfmt ', 8);
    header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20); header.writeUInt16LE(channels, 22);
    header.writeUInt32LE(kRate, 24); header.writeUInt32LE(kRate * 2 * channels, 28); header.writeUInt16LE(2 * channels, 32);
    header.writeUInt16LE(16, 34); header.write('data', 36); header.writeUInt32LE(dataBytes, 40);
  } else {
    header.write('FORM', 0); header.writeUInt32BE(46 + dataBytes, 4); header.write('AIFFCOMM', 8);
    header.writeUInt32BE(18, 16); header.writeUInt16BE(channels, 20); header.writeUInt32BE(frames, 22);
    header.writeUInt16BE(16, 26);
    header.writeUInt16BE(0x400E, 28); header.writeUInt32BE(0xBB800000, 30);  // 48000 as an 80-bit float
    header.write('SSND', 38); header.writeUInt32BE(8 + dataBytes, 42);
  }
  const file = under.file(name, header);
  fs.truncateSync(file, header.length + dataBytes);
  return file;
}

// fLaC and a STREAMINFO block announcing that many frames; nothing after it.
function flacHeader(name, channels, frames) {
  const bytes = Buffer.alloc(42);
  bytes.write('fLaC', 0);
  bytes.writeUInt32BE(0x80000022, 4);  // last block, STREAMINFO, 34 bytes
  bytes.writeUInt16BE(4096, 8); bytes.writeUInt16BE(4096, 10);
  bytes.writeUInt32BE(((kRate << 12) | ((channels - 1) << 9) | (15 << 4) | Math.floor(frames / 2 ** 32)) >>> 0, 18);
  bytes.writeUInt32BE(frames % 2 ** 32, 22);
  return under.file(name, bytes);
}

test('a file too long or too wide is refused from its header, before it is decoded', async () => {
  const minutes = (m) => m * 60 * kRate;
  const cases = [
    { make: () => pcmFile('long.wav', 'wav', 1, minutes(21)), message: /long\.wav is longer than 20 minutes/ },
    { make: () => pcmFile('long.aiff', 'aiff', 1, minutes(21)), message: /long\.aiff is longer than 20 minutes/ },
    { make: () => flacHeader('long.flac', 2, minutes(25)), message: /long\.flac is longer than 20 minutes/ },
    { make: () => pcmFile('wide.wav', 'wav', 8, minutes(3)), message: /wide\.wav is too long for its 8 channels: it needs 264 MB decoded/ },
    { make: () => pcmFile('nine.wav', 'wav', 9, kRate), message: /nine\.wav has 9 channels: the page takes up to 8/ },
  ];
  for (const c of cases) {
    const file = c.make();
    const decodes = await page.evaluate(() => window.decodes);
    assert.match(await under.upload(file), c.message);
    assert.equal(await page.evaluate(() => window.decodes), decodes, `${file} was decoded`);
    fs.rmSync(file);
  }
  // A header that claims more than the file holds is measured by the file.
  const lying = floatWav(new Float32Array(kRate).fill(0.25));
  lying.writeUInt32LE(0xFFFFFFF0, 40);
  assert.equal(await under.upload(under.file('lying.wav', lying)), '');
  assert.deepEqual(under.problems, []);
});
