// The web page in Debian's Chromium, served on 127.0.0.1 by the test itself: the offline
// render through the worklet against mireline-render through the native Linux module, bit
// for bit; the controls; the pictures and a clean console; bad files.
// Environment: MIRELINE_WEB_SITE (the built page), MIRELINE_RENDER (mireline-render),
// MIRELINE_WEB_SCREENSHOT (where the screenshot goes).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const site = process.env.MIRELINE_WEB_SITE;
const renderer = process.env.MIRELINE_RENDER;
const screenshot = process.env.MIRELINE_WEB_SCREENSHOT;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mireline-web-'));
const kRate = 48000;

let server;
let origin;
let browser;
let page;
const problems = [];  // console errors, failed requests, requests to anywhere else

function floatWav(samples) {
  const bytes = Buffer.alloc(44 + samples.length * 4);
  bytes.write('RIFF', 0); bytes.writeUInt32LE(36 + samples.length * 4, 4); bytes.write('WAVEfmt ', 8);
  bytes.writeUInt32LE(16, 16); bytes.writeUInt16LE(3, 20); bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(kRate, 24); bytes.writeUInt32LE(kRate * 4, 28); bytes.writeUInt16LE(4, 32);
  bytes.writeUInt16LE(32, 34); bytes.write('data', 36); bytes.writeUInt32LE(samples.length * 4, 40);
  Buffer.from(samples.buffer).copy(bytes, 44);
  return bytes;
}

function dataChunk(bytes) {
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString('latin1', at, at + 4) === 'data') return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// Full scale: noise and a square wave at +-1. Decaying: a tone falling through the
// denormal range to silence, so that the stages' memory decays through it too.
function signals() {
  const full = new Float32Array(kRate * 2);
  let seed = 7;
  for (let i = 0; i < full.length; ++i) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    full[i] = i < kRate ? (seed / 2 ** 31 - 1) : (Math.floor(i / 60) % 2 ? 1 : -1);
  }
  const decaying = new Float32Array(kRate * 3);
  for (let i = 0; i < kRate; ++i) decaying[i] = Math.sin(i * 0.07) * Math.exp(-i * 0.0022);  // to about 1e-46
  const denormals = decaying.filter((x) => x !== 0 && Math.abs(x) < 2 ** -126).length;
  assert.ok(denormals > 1000, `the decaying signal has ${denormals} denormal samples`);
  return { full, decaying };
}

