// The page: the three controls with the plug-in's own ranges and value texts, the sound
// (demo or the user's), play and bypass through the AudioWorklet, the two pictures, and
// the offline render to a 32-bit float WAV. The DSP itself runs only in the worklet; this
// thread keeps an instance of the same module for the value texts and the picture at rest.
import { floatWav } from './wav.js';

const kRate = 48000;
const kLargestFile = 256 * 1024 * 1024;  // bytes; decoding takes several times as much memory
const kLongest = 20 * 60;                // seconds
const $ = (id) => document.getElementById(id);

const module = await WebAssembly.compileStreaming(fetch('mireline.wasm'));
const texts = new WebAssembly.Instance(module, {}).exports;
const kParams = 3;

function readText() {
  const units = new Uint16Array(texts.memory.buffer, texts.webText(), 128);
  let s = '';
  for (let i = 0; i < units.length && units[i] !== 0; ++i) s += String.fromCharCode(units[i]);
  return s;
}
function writeText(s) {
  const units = new Uint16Array(texts.memory.buffer, texts.webText(), 128);
  const n = Math.min(s.length, 127);
  for (let i = 0; i < n; ++i) units[i] = s.charCodeAt(i);
  units[n] = 0;
}
const valueText = (position, normalized) => (texts.webFormat(position, normalized), readText());

// ---- The controls, from the plug-in's parameter table.
const normalized = [];
const controls = [];
for (let position = 0; position < kParams; ++position) {
  texts.webTitle(position);
  const title = readText();
  texts.webUnits(position);
  const units = readText();
  normalized[position] = texts.webDefault(position);
  const box = document.createElement('div');
  box.className = 'control';
  box.dataset.title = title;
  box.innerHTML = `<label></label><input type="range" min="0" max="1" step="any">
    <div class="value"><input type="text" spellcheck="false"><span class="units"></span></div>`;
  box.querySelector('label').textContent = title;
  box.querySelector('.units').textContent = units;
  const slider = box.querySelector('input[type=range]');
  const text = box.querySelector('input[type=text]');
  slider.setAttribute('aria-label', title);
  text.setAttribute('aria-label', title + ' value');
  slider.value = normalized[position];
  text.value = valueText(position, normalized[position]);
  slider.addEventListener('input', () => setParameter(position, Number(slider.value)));
  text.addEventListener('change', () => {
    writeText(text.value.trim());
    setParameter(position, texts.webParse(position));
  });
  $('controls').append(box);
  controls.push({ box, slider, text });
}

function setParameter(position, value) {
  normalized[position] = value;
  const { slider, text } = controls[position];
  slider.value = value;
  text.value = valueText(position, value);
  if (live.node) live.node.port.postMessage({ type: 'parameter', position, normalized: value });
  drawResponse();
}

// ---- The sound.
const sound = { name: 'Demo sound', channels: demoSound() };

// Six seconds of a bright chord (sawtooths on A2, E3, A3, C#4) with a little noise.
function demoSound() {
  const frames = 6 * kRate;
  const x = new Float32Array(frames);
  const notes = [110, 164.81, 220, 277.18];
  let seed = 1;
  for (let i = 0; i < frames; ++i) {
    let s = 0;
    for (const f of notes) s += 2 * ((f * i / kRate) % 1) - 1;
    seed = (seed * 1664525 + 1013904223) >>> 0;
    const fade = Math.min(1, i / 2400, (frames - i) / 2400);
    x[i] = fade * (0.15 * s + 0.05 * (seed / 2 ** 32 - 0.5));
  }
  return [x];
}

function showMessage(text) { $('message').textContent = text; }

function useSound(name, channels) {
  stop();
  sound.name = name;
  sound.channels = channels;
  $('sound-name').textContent = name;
}

$('demo').addEventListener('click', () => { showMessage(''); useSound('Demo sound', demoSound()); });

$('file').addEventListener('change', async () => {
  const file = $('file').files[0];
  if (!file) return;
  try {
    showMessage('');
    if (file.size === 0) throw new Error(`${file.name} is empty.`);
    if (file.size > kLargestFile)
      throw new Error(`${file.name} is too large (${(file.size / 2 ** 20).toFixed(0)} MB): the page takes files up to ${kLargestFile / 2 ** 20} MB.`);
    const bytes = await file.arrayBuffer();
    const decoder = new OfflineAudioContext(1, 1, kRate);
    let decoded;
    try {
      decoded = await decoder.decodeAudioData(bytes);
    } catch {
      throw new Error(`${file.name} is not a sound this browser can decode.`);
    }
    if (decoded.length === 0) throw new Error(`${file.name} holds no samples.`);
    if (decoded.duration > kLongest) throw new Error(`${file.name} is longer than ${kLongest / 60} minutes.`);
    if (decoded.numberOfChannels > texts.webMaxChannels())
      throw new Error(`${file.name} has ${decoded.numberOfChannels} channels: the page takes up to ${texts.webMaxChannels()}.`);
    const channels = [];
    for (let c = 0; c < decoded.numberOfChannels; ++c) channels.push(decoded.getChannelData(c).slice());
    useSound(file.name, channels);
  } catch (error) {
    showMessage(error.message);
  } finally {
    $('file').value = '';
  }
});

