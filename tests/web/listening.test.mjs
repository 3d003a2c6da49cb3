// The page as a listening tool, in Debian's Chromium: typed text, the preset menu, resets,
// the keyboard, the meter and the level-matched bypass, the pictures' axes and caption,
// the layout on a phone and a wide screen, and the downloads' names.
// Environment: MIRELINE_WEB_SITE (the built page), MIRELINE_RENDER (mireline-render),
// MIRELINE_WEB_SCREENSHOT (the wide screenshot; the phone's goes beside it, -phone.png).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { PageUnderTest, dataChunk, floatWav, kRate, sleep } from './browser.mjs';

const renderer = process.env.MIRELINE_RENDER;
const screenshot = process.env.MIRELINE_WEB_SCREENSHOT;
const source = path.join(path.dirname(new URL(import.meta.url).pathname), '../..');
const under = new PageUnderTest();
let page;
const kTitles = ['Modulation rate', 'Modulation amount', 'Center frequency'];
const kDefaults = ['1.00', '2.00', '1000.00'];

before(async () => { page = await under.open(); });
after(() => under.close());

const sliderValue = (title) => page.$eval(`.control[data-title="${title}"] input[type=range]`, (e) => Number(e.value));
const tone = (seconds, size) => Float32Array.from({ length: seconds * kRate }, (_, i) => size * Math.sin(i * 0.05));

test('text with no digit keeps the old value; text with one is read as the plug-in reads it', async () => {
  await under.typeValue('Modulation rate', '2.5');
  const cases = [
    { typed: 'abc', shown: '2.50' }, { typed: 'Hz', shown: '2.50' }, { typed: '-', shown: '2.50' },
    { typed: '.', shown: '2.50' }, { typed: ' ', shown: '2.50' }, { typed: '4 Hz', shown: '4.00' },
    { typed: 'x7', shown: '0.01' },  // the plug-in's parser stops at the x: 0, the lowest rate
  ];
  for (const c of cases) {
    const before = await sliderValue('Modulation rate');
    await under.typeValue('Modulation rate', c.typed);
    assert.equal(await under.shown('Modulation rate'), c.shown, `typed "${c.typed}"`);
    if (c.shown === '2.50') assert.equal(await sliderValue('Modulation rate'), before, `typed "${c.typed}"`);
    await under.typeValue('Modulation rate', '2.5');
  }
});

