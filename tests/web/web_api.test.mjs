// The WebAssembly module's exports, called from Node as the page calls them: every index
// the page passes is checked, and the sizes and presets the page reads come from the
// plug-in's own tables.
// Environment: MIRELINE_WEB_SITE (the built page).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

const site = process.env.MIRELINE_WEB_SITE;
const source = path.join(path.dirname(new URL(import.meta.url).pathname), '../..');
const api = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(path.join(site, 'mireline.wasm'))), {}).exports;

function text() {
  const units = new Uint16Array(api.memory.buffer, api.webText(), api.webTextUnits());
  return String.fromCharCode(...units.subarray(0, units.indexOf(0)));
}
const memoryCopy = () => new Uint8Array(api.memory.buffer).slice();

test('every entry refuses a position, channel, preset or length outside its range and touches nothing', () => {
  assert.equal(api.webStart(2, 48000), 1);
  const bad = [-1, api.webParamCount(), 1000, 0x7FFFFFFF, -0x80000000];
  const entries = [
    ['webSetNormalized', (p) => api.webSetNormalized(p, 0.5), 0],
    ['webGiven', (p) => api.webGiven(p), NaN],
    ['webTitle', (p) => api.webTitle(p), 0],
    ['webUnits', (p) => api.webUnits(p), 0],
    ['webDefault', (p) => api.webDefault(p), NaN],
    ['webFormat', (p) => api.webFormat(p, 0.5), 0],
    ['webParse', (p) => api.webParse(p), NaN],
    ['webPresetNormalized (position)', (p) => api.webPresetNormalized(0, p), NaN],
  ];
  for (const [name, call, refused] of entries) {
    for (const position of bad) {
      api.webTitle(0);  // a text that a refusal empties
      const before = memoryCopy();
      assert.deepEqual(call(position), refused, `${name}(${position})`);
      const after = memoryCopy();
      after.fill(0, api.webText(), api.webText() + 2);  // an empty text is the one change allowed
      before.fill(0, api.webText(), api.webText() + 2);
      assert.ok(before.every((byte, i) => byte === after[i]), `${name}(${position}) wrote memory`);
    }
  }
  for (const channel of [-1, api.webMaxChannels(), 0x7FFFFFFF]) {
    assert.equal(api.webInput(channel), 0, `webInput(${channel})`);
    assert.equal(api.webOutput(channel), 0, `webOutput(${channel})`);
  }
  for (const preset of [-1, api.webPresetCount(), 0x7FFFFFFF]) {
    assert.equal(api.webPresetName(preset), 0, `webPresetName(${preset})`);
    assert.equal(text(), '');
    assert.deepEqual(api.webPresetNormalized(preset, 0), NaN, `webPresetNormalized(${preset}, 0)`);
  }
  for (const n of [-1, api.webBlock() + 1, 0x7FFFFFFF]) {
    const before = memoryCopy();
    assert.equal(api.webProcess(n), 0, `webProcess(${n})`);
    assert.deepEqual(memoryCopy(), before, `webProcess(${n}) ran`);
  }
  assert.equal(api.webProcess(api.webBlock()), 1);
});

test('the text buffer and the parameter count are the plug-in\'s', () => {
  assert.equal(api.webParamCount(), 3);
  assert.equal(api.webTextUnits(), 128);  // a String128
  const titles = [];
  for (let p = 0; p < api.webParamCount(); ++p) titles.push((api.webTitle(p), text()));
  assert.deepEqual(titles, ['Modulation rate', 'Modulation amount', 'Center frequency']);
});

test('the presets are the factory table, each value given to the DSP as the table has it', () => {
  const table = fs.readFileSync(path.join(source, 'src/data/presets.h'), 'utf8');
  const rows = [...table.matchAll(/\{"([^"]+)", \{([^}]+)\}\}/g)].map((m) => ({ name: m[1], values: m[2].split(',').map((v) => Math.fround(parseFloat(v))) }));
  assert.ok(rows.length >= 6, `${rows.length} presets read from presets.h`);
  assert.equal(api.webPresetCount(), rows.length);
  api.webStart(1, 48000);
  rows.forEach((row, preset) => {
    assert.equal((api.webPresetName(preset), text()), row.name);
    row.values.forEach((value, position) => {
      assert.equal(api.webSetNormalized(position, api.webPresetNormalized(preset, position)), 1);
      assert.equal(api.webGiven(position), value, `${row.name}, position ${position}`);
    });
  });
});

test('the cutoff reported is the one the stages use: never above 0.499 of the sample rate', () => {
  for (const rate of [8000, 22050, 48000, 96000]) {  // the first two hold the 20 kHz cutoff back
    assert.equal(api.webStart(1, rate), 1);
    api.webSetNormalized(1, 0);  // no sweep
    api.webSetNormalized(2, 1);  // 20 kHz
    for (let i = 0; i < 200; ++i) api.webProcess(api.webBlock());
    const highest = Math.fround(Math.fround(1.5676547) / Math.fround(Math.PI / rate));
    const expected = Math.min(20000, highest);
    assert.ok(Math.abs(api.webCutoff() - expected) < expected * 1e-3, `${rate} Hz: ${api.webCutoff()}, not ${expected}`);
    assert.ok(api.webCutoff() < rate / 2, `${rate} Hz`);
  }
});
