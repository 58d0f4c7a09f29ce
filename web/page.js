// The page: chooses the song, takes render_midi's options, plays the render
// as it is made, draws the piano roll with its playhead, and offers the
// bytes that played.
'use strict';

// render_midi's options and the piano roll's scale and colours, as the
// module gives them (warmUp): the program's own option table, and the
// style docs/song.svg is drawn in.
let OPTIONS = [];
let ROLL = null;
// The widest piano roll drawn, in pixels; a longer piece is drawn narrower.
const MOST_ROLL_PIXELS = 30000;

// The page's own margins of the roll, above and below the notes.
const ROLL_TOP = 16;
const ROLL_BOTTOM = 12;

const $ = (id) => document.getElementById(id);
const app = $('app');

let sampleRate = null;
let midiFile = null;       // {name, bytes} of the file opened
let current = null;        // the render under way, or done: {job, bytes, result, baseName, ...}
let audio = null;          // {context, node}
let audioReady = null;     // the promise of `audio`

// A control for each option, labelled as --help names it; --wav is the
// "Download WAV" button.
function optionControls() {
  const box = $('options');
  for (const option of OPTIONS) {
    if (option.flag === '--wav') continue;
    const id = 'option' + option.flag.replace(/^--/, '-');
    const row = document.createElement('div');
    row.className = 'option';
    const label = document.createElement('label');
    label.htmlFor = id;
    const flag = document.createElement('code');
    flag.textContent = option.flag + (option.value ? ' ' + option.value : '');
    const help = document.createElement('span');
    help.textContent = option.help;
    label.append(flag, ' ', help);
    const input = document.createElement('input');
    input.id = id;
    input.dataset.flag = option.flag;
    if (option.value) {
      input.type = 'text';
      input.size = 7;
      input.dataset.value = '1';
      row.append(label, input);
    } else {
      input.type = 'checkbox';
      row.append(input, label);
    }
    box.append(row);
  }
}

// The options set, as render_midi's command line would take them.
function commandLine() {
  const line = [];
  for (const input of $('options').querySelectorAll('input')) {
    if (input.dataset.value) {
      if (input.value.trim() !== '') line.push(input.dataset.flag, input.value.trim());
    } else if (input.checked) {
      line.push(input.dataset.flag);
    }
  }
  return line;
}

function openFile(file) {
  file.arrayBuffer().then((buffer) => {
    midiFile = {name: file.name, bytes: new Uint8Array(buffer)};
    $('file-name').textContent = file.name;
    $('source-file').disabled = false;
    $('source-file').checked = true;
  });
}

// The AudioWorklet that plays the blocks as they come and counts the
// samples played. Its module is handed over as a data: URL of this
// function's source: a page opened from the disk may load a worklet module
// neither from a file nor from a Blob.
function streamPlayer() {
  class StreamPlayer extends AudioWorkletProcessor {
    constructor() {
      super();
      this.blocks = [];
      this.head = 0;
      this.played = 0;
      this.total = Infinity;
      this.quanta = 0;
      this.port.onmessage = (event) => {
        if (event.data.samples) this.blocks.push(event.data.samples);
        if (event.data.total !== undefined) this.total = event.data.total;
      };
    }
    process(inputs, outputs) {
      const out = outputs[0][0];
      let i = 0;
      while (i < out.length && this.blocks.length > 0) {
        const block = this.blocks[0];
        const n = Math.min(out.length - i, block.length - this.head);
        out.set(block.subarray(this.head, this.head + n), i);
        i += n;
        this.head += n;
        this.played += n;
        if (this.head === block.length) {
          this.blocks.shift();
          this.head = 0;
        }
      }
      out.fill(0, i);
      const ended = this.played >= this.total;
      if (++this.quanta % 8 === 0 || ended) this.port.postMessage({played: this.played, ended});
      return !ended;
    }
  }
  registerProcessor('stream-player', StreamPlayer);
}

