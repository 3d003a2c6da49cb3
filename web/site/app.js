// The page: the plug-in's controls with its own ranges, value texts and factory presets,
// the sound (demo or the user's), play and bypass through the AudioWorklet, the output
// meter, the two pictures, and the offline render to a 32-bit float WAV. The DSP itself
// runs only in the worklet; this thread keeps an instance of the same module for the
// value texts, the presets and the picture at rest.
//
// Resources: the sound is one AudioBuffer, played into the worklet by a source node, so
// no node copies it. Stop ends the worklet node and suspends the audio context, and the
// pictures are drawn only while something plays: a page at rest runs nothing.
import { floatWav } from './wav.js';
import { readSoundHeader } from './sound_header.js';

const kRate = 48000;
const kLargestFile = 256 * 1024 * 1024;   // bytes of the file itself
const kLargestSound = 256 * 1024 * 1024;  // bytes of the decoded sound, 32-bit at 48 kHz
const kLongest = 20 * 60;                 // seconds
const kMeterFloorDb = -60;
const kPeakHoldSeconds = 1.5;
const kMeterFallDbPerSecond = 24;
const $ = (id) => document.getElementById(id);

const module = await WebAssembly.compileStreaming(fetch('mireline.wasm'));
const texts = new WebAssembly.Instance(module, {}).exports;
const kParams = texts.webParamCount();
const kTextUnits = texts.webTextUnits();

function readText() {
  const units = new Uint16Array(texts.memory.buffer, texts.webText(), kTextUnits);
  let s = '';
  for (let i = 0; i < units.length && units[i] !== 0; ++i) s += String.fromCharCode(units[i]);
  return s;
}
function writeText(s) {
  const units = new Uint16Array(texts.memory.buffer, texts.webText(), kTextUnits);
  const n = Math.min(s.length, kTextUnits - 1);
  for (let i = 0; i < n; ++i) units[i] = s.charCodeAt(i);
  units[n] = 0;
}
const valueText = (position, normalized) => (texts.webFormat(position, normalized), readText());

// ---- The controls, from the plug-in's parameter table. A slider and a text field each;
// double-click (or Delete on the slider) gives the default back.
const normalized = [];
const controls = [];
const kKeySteps = { ArrowLeft: -0.01, ArrowDown: -0.01, ArrowRight: 0.01, ArrowUp: 0.01, PageDown: -0.1, PageUp: 0.1 };
for (let position = 0; position < kParams; ++position) {
  texts.webTitle(position);
  const title = readText();
  texts.webUnits(position);
  const units = readText();
  const fallback = texts.webDefault(position);
  normalized[position] = fallback;
  const box = document.createElement('div');
  box.className = 'control';
  box.dataset.title = title;
  box.innerHTML = `<label for="slider-${position}"></label>
    <input type="range" id="slider-${position}" min="0" max="1" step="any">
    <div class="value"><input type="text" id="text-${position}" spellcheck="false" autocomplete="off">
    <span class="units"></span></div>`;
  box.querySelector('label').textContent = title;
  box.querySelector('.units').textContent = units;
  const slider = box.querySelector('input[type=range]');
  const text = box.querySelector('input[type=text]');
  text.setAttribute('aria-label', `${title} in ${units}`);
  text.title = 'Type a value; double-click for the default';
  slider.title = 'Drag or use the arrow keys (Shift for finer steps); double-click or Delete for the default';
  slider.addEventListener('input', () => setParameter(position, Number(slider.value)));
  slider.addEventListener('keydown', (event) => {
    let value = null;
    if (event.key in kKeySteps) value = normalized[position] + kKeySteps[event.key] * (event.shiftKey ? 0.1 : 1);
    else if (event.key === 'Home') value = 0;
    else if (event.key === 'End') value = 1;
    else if (event.key === 'Delete' || event.key === 'Backspace') value = fallback;
    if (value === null) return;
    event.preventDefault();
    setParameter(position, Math.min(1, Math.max(0, value)));
  });
  // Text without a digit is no value (a slip, a unit alone): the old value stays, where
  // the plug-in's parser would read it as 0.
  text.addEventListener('change', () => {
    const typed = text.value.trim();
    if (!/[0-9]/.test(typed)) { setParameter(position, normalized[position]); return; }
    writeText(typed);
    setParameter(position, texts.webParse(position));
  });
  for (const field of [slider, text]) field.addEventListener('dblclick', () => setParameter(position, fallback));
  $('controls').append(box);
  controls.push({ box, slider, text, units });
}