before(async () => {
  server = http.createServer((request, response) => {
    const file = path.join(site, decodeURIComponent(new URL(request.url, 'http://x').pathname.replace(/\/$/, '/index.html')));
    if (!file.startsWith(site) || !fs.existsSync(file)) { response.writeHead(404).end(); return; }
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(work, 'profile')}`];
  if (process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args,
    defaultViewport: { width: 1360, height: 900 } });
  page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on('request', (r) => {
    if (!r.url().startsWith(origin) && !r.url().startsWith('blob:') && !r.url().startsWith('data:'))
      problems.push(`outside request: ${r.url()}`);
  });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: path.join(work, 'downloads') });
  await page.goto(origin + '/', { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready=true]');
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

async function typeValue(title, text) {
  const field = await page.$(`.control[data-title="${title}"] input[type=text]`);
  await field.click({ clickCount: 3 });
  await field.type(text);
  await field.press('Enter');
}

async function upload(file) {
  const input = await page.$('#file');
  await input.uploadFile(file);
}

async function downloadRender(name) {
  const folder = path.join(work, 'downloads');
  const target = path.join(folder, name);
  fs.rmSync(target, { force: true });
  await page.click('#download');
  const deadline = Date.now() + 60000;
  while (!(fs.existsSync(target) && !fs.existsSync(target + '.crdownload') && fs.statSync(target).size > 44)) {
    if (Date.now() > deadline) throw new Error(`no download ${name}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  await page.waitForFunction(() => !document.getElementById('download').disabled);
  return fs.readFileSync(target);
}

const settings = [
  { rate: '0.5', amount: '3', center: '800' },
  { rate: '20', amount: '4', center: '20000' },
  { rate: '0.01', amount: '0', center: '20' },
];

test('the offline render through the worklet equals the native module bit for bit', async (t) => {
  for (const [name, samples] of Object.entries(signals())) {
    const input = path.join(work, `${name}.wav`);
    fs.writeFileSync(input, floatWav(samples));
    await upload(input);
    await page.waitForFunction((n) => document.getElementById('sound-name').textContent === n, {}, `${name}.wav`);
    for (const s of settings) {
      await typeValue('Modulation rate', s.rate);
      await typeValue('Modulation amount', s.amount);
      await typeValue('Center frequency', s.center);
      const fromPage = dataChunk(await downloadRender(`${name}-mireline.wav`));
      const native = path.join(work, `${name}-native.wav`);
      execFileSync(renderer, [input, '-o', native, '--block', '128', '--rate', s.rate, '--amount', s.amount,
        '--center', s.center, '--quiet'], { stdio: ['ignore', 'ignore', 'inherit'] });
      const fromModule = dataChunk(fs.readFileSync(native));
      t.diagnostic(`${name} ${JSON.stringify(s)}: ${await page.$eval('#status', (e) => e.textContent)}`);
      assert.equal(fromPage.length, samples.length * 4);
      const first = fromPage.findIndex((byte, i) => byte !== fromModule[i]);
      assert.equal(first, -1, `${name} at ${JSON.stringify(s)}: first difference at sample ${Math.floor(first / 4)}`);
    }
  }
});

test('each control changes what the DSP gets and shows the plug-in\'s value text', async () => {
  await page.click('#demo');
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop');
  const cases = [
    { title: 'Modulation rate', normalized: 0.75, text: '2.99', dsp: 2.99 },
    { title: 'Modulation amount', normalized: 0.3, text: '1.20', dsp: 1.2 },
    { title: 'Center frequency', normalized: 0.25, text: '112.47', dsp: 112.47 },
  ];
  for (const c of cases) {
    const before = await page.$eval(`.control[data-title="${c.title}"]`, (e) => e.dataset.dspValue ?? null);
    await page.$eval(`.control[data-title="${c.title}"] input[type=range]`, (slider, value) => {
      slider.value = value;
      slider.dispatchEvent(new Event('input'));
    }, c.normalized);
    await page.waitForFunction((t, b) => {
      const v = document.querySelector(`.control[data-title="${t}"]`).dataset.dspValue;
      return v !== undefined && v !== b;
    }, {}, c.title, before);
    const shown = await page.$eval(`.control[data-title="${c.title}"] input[type=text]`, (e) => e.value);
    assert.equal(shown, c.text, c.title);
    const given = Number(await page.$eval(`.control[data-title="${c.title}"]`, (e) => e.dataset.dspValue));
    assert.ok(Math.abs(given - c.dsp) < 0.005, `${c.title}: the DSP got ${given}`);
    assert.equal(Math.fround(given), given);
  }
});

test('the page shows the controls and both pictures, with no console error or failed request', async () => {
  await new Promise((r) => setTimeout(r, 2500));  // a few seconds of spectrogram
  const pictures = await page.evaluate(() => ['response', 'spectrogram'].map((id) => {
    const c = document.getElementById(id);
    const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 120) ++lit;
    return lit;
  }));
  assert.ok(pictures[0] > 500, `response picture: ${pictures[0]} lit pixels`);
  assert.ok(pictures[1] > 2000, `spectrogram: ${pictures[1]} lit pixels`);
  assert.match(await page.$eval('#cutoff', (e) => e.textContent), /^\d+(\.\d)? Hz$/);
  if (screenshot) await page.screenshot({ path: screenshot });
  await page.click('#play');
  assert.deepEqual(problems, []);
});

test('bad files get a clear message and leave the page working', async () => {
  const cases = [
    ['not-audio.wav', (f) => fs.writeFileSync(f, 'this is plain text, not a sound\n'.repeat(40)), /not a sound this browser can decode/],
    ['empty.wav', (f) => fs.writeFileSync(f, ''), /is empty/],
    ['huge.wav', (f) => { fs.writeFileSync(f, ''); fs.truncateSync(f, 300 * 2 ** 20); }, /too large \(300 MB\)/],
  ];
  for (const [name, make, message] of cases) {
    const file = path.join(work, name);
    make(file);
    await upload(file);
    await page.waitForFunction(() => document.getElementById('message').textContent !== '');
    assert.match(await page.$eval('#message', (e) => e.textContent), message);
    assert.match(await page.$eval('#message', (e) => e.textContent), new RegExp(name.replace('.', '\\.')));
    fs.rmSync(file);
    await page.click('#demo');  // still alive: the demo loads and the message goes
    assert.equal(await page.$eval('#message', (e) => e.textContent), '');
    assert.equal(await page.$eval('#sound-name', (e) => e.textContent), 'Demo sound');
  }
  assert.deepEqual(problems, []);
});