test('the preset menu holds the factory table; a preset sets every control and renders as the plug-in does', async () => {
  const table = fs.readFileSync(path.join(source, 'src/data/presets.h'), 'utf8');
  const rows = [...table.matchAll(/\{"([^"]+)", \{([^}]+)\}\}/g)].map((m) => ({ name: m[1], values: m[2].split(',').map((v) => parseFloat(v)) }));
  const menu = await page.$$eval('#preset option', (options) => options.map((o) => o.textContent));
  assert.deepEqual(menu.slice(1), rows.map((r) => r.name));
  for (const row of rows) {
    await page.select('#preset', String(rows.indexOf(row)));
    for (let p = 0; p < kTitles.length; ++p) {
      assert.equal(Number(await under.shown(kTitles[p])), Number(row.values[p].toFixed(2)), `${row.name}: ${kTitles[p]}`);
    }
  }
  await under.typeValue('Center frequency', '1234');  // off the preset
  assert.equal(await page.$eval('#preset', (e) => e.value), '');
  const vibrato = rows.find((r) => r.name === 'Vibrato');
  await page.select('#preset', String(rows.indexOf(vibrato)));
  const input = under.file('preset-input.wav', floatWav(tone(1, 0.5)));
  assert.equal(await under.upload(input), '');
  const fromPage = dataChunk(await under.downloadRender('preset-input-mireline.wav'));
  const native = under.file('preset-native.wav');
  execFileSync(renderer, [input, '-o', native, '--block', '128', '--rate', String(vibrato.values[0]), '--amount',
    String(vibrato.values[1]), '--center', String(vibrato.values[2]), '--quiet'], { stdio: ['ignore', 'ignore', 'inherit'] });
  assert.ok(fromPage.equals(dataChunk(fs.readFileSync(native))), 'the Vibrato preset renders as the plug-in at its values');
  await page.click('#demo');
});

test('double-click on a control or Delete on its slider gives its default back', async () => {
  for (let p = 0; p < kTitles.length; ++p) {
    for (const how of ['slider', 'text', 'Delete']) {
      await under.typeValue(kTitles[p], p === 2 ? '5000' : '3.3');
      const control = `.control[data-title="${kTitles[p]}"]`;
      if (how === 'Delete') {
        await page.focus(`${control} input[type=range]`);
        await page.keyboard.press('Delete');
      } else {
        await page.click(`${control} input[type=${how === 'slider' ? 'range' : 'text'}]`, { clickCount: 2 });
      }
      assert.equal(await under.shown(kTitles[p]), kDefaults[p], `${kTitles[p]} by ${how}`);
    }
  }
  assert.equal(await page.$eval('#preset option:checked', (e) => e.textContent), 'Default');
});

test('Space plays and stops, except where it types', async () => {
  await page.focus('#demo');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop');
  await page.focus('.control input[type=range]');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Play');
  assert.equal(await page.$eval('#sound-name', (e) => e.textContent), 'Demo sound');  // the focused button was not clicked
  await page.focus('.control input[type=text]');
  await page.keyboard.press('Space');
  await sleep(300);
  assert.equal(await page.$eval('#play', (e) => e.textContent), 'Play');
});

test('every control is reached with Tab, shows its focus, has a name screen readers read and works from the keyboard', async () => {
  await page.focus('#file');  // the first control; Tab from there runs round them all
  const reached = [];
  for (let i = 0; i < 30; ++i) {
    if (i > 0) await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const e = document.activeElement;
      const style = getComputedStyle(e);
      return { id: e.id || e.tagName, visible: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
    });
    if (focused.id === 'BODY' || reached.some((r) => r.id === focused.id)) break;  // round to the start
    reached.push(focused);
  }
  const ids = reached.map((r) => r.id);
  for (const id of ['file', 'demo', 'play', 'bypass', 'match', 'download', 'clip', 'preset', 'slider-0', 'text-0', 'slider-1', 'text-1', 'slider-2', 'text-2'])
    assert.ok(ids.includes(id), `Tab does not reach #${id}: ${ids}`);
  for (const r of reached) assert.ok(r.visible, `#${r.id} shows no focus`);

  const tree = await page.accessibility.snapshot({ interestingOnly: false });
  const nodes = [];
  const walk = (n) => { nodes.push(n); (n.children ?? []).forEach(walk); };
  walk(tree);
  const named = (role) => nodes.filter((n) => n.role === role);
  assert.deepEqual(named('slider').map((n) => n.name), kTitles);
  assert.deepEqual(named('textbox').map((n) => n.name), ['Modulation rate in Hz', 'Modulation amount in octaves', 'Center frequency in Hz']);
  const valueTexts = await page.$$eval('input[type=range]', (sliders) => sliders.map((e) => e.getAttribute('aria-valuetext')));
  assert.deepEqual(valueTexts, ['1.00 Hz', '2.00 octaves', '1000.00 Hz'], 'each slider reads out its value text');
  assert.match(await page.$eval('#meter', (e) => e.getAttribute('aria-valuetext')), /dB, peak/);
  assert.ok(named('meter').some((n) => n.name === 'Output'), 'the meter is named');
  assert.ok(named('combobox').some((n) => n.name === 'Preset'), 'the preset menu is named');
  for (const n of [...named('button'), ...named('checkbox')]) assert.ok(n.name?.trim(), `a ${n.role} with no name`);

  const cases = [['ArrowRight', '1.08'], ['ArrowLeft', '1.00'], ['PageUp', '2.14'], ['End', '20.00'], ['Home', '0.01']];
  await under.typeValue('Modulation rate', '1');
  await page.focus('#slider-0');
  for (const [key, shown] of cases) {
    await page.keyboard.press(key);
    assert.equal(await under.shown('Modulation rate'), shown, key);
  }
  await page.keyboard.press('Delete');
});

test('the meter shows the output level with its peak held, and the clip light stays until cleared', async () => {
  const cases = [
    { name: 'quiet.wav', size: 0.05, clipped: false },
    { name: 'loud.wav', size: 0.95, clipped: true },  // the wet sum passes full scale
  ];
  for (const c of cases) {
    assert.equal(await under.upload(under.file(c.name, floatWav(tone(2, c.size)))), '');
    await page.click('#clip');
    await under.play();
    await sleep(700);
    const meter = await page.evaluate(() => ({
      text: document.getElementById('meter-text').textContent, now: Number(document.getElementById('meter').getAttribute('aria-valuenow')),
      peak: Number(document.getElementById('meter').dataset.peakDb), lit: document.getElementById('clip').classList.contains('lit'),
    }));
    await under.stop();
    assert.match(meter.text, /^-?\d+\.\d dB, peak -?\d+\.\d dB$/, c.name);
    assert.ok(meter.peak >= meter.now && meter.now > -40, `${c.name}: ${meter.text}`);
    assert.equal(meter.lit, c.clipped, `${c.name}: clip light`);
    if (c.clipped) {
      assert.equal(await page.$eval('#clip', (e) => e.classList.contains('lit')), true, 'the light stays after Stop');
      await page.click('#clip');
      assert.equal(await page.$eval('#clip', (e) => e.classList.contains('lit')), false);
    }
  }
  await page.click('#demo');
});

