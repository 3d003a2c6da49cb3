// The web page in Debian's Chromium, served on 127.0.0.1 by the test itself: the offline
// render through the worklet against mireline-render through the native Linux module, bit
// for bit; the controls; the pictures and a clean console; bad files.
// Environment: MIRELINE_WEB_SITE (the built page), MIRELINE_RENDER (mireline-render),
// MIRELINE_WEB_SCREENSHOT (where the screenshot goes).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { PageUnderTest, dataChunk, floatWav, kRate, sleep } from './browser.mjs';

const renderer = process.env.MIRELINE_RENDER;
const screenshot = process.env.MIRELINE_WEB_SCREENSHOT;
const under = new PageUnderTest();
let page;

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

before(async () => { page = await under.open(); });
after(() => under.close());

const settings = [
  { rate: '0.5', amount: '3', center: '800' },
  { rate: '20', amount: '4', center: '20000' },
  { rate: '0.01', amount: '0', center: '20' },
];

test('the offline render through the worklet equals the native module bit for bit', async (t) => {
  for (const [name, samples] of Object.entries(signals())) {
    const input = under.file(`${name}.wav`, floatWav(samples));
    assert.equal(await under.upload(input), '');
    for (const s of settings) {
      await under.typeValue('Modulation rate', s.rate);
      await under.typeValue('Modulation amount', s.amount);
      await under.typeValue('Center frequency', s.center);
      const fromPage = dataChunk(await under.downloadRender(`${name}-mireline.wav`));
      const native = under.file(`${name}-native.wav`);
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
  await under.play();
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
  await sleep(2500);  // a few seconds of spectrogram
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
  if (screenshot) {  // the picture in docs/: a preset, and a spectrogram filled across
    const classic = await page.$$eval('#preset option', (o) => o.find((e) => e.textContent === 'Classic').value);
    await page.select('#preset', classic);
    await sleep(9000);
    await page.screenshot({ path: screenshot });
  }
  await page.click('#play');
  assert.deepEqual(under.problems, []);
});

test('bad files get a clear message and leave the page working', async () => {
  const wavHeaderOnly = floatWav(new Float32Array(0));
  const cases = [
    ['not-audio.wav', (f) => fs.writeFileSync(f, 'this is plain text, not a sound\n'.repeat(40)), /not a sound the page reads/],
    ['unknown-codec.wav', (f) => {
      const bytes = floatWav(new Float32Array(400));
      bytes.writeUInt16LE(0x1234, 20);  // a format tag no decoder knows
      fs.writeFileSync(f, bytes);
    }, /not a sound this browser can decode/],
    ['silent.wav', (f) => fs.writeFileSync(f, wavHeaderOnly), /holds no samples/],
    ['empty.wav', (f) => fs.writeFileSync(f, ''), /is empty/],
    ['huge.wav', (f) => { fs.writeFileSync(f, ''); fs.truncateSync(f, 300 * 2 ** 20); }, /too large \(300 MB\)/],
  ];
  for (const [name, make, message] of cases) {
    const file = under.file(name);
    make(file);
    assert.match(await under.upload(file), message);
    assert.match(await page.$eval('#message', (e) => e.textContent), new RegExp(name.replace('.', '\\.')));
    fs.rmSync(file);
    await page.click('#demo');  // still alive: the demo loads and the message goes
    assert.equal(await page.$eval('#message', (e) => e.textContent), '');
    assert.equal(await page.$eval('#sound-name', (e) => e.textContent), 'Demo sound');
  }
  assert.deepEqual(under.problems, []);
});