// ---- Playing, through the worklet in an AudioContext at 48 kHz.
const live = { context: null, analyser: null, node: null };

function processorOptions(loop) {
  return { module, sound: sound.channels, sampleRate: kRate, normalized: [...normalized], loop };
}

async function play() {
  if (!live.context) {
    live.context = new AudioContext({ sampleRate: kRate });
    await live.context.audioWorklet.addModule('worklet.js');
    live.analyser = new AnalyserNode(live.context, { fftSize: 2048, smoothingTimeConstant: 0 });
    live.analyser.connect(live.context.destination);
  }
  await live.context.resume();
  live.node = new AudioWorkletNode(live.context, 'mireline', {
    numberOfInputs: 0, outputChannelCount: [sound.channels.length], processorOptions: processorOptions(true),
  });
  live.node.port.onmessage = (event) => onWorkletMessage(event.data);
  live.node.port.postMessage({ type: 'bypass', on: $('bypass').checked });
  live.node.connect(live.analyser);
  $('play').textContent = 'Stop';
}

function stop() {
  if (live.node) {
    live.node.disconnect();
    live.node.port.onmessage = null;
    live.node = null;
  }
  $('play').textContent = 'Play';
  drawResponse();
}

function onWorkletMessage(message) {
  if (message.type === 'given') controls[message.position].box.dataset.dspValue = String(message.value);
  else if (message.type === 'stages') drawResponseAt(message.cutoff, message.tangent);
}

$('play').addEventListener('click', () => (live.node ? stop() : play().catch((e) => showMessage(e.message))));
$('bypass').addEventListener('change', () => {
  if (live.node) live.node.port.postMessage({ type: 'bypass', on: $('bypass').checked });
});

// ---- The offline render: the whole sound through the same worklet, from its start.
async function render() {
  const frames = sound.channels[0].length;
  const context = new OfflineAudioContext(sound.channels.length, frames, kRate);
  await context.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(context, 'mireline', {
    numberOfInputs: 0, outputChannelCount: [sound.channels.length], processorOptions: processorOptions(false),
  });
  node.connect(context.destination);
  const started = performance.now();
  const rendered = await context.startRendering();
  const seconds = (performance.now() - started) / 1000;
  const channels = [];
  for (let c = 0; c < rendered.numberOfChannels; ++c) channels.push(rendered.getChannelData(c));
  return { channels, seconds, samples: frames * channels.length };
}

$('download').addEventListener('click', async () => {
  $('download').disabled = true;
  $('status').textContent = 'Rendering…';
  try {
    const result = await render();
    const url = URL.createObjectURL(floatWav(result.channels, kRate));
    const link = document.createElement('a');
    link.href = url;
    link.download = sound.name.replace(/\.[^.]*$/, '') + '-mireline.wav';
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

// ---- The pictures.
const response = $('response').getContext('2d');
const spectrogram = $('spectrogram').getContext('2d');
const kLowest = 20;
const kHighest = 20000;
const xOfHz = (hz, width) => (Math.log(hz / kLowest) / Math.log(kHighest / kLowest)) * width;
const hzOfX = (x, width) => kLowest * (kHighest / kLowest) ** (x / width);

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
  for (const hz of [50, 100, 200, 500, 1000, 2000, 5000, 10000]) {
    const x = xOfHz(hz, width);
    response.beginPath(); response.moveTo(x, 0); response.lineTo(x, height); response.stroke();
    response.fillText(hz >= 1000 ? `${hz / 1000}k` : `${hz}`, x + 2, height - 4);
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

let spectrum = null;
function drawSpectrogramColumn() {
  const { width, height } = spectrogram.canvas;
  spectrogram.drawImage(spectrogram.canvas, -1, 0);
  spectrogram.fillStyle = '#0d0f13';
  spectrogram.fillRect(width - 1, 0, 1, height);
  if (!live.analyser || !live.node) return;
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

function frame() {
  if (live.node) live.node.port.postMessage({ type: 'probe' });
  drawSpectrogramColumn();
  requestAnimationFrame(frame);
}

drawResponse();
requestAnimationFrame(frame);
$('play').disabled = false;
$('download').disabled = false;
document.body.dataset.ready = 'true';