// A new player on the page's one audio context, made at the first Play.
async function startAudio() {
  if (audioReady === null) {
    audioReady = (async () => {
      const context = new AudioContext({sampleRate});
      const source = `(${streamPlayer.toString()})();`;
      await context.audioWorklet.addModule('data:text/javascript;charset=utf-8,' + encodeURIComponent(source));
      audio = {context, node: null};
    })();
  }
  await audioReady;
  await audio.context.resume();
  const node = new AudioWorkletNode(audio.context, 'stream-player', {outputChannelCount: [1]});
  node.connect(audio.context.destination);
  return node;
}

function stopAudio() {
  if (audio !== null && audio.node !== null) {
    audio.node.port.onmessage = null;
    audio.node.disconnect();
    audio.node = null;
  }
  $('stop').disabled = true;
}

function seconds(samples) {
  return (samples / sampleRate).toFixed(1) + ' s';
}

function showMessages(lines) {
  $('messages').textContent = lines.join('\n');
}

function drawRoll(times, pitches) {
  const count = times.length - 1;  // the last event, the end marker, is not heard
  const voices = new Map();
  let low = 127;
  let high = 0;
  for (let k = 0; k < count; ++k) {
    const key = times[k] * 256 + pitches[k];
    voices.set(key, (voices.get(key) || 0) + 1);
    low = Math.min(low, pitches[k]);
    high = Math.max(high, pitches[k]);
  }
  if (count === 0) [low, high] = [60, 60];
  low -= 2;
  high += 2;
  const canvas = $('roll');
  const endTick = times[times.length - 1];
  current.pixelsPerTick = Math.min(ROLL.pixelsPerTick, (MOST_ROLL_PIXELS - ROLL.left - ROLL.right) / Math.max(1, endTick));
  const x = (tick) => ROLL.left + tick * current.pixelsPerTick;
  const y = (note) => ROLL_TOP + (high - note) * ROLL.rowHeight;
  canvas.width = Math.ceil(x(endTick) + ROLL.right);
  canvas.height = Math.ceil(y(low) + ROLL.rowHeight + ROLL_BOTTOM);
  const g = canvas.getContext('2d');
  g.fillStyle = ROLL.background;
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.font = `${ROLL.fontSize}px sans-serif`;
  for (let note = low; note <= high; ++note) {
    if (note % 12 !== 0 && note % 12 !== 9) continue;
    const at = y(note) + ROLL.rowHeight / 2;
    g.strokeStyle = ROLL.octaveLine;
    g.lineWidth = 1;
    g.beginPath();
    g.moveTo(ROLL.left, at);
    g.lineTo(canvas.width - ROLL.right, at);
    g.stroke();
    g.fillStyle = ROLL.label;
    g.fillText(ROLL.noteNames[note % 12] + (Math.floor(note / 12) - 1), 4, y(note) + ROLL.rowHeight);
  }
  const length = ROLL.markTicks * current.pixelsPerTick;
  for (const [key, n] of voices) {
    const style = ROLL.marks[Math.min(n, ROLL.marks.length) - 1];
    const left = x(Math.floor(key / 256));
    const top = y(key % 256);
    g.fillStyle = style.fill;
    g.fillRect(left, top, length, ROLL.rowHeight - 1);
    if (style.stroke) {
      g.strokeStyle = style.stroke;
      g.lineWidth = style.width;
      g.strokeRect(left, top, length, ROLL.rowHeight - 1);
    }
  }
  $('playhead').style.height = canvas.height + 'px';
}

// Moves the playhead to `samples` played, keeping it in view.
function showPlayed(samples, total) {
  app.dataset.playedSamples = String(samples);
  $('position').textContent = seconds(samples);
  const ticks = samples / (total / current.endTick);
  const left = ROLL.left + ticks * current.pixelsPerTick;
  $('playhead').style.transform = `translateX(${left}px)`;
  const box = $('roll-box');
  if (left < box.scrollLeft + 40 || left > box.scrollLeft + box.clientWidth - 40) {
    box.scrollLeft = Math.max(0, left - box.clientWidth / 3);
  }
}