function setParameter(position, value) {
  normalized[position] = value;
  const { slider, text, units } = controls[position];
  slider.value = value;
  text.value = valueText(position, value);
  slider.setAttribute('aria-valuetext', `${text.value} ${units}`);
  showPreset();
  if (live.node) live.node.port.postMessage({ type: 'parameter', position, normalized: value });
  drawResponse();
}

// ---- The factory presets, from the plug-in's own table. The menu names the preset the
// controls are on, or none.
const presetCount = texts.webPresetCount();
for (let preset = 0; preset < presetCount; ++preset) {
  texts.webPresetName(preset);
  $('preset').append(new Option(readText(), String(preset)));
}
function showPreset() {
  let shown = '';
  for (let preset = 0; preset < presetCount && shown === ''; ++preset) {
    let same = true;
    for (let position = 0; position < kParams; ++position)
      same &&= Math.abs(texts.webPresetNormalized(preset, position) - normalized[position]) < 1e-9;
    if (same) shown = String(preset);
  }
  $('preset').value = shown;
}
$('preset').addEventListener('change', () => {
  if ($('preset').value === '') return;
  const preset = Number($('preset').value);
  for (let position = 0; position < kParams; ++position) setParameter(position, texts.webPresetNormalized(preset, position));
});

// ---- The sound: one AudioBuffer at 48 kHz.
const sound = { name: 'Demo sound', fileStem: 'demo', buffer: demoSound() };

// Six seconds of a bright chord (sawtooths on A2, E3, A3, C#4) with a little noise.
function demoSound() {
  const frames = 6 * kRate;
  const buffer = new AudioBuffer({ length: frames, numberOfChannels: 1, sampleRate: kRate });
  const x = buffer.getChannelData(0);
  const notes = [110, 164.81, 220, 277.18];
  let seed = 1;
  for (let i = 0; i < frames; ++i) {
    let s = 0;
    for (const f of notes) s += 2 * ((f * i / kRate) % 1) - 1;
    seed = (seed * 1664525 + 1013904223) >>> 0;
    const fade = Math.min(1, i / 2400, (frames - i) / 2400);
    x[i] = fade * (0.15 * s + 0.05 * (seed / 2 ** 32 - 0.5));
  }
  return buffer;
}

function showMessage(text) { $('message').textContent = text; }

// The file name without its extension, with what no file name may hold replaced.
function fileStemOf(name) {
  const stem = name.replace(/\.[^.]*$/, '').replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, '_').trim();
  return stem.replace(/^\.+/, '') || 'sound';
}

// Counts the sounds chosen: a file still decoding when another sound is chosen is
// dropped once decoded, so the last choice is the one that plays.
let soundChoices = 0;
let filesHandled = 0;

function useSound(name, buffer) {
  ++soundChoices;
  stop();
  sound.name = name;
  sound.fileStem = name === 'Demo sound' ? 'demo' : fileStemOf(name);
  sound.buffer = buffer;
  $('sound-name').textContent = name;
}

$('demo').addEventListener('click', () => { showMessage(''); useSound('Demo sound', demoSound()); });