test('the level-matched bypass is labelled and shows the gain it gives the dry sound', async () => {
  assert.match(await page.$eval('label:has(#match)', (e) => e.textContent), /Level-matched bypass/);
  await under.play();
  await page.click('#bypass');
  await page.waitForFunction(() => /^dry [+-]\d+\.\d dB$/.test(document.getElementById('match-gain').textContent), { timeout: 5000 });
  await page.click('#match');
  await page.waitForFunction(() => document.getElementById('match-gain').textContent === '');
  await page.click('#match');
  await page.click('#bypass');
  await under.stop();
});

test('the spectrogram has a frequency axis that scrolling leaves alone; the caption shows the cutoff the DSP uses', async () => {
  const axis = () => page.evaluate(() => {
    const c = document.getElementById('spectrogram');
    return Array.from(c.getContext('2d').getImageData(0, 0, 34, c.height).data).join(',');
  });
  const resting = await axis();
  assert.ok(resting.split(',').some((v, i) => i % 4 !== 3 && Number(v) > 80), 'the axis has labels');
  await under.typeValue('Modulation rate', '20');
  await under.typeValue('Modulation amount', '4');
  await under.typeValue('Center frequency', '20000');
  await under.play();
  const shown = [];
  for (let i = 0; i < 30; ++i) {
    shown.push(parseFloat(await page.$eval('#cutoff', (e) => e.textContent)));
    await sleep(50);
  }
  assert.equal(await axis(), resting, 'the axis scrolled');
  await under.stop();
  const highest = Math.max(...shown);
  assert.ok(highest <= 0.499 * kRate + 1 && highest > 15000, `the caption showed up to ${highest} Hz`);
  await page.click('#demo');
  for (let p = 0; p < kTitles.length; ++p) await under.typeValue(kTitles[p], kDefaults[p]);
});

test('the canvases fit a phone screen and use a wide one\'s width', async () => {
  const layout = () => page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    canvases: ['response', 'spectrogram'].map((id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      return { right: box.right, width: box.width, pixels: document.getElementById(id).width };
    }),
  }));
  const cases = [{ width: 390, height: 844, phone: true }, { width: 1920, height: 1080, phone: false }];
  for (const c of cases) {
    await page.setViewport({ width: c.width, height: c.height });
    // Until the canvases are drawn at their new size, within a deadline.
    await page.waitForFunction((width, phone) => document.documentElement.scrollWidth <= width &&
      ['response', 'spectrogram'].every((id) => {
        const canvas = document.getElementById(id);
        const box = canvas.getBoundingClientRect();
        return box.right <= width && Math.abs(canvas.width - (box.width - 2)) <= 1 && box.width > (phone ? 300 : 800);
      }), { timeout: 10000 }, c.width, c.phone).catch(() => {});
    const l = await layout();
    assert.ok(l.scroll <= c.width, `${c.width} px: the page is ${l.scroll} px wide`);
    for (const canvas of l.canvases) {
      assert.ok(canvas.right <= c.width, `${c.width} px: a canvas ends at ${canvas.right}`);
      assert.ok(Math.abs(canvas.pixels - (canvas.width - 2)) <= 1, `${c.width} px: drawn at ${canvas.pixels} px, shown at ${canvas.width}`);
      assert.ok(c.phone ? canvas.width > 300 : canvas.width > 800, `${c.width} px: a canvas ${canvas.width} px wide`);
    }
    if (c.phone && screenshot) {
      await under.play();
      await sleep(6000);  // the spectrogram filled across
      await page.screenshot({ path: screenshot.replace(/\.png$/, '-phone.png'), fullPage: true });
      await under.stop();
    }
  }
  await page.setViewport({ width: 1360, height: 900 });
});

test('a file still decoding when the demo is chosen does not replace it', async () => {
  const file = under.file('slow.wav', floatWav(tone(60, 0.3)));
  const before = await page.evaluate(() => document.body.dataset.filesHandled ?? '0');
  await (await page.$('#file')).uploadFile(file);
  await page.click('#demo');
  await page.waitForFunction((b) => (document.body.dataset.filesHandled ?? '0') !== b, { timeout: 60000 }, before);
  assert.equal(await page.$eval('#sound-name', (e) => e.textContent), 'Demo sound');
  assert.equal(await page.$eval('#message', (e) => e.textContent), '');
});

test('a download is named from the sound\'s name', async () => {
  const cases = [
    ['my take.wav', 'my take-mireline.wav'], ['song.final.aiff', 'song.final-mireline.wav'],
    ['no extension', 'no extension-mireline.wav'], ['.wav', 'sound-mireline.wav'],
  ];
  for (const [name, download] of cases) {
    assert.equal(await under.upload(under.file(name, floatWav(tone(0.2, 0.3)))), '', name);
    const bytes = await under.downloadRender(download);
    assert.equal(dataChunk(bytes).length, 0.2 * kRate * 4, name);
  }
  await page.click('#demo');
  assert.ok((await under.downloadRender('demo-mireline.wav')).length > 44);
  assert.deepEqual(under.problems, []);
});