function setDownloads(enabled) {
  $('download-wav').disabled = !enabled;
  $('download-raw').disabled = !enabled;
}

function download(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function play() {
  stopAudio();
  if (current !== null && current.job !== null) current.job.cancel();
  setDownloads(false);
  $('render-time').textContent = '–';
  $('sha256').textContent = '–';
  $('progress').value = 0;
  showMessages([]);
  app.dataset.render = 'rendering';
  app.dataset.playedSamples = '0';

  const useFile = $('source-file').checked && midiFile !== null;
  const baseName = useFile ? midiFile.name.replace(/(\.gz)?$/i, '').replace(/\.[^.]*$/, '') || 'piece' : 'song';
  const render = {job: null, result: null, baseName, endTick: 1, pixelsPerTick: ROLL.pixelsPerTick};
  current = render;
  let node;
  try {
    node = await startAudio();
  } catch (error) {
    app.dataset.render = 'failed';
    showMessages([`This browser cannot play sound at ${sampleRate} samples a second: ${error}`]);
    return;
  }
  if (current !== render) {
    node.disconnect();  // Play was pressed again meanwhile
    return;
  }
  audio.node = node;
  $('stop').disabled = false;
  node.port.onmessage = (event) => {
    if (current !== render) return;
    showPlayed(event.data.played, render.total);
    if (event.data.ended) stopAudio();
  };
  render.job = WavetableSynth.render({
    midi: useFile ? midiFile.bytes : null,
    name: useFile ? midiFile.name : undefined,
    options: useFile ? commandLine() : [],
    onStart(info) {
      render.total = info.samples;
      render.endTick = info.times[info.times.length - 1];
      node.port.postMessage({total: info.samples});
      $('length').textContent = seconds(info.samples);
      showMessages(info.messages);
      drawRoll(info.times, info.pitches);
      showPlayed(0, info.samples);
    },
    onBytes(bytes, offset) {
      const samples = new Float32Array(bytes.length);
      for (let i = 0; i < bytes.length; ++i) samples[i] = (bytes[i] - 128) / 128;
      if (audio.node === node) node.port.postMessage({samples}, [samples.buffer]);
      $('progress').value = (offset + bytes.length) / render.total;
    },
  });
  WavetableSynth.warmUp();  // the next render's worker
  let result;
  try {
    result = await render.job.result;
  } catch (error) {
    if (current === render) {
      app.dataset.render = 'failed';
      showMessages([String(error)]);
      stopAudio();
    }
    return;
  }
  render.job = null;
  if (current !== render) return;
  render.result = result;
  showMessages(result.messages);
  if (result.refused) {
    stopAudio();
    app.dataset.render = 'refused';
    return;
  }
  $('render-time').textContent = `${(result.milliseconds / 1000).toFixed(2)} s for ${seconds(result.bytes.length)} of sound`;
  $('sha256').textContent = result.sha256;
  setDownloads(true);
  app.dataset.render = 'done';
}

function stop() {
  stopAudio();
}

$('file-input').addEventListener('change', (event) => {
  if (event.target.files.length > 0) openFile(event.target.files[0]);
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  $('drop-zone').classList.add('dragging');
});
document.addEventListener('dragleave', () => $('drop-zone').classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  $('drop-zone').classList.remove('dragging');
  if (event.dataTransfer.files.length > 0) openFile(event.dataTransfer.files[0]);
});
$('play').addEventListener('click', play);
$('stop').addEventListener('click', stop);
$('download-wav').addEventListener('click', () =>
  download(WavetableSynth.wavFile(current.result), current.baseName + '.wav'));
$('download-raw').addEventListener('click', () => download(current.result.bytes, current.baseName + '.raw'));
WavetableSynth.warmUp().then((ready) => {
  sampleRate = ready.sampleRate;
  OPTIONS = ready.options;
  ROLL = ready.pianoRoll;
  optionControls();
  $('roll-legend').textContent = 'Time across, note number up; ' + ROLL.legend + '.';
  $('rate').textContent = String(sampleRate);
  $('play').disabled = false;
});