const megabytes = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MB`;

// Refuses, from the header alone, a file the page would not take once decoded.
function checkHeader(name, header) {
  if (!header) throw new Error(`${name} is not a sound the page reads: it takes WAV, AIFF, FLAC, Ogg and MP3.`);
  const { channels, sampleRate, frames } = header;
  if (!(channels >= 1) || !(sampleRate > 0) || !Number.isFinite(sampleRate))
    throw new Error(`${name} is not a sound this browser can decode: its ${header.format} header is broken.`);
  if (frames === null) throw new Error(`${name} does not say how long it is, so the page cannot tell whether it fits.`);
  checkSize(name, channels, (frames / sampleRate) * kRate);
}

// The limits on a sound of that many channels and frames at 48 kHz.
function checkSize(name, channels, frames) {
  if (frames <= 0) throw new Error(`${name} holds no samples.`);
  if (channels > texts.webMaxChannels())
    throw new Error(`${name} has ${channels} channels: the page takes up to ${texts.webMaxChannels()}.`);
  if (frames / kRate > kLongest) throw new Error(`${name} is longer than ${kLongest / 60} minutes.`);
  const bytes = Math.ceil(frames) * channels * 4;
  if (bytes > kLargestSound) {
    throw new Error(`${name} is too long for its ${channels} channels: it needs ${megabytes(bytes)} decoded, and the ` +
      `page takes up to ${megabytes(kLargestSound)} (${Math.floor(kLargestSound / (channels * 4 * kRate * 60))} minutes of ${channels} channels).`);
  }
}

// Decodes every file, at 48 kHz; never started, it only decodes.
const decoder = new OfflineAudioContext(1, 1, kRate);

$('file').addEventListener('change', async () => {
  const file = $('file').files[0];
  if (!file) return;
  const choice = soundChoices;
  try {
    showMessage('');
    if (file.size === 0) throw new Error(`${file.name} is empty.`);
    if (file.size > kLargestFile)
      throw new Error(`${file.name} is too large (${megabytes(file.size)}): the page takes files up to ${megabytes(kLargestFile)}.`);
    checkHeader(file.name, await readSoundHeader(file));
    let decoded;
    try {
      decoded = await decoder.decodeAudioData(await file.arrayBuffer());
    } catch {
      throw new Error(`${file.name} is not a sound this browser can decode.`);
    }
    checkSize(file.name, decoded.numberOfChannels, decoded.length);  // a header may have been wrong
    if (choice === soundChoices) useSound(file.name, decoded);
  } catch (error) {
    if (choice === soundChoices) showMessage(error.message);
  } finally {
    $('file').value = '';
    document.body.dataset.filesHandled = String(++filesHandled);
  }
});

// ---- Playing, through the worklet in an AudioContext at 48 kHz.
const live = { context: null, analyser: null, source: null, node: null, starting: null, frame: 0 };

function mirelineNode(context, channels) {
  return new AudioWorkletNode(context, 'mireline', {
    numberOfInputs: 1, outputChannelCount: [channels], channelCount: channels, channelCountMode: 'explicit',
    channelInterpretation: 'discrete',
    processorOptions: { module, channels, sampleRate: kRate, normalized: [...normalized] },
  });
}

async function play() {
  if (!live.context) {
    live.context = new AudioContext({ sampleRate: kRate });
    await live.context.audioWorklet.addModule('worklet.js');
    live.analyser = new AnalyserNode(live.context, { fftSize: 2048, smoothingTimeConstant: 0 });
    live.analyser.connect(live.context.destination);
  }
  await live.context.resume();
  const node = mirelineNode(live.context, sound.buffer.numberOfChannels);
  node.port.onmessage = (event) => onWorkletMessage(event.data);
  const source = new AudioBufferSourceNode(live.context, { buffer: sound.buffer, loop: true });
  source.connect(node).connect(live.analyser);
  live.node = node;
  live.source = source;
  sendBypass();
  source.start();
  $('play').textContent = 'Stop';
  $('play').setAttribute('aria-pressed', 'true');
  live.frame = requestAnimationFrame(frame);
}

function startPlaying() {
  live.starting = play().catch((e) => showMessage(e.message)).finally(() => { live.starting = null; });
}

function stop() {
  if (live.node) {
    live.source.stop();
    live.source.disconnect();
    live.node.port.postMessage({ type: 'end' });
    live.node.port.onmessage = null;
    live.node.disconnect();
    live.node = live.source = null;
    cancelAnimationFrame(live.frame);
    live.context.suspend();
  }
  $('play').textContent = 'Play';
  $('play').setAttribute('aria-pressed', 'false');
  meter.level = meter.held = kMeterFloorDb;
  drawMeter();
  drawResponse();
}

function togglePlay() {
  if (live.starting) return;
  if (live.node) stop(); else startPlaying();
}

function onWorkletMessage(message) {
  if (message.type === 'given') controls[message.position].box.dataset.dspValue = String(message.value);
  else if (message.type === 'probe') {
    drawResponseAt(message.cutoff, message.tangent);
    meterTake(message.peak, message.clipped);
    $('match-gain').textContent = $('bypass').checked && $('match').checked
      ? `dry ${message.gain >= 1 ? '+' : ''}${(20 * Math.log10(message.gain)).toFixed(1)} dB` : '';
  }
}

function sendBypass() {
  if (live.node) live.node.port.postMessage({ type: 'bypass', on: $('bypass').checked, matched: $('match').checked });
  if (!$('bypass').checked || !$('match').checked) $('match-gain').textContent = '';
}

$('play').addEventListener('click', togglePlay);
$('bypass').addEventListener('change', sendBypass);
$('match').addEventListener('change', sendBypass);

// Space plays and stops from anywhere but where it types or picks.
document.addEventListener('keydown', (event) => {
  if (event.key !== ' ' || event.repeat || event.ctrlKey || event.altKey || event.metaKey) return;
  const target = event.target;
  if (target.matches?.('input[type=text], input[type=checkbox], input[type=file], select, textarea')) return;
  event.preventDefault();
  togglePlay();
});
// A focused button would take Space's key-up as a click of its own.
document.addEventListener('keyup', (event) => { if (event.key === ' ' && event.target.matches?.('button')) event.preventDefault(); });

// ---- The output meter: the worklet's peak per picture frame, falling slowly, a peak held
// for a moment, and a clip light that stays until clicked.
const meter = { level: kMeterFloorDb, held: kMeterFloorDb, heldAt: 0, at: 0 };

function meterTake(peak, clipped) {
  const now = performance.now() / 1000;
  const db = peak > 0 ? Math.max(kMeterFloorDb, 20 * Math.log10(peak)) : kMeterFloorDb;
  meter.level = Math.max(db, meter.level - kMeterFallDbPerSecond * (now - meter.at));
  meter.at = now;
  if (db >= meter.held || now - meter.heldAt > kPeakHoldSeconds) { meter.held = db; meter.heldAt = now; }
  if (clipped) { $('clip').classList.add('lit'); $('clip').setAttribute('aria-pressed', 'true'); }
  drawMeter();
}

const kMeterTopDb = 6;
const meterPercent = (db) => `${(100 * (db - kMeterFloorDb)) / (kMeterTopDb - kMeterFloorDb)}%`;
function drawMeter() {
  $('meter-unlit').style.left = meterPercent(meter.level);
  $('meter-held').style.left = meterPercent(meter.held);
  const shown = (db) => (db <= kMeterFloorDb ? '-inf' : db.toFixed(1));
  $('meter-text').textContent = `${shown(meter.level)} dB, peak ${shown(meter.held)} dB`;
  $('meter').setAttribute('aria-valuenow', meter.level.toFixed(1));
  $('meter').setAttribute('aria-valuetext', $('meter-text').textContent);
  $('meter').dataset.peakDb = String(meter.held);
}
$('clip').addEventListener('click', () => { $('clip').classList.remove('lit'); $('clip').setAttribute('aria-pressed', 'false'); });

// ---- The offline render: the whole sound through the same worklet, from its start.
async function render() {
  const { buffer } = sound;
  const context = new OfflineAudioContext(buffer.numberOfChannels, buffer.length, kRate);
  await context.audioWorklet.addModule('worklet.js');
  const source = new AudioBufferSourceNode(context, { buffer });
  source.connect(mirelineNode(context, buffer.numberOfChannels)).connect(context.destination);
  source.start(0);
  const started = performance.now();
  const rendered = await context.startRendering();
  const seconds = (performance.now() - started) / 1000;
  const channels = [];
  for (let c = 0; c < rendered.numberOfChannels; ++c) channels.push(rendered.getChannelData(c));
  return { channels, seconds, samples: buffer.length * channels.length };
}

$('download').addEventListener('click', async () => {
  $('download').disabled = true;
  $('status').textContent = 'Rendering…';
  try {
    const result = await render();
    const url = URL.createObjectURL(floatWav(result.channels, kRate));
    const link = document.createElement('a');
    link.href = url;
    link.download = `${sound.fileStem}-mireline.wav`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    const ns = (result.seconds * 1e9) / result.samples;
    $('status').textContent = `Rendered in ${result.seconds.toFixed(2)} s (${ns.toFixed(1)} ns a sample).`;
    $('status').dataset.nsPerSample = String(ns);
  } catch (error) {
    showMessage(`The render failed: ${error.message}`);
    $('status').textContent = '';
  } finally {
    $('download').disabled = false;
  }
});

// ---- The pictures, as wide as their place on the page.
const response = $('response').getContext('2d');
const spectrogram = $('spectrogram').getContext('2d');
const kLowest = 20;
const kHighest = 20000;
const kAxisHz = [50, 100, 200, 500, 1000, 2000, 5000, 10000];
const kSpectrogramAxis = 34;  // px on the left for the frequency labels
const xOfHz = (hz, width) => (Math.log(hz / kLowest) / Math.log(kHighest / kLowest)) * width;
const hzOfX = (x, width) => kLowest * (kHighest / kLowest) ** (x / width);
const hzLabel = (hz) => (hz >= 1000 ? `${hz / 1000}k` : `${hz}`);

function fitCanvases() {
  for (const canvas of [response.canvas, spectrogram.canvas]) {
    const width = Math.round(canvas.parentElement.clientWidth) - 2;  // inside its border
    if (width > 0 && width !== canvas.width) {
      canvas.width = width;
      canvas.height = Math.round(Math.min(240, Math.max(160, width * 0.375)));
    }
  }
  drawSpectrogramAxis();
  drawResponse();
}

// At rest (nothing playing) the stages sit on the center frequency: the picture then
// comes from this thread's own DSP, settled there on silence with the sweep held.
function drawResponse() {
  if (live.node) return;
  texts.webStart(1, kRate);
  for (let p = 0; p < kParams; ++p) texts.webSetNormalized(p, p === 1 ? 0 : normalized[p]);
  for (let i = 0; i < 48; ++i) texts.webProcess(texts.webBlock());
  drawResponseAt(texts.webCutoff(), texts.webTangent());
}

// Four first-order all-pass stages at tangent t, summed with the dry signal:
// |1 + A^4| = 2 |cos(4 atan(tan(w / 2) / t))|, in dB.
function drawResponseAt(cutoff, tangent) {
  const { width, height } = response.canvas;
  response.fillStyle = '#0d0f13';
  response.fillRect(0, 0, width, height);
  const dbTop = 12;
  const dbBottom = -48;
  const yOfDb = (db) => ((dbTop - db) / (dbTop - dbBottom)) * height;
  response.strokeStyle = '#2a303b';
  response.fillStyle = '#6f7686';
  response.font = '11px system-ui, sans-serif';
  for (const hz of kAxisHz) {
    const x = xOfHz(hz, width);
    response.beginPath(); response.moveTo(x, 0); response.lineTo(x, height); response.stroke();
    response.fillText(hzLabel(hz), x + 2, height - 4);
  }
  for (let db = 0; db >= dbBottom; db -= 12) {
    const y = yOfDb(db);
    response.beginPath(); response.moveTo(0, y); response.lineTo(width, y); response.stroke();
    response.fillText(`${db} dB`, 4, y - 2);
  }
  response.strokeStyle = '#f0b34a';
  response.lineWidth = 2;
  response.beginPath();
  for (let x = 0; x <= width; ++x) {
    const w = (Math.PI * hzOfX(x, width)) / kRate;
    const gain = 2 * Math.abs(Math.cos(4 * Math.atan(Math.tan(w) / tangent)));
    const y = Math.min(height, yOfDb(20 * Math.log10(Math.max(gain, 1e-6))));
    if (x === 0) response.moveTo(x, y); else response.lineTo(x, y);
  }
  response.stroke();
  response.lineWidth = 1;
  $('cutoff').textContent = `${cutoff.toFixed(cutoff < 100 ? 1 : 0)} Hz`;
}

// The frequency axis sits left of the scrolling part, which never scrolls it away.
function drawSpectrogramAxis() {
  const { height } = spectrogram.canvas;
  spectrogram.fillStyle = '#0d0f13';
  spectrogram.fillRect(0, 0, kSpectrogramAxis, height);
  spectrogram.fillStyle = '#6f7686';
  spectrogram.font = '11px system-ui, sans-serif';
  spectrogram.textBaseline = 'middle';
  for (const hz of kAxisHz) {
    const y = height - xOfHz(hz, height);
    spectrogram.fillRect(kSpectrogramAxis - 4, Math.round(y), 4, 1);
    spectrogram.fillText(hzLabel(hz), 2, Math.min(height - 6, Math.max(6, y)));
  }
}

let spectrum = null;
function drawSpectrogramColumn() {
  const { width, height } = spectrogram.canvas;
  const left = kSpectrogramAxis;
  spectrogram.drawImage(spectrogram.canvas, left + 1, 0, width - left - 1, height, left, 0, width - left - 1, height);
  if (!spectrum) spectrum = new Float32Array(live.analyser.frequencyBinCount);
  live.analyser.getFloatFrequencyData(spectrum);
  const binHz = kRate / live.analyser.fftSize;
  for (let y = 0; y < height; ++y) {
    const hz = hzOfX(height - y, height);
    const db = spectrum[Math.min(spectrum.length - 1, Math.round(hz / binHz))];
    const level = Math.max(0, Math.min(1, (db + 100) / 80));
    spectrogram.fillStyle = `hsl(${260 - 220 * level}, 80%, ${8 + 52 * level}%)`;
    spectrogram.fillRect(width - 1, y, 1, 1);
  }
}

// Runs only while a sound plays: stopping ends the loop.
function frame() {
  if (!live.node) return;
  live.node.port.postMessage({ type: 'probe' });
  drawSpectrogramColumn();
  live.frame = requestAnimationFrame(frame);
}

for (let position = 0; position < kParams; ++position) setParameter(position, normalized[position]);
new ResizeObserver(fitCanvases).observe($('pictures'));
fitCanvases();
drawMeter();
$('play').disabled = false;
$('download').disabled = false;
document.body.dataset.ready = 'true';
