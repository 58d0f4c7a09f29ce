// The page: chooses the song, takes render_midi's options, plays the song
// as it is made (pause, seek), draws the piano roll with its playhead, says
// what the program says, offers the bytes that played, and plays the
// synthesizer live from the computer's keyboard or a MIDI input.
'use strict';

// render_midi's options and the piano roll's scale and colours, as the
// module gives them (warmUp): the program's own option table, and the
// style docs/song.svg is drawn in.
let OPTIONS = [];
let ROLL = null;
let sampleRate = null;

// The widest piano roll drawn, in pixels; a longer piece is drawn narrower.
const MOST_ROLL_PIXELS = 30000;
// The page's own margins of the roll, above and below the notes.
const ROLL_TOP = 16;
const ROLL_BOTTOM = 12;
// A seek by the arrow keys, and by Page Up and Page Down, in seconds.
const SEEK_STEP_SECONDS = 5;
const SEEK_PAGE_SECONDS = 30;
// The longest piece whose files the page makes: two hours, 225 MB of raw
// bytes, made again from the piece when asked. A longer one's the native
// program writes.
const MOST_DOWNLOAD_SECONDS = 2 * 3600;
// Live play: the notes the roll shows, the seconds it spans, and the
// computer keyboard's keys (KeyboardEvent.code), a semitone apart from C.
const LIVE_ROLL_SECONDS = 12;
const LIVE_LOW = 36;
const LIVE_HIGH = 96;
const LIVE_KEYS = ['KeyA', 'KeyW', 'KeyS', 'KeyE', 'KeyD', 'KeyF', 'KeyT', 'KeyG', 'KeyY', 'KeyH', 'KeyU', 'KeyJ',
                   'KeyK'];
const OCTAVE_DOWN = 'KeyZ';
const OCTAVE_UP = 'KeyX';
const LIVE_VELOCITY = 100;
// The parts of a note's latency that onSound hears, in the order they pass,
// kept on the page for the browser test to read.
const LATENCY_PARTS = ['messageMilliseconds', 'waitMilliseconds', 'lookaheadMilliseconds', 'outputMilliseconds'];

const $ = (id) => document.getElementById(id);
const app = $('app');

let opened = null;    // the file opened last: {name, bytes}
let piece = null;     // the current piece: what plays, is shown and downloads
let rolled = null;    // the piece whose roll is on show
let playback = null;  // the current piece's playback, while one exists
let check = null;     // the render of the whole stream for its SHA-256 and last lines
let session = null;   // live play, while on
let take = null;      // the last live take: {midi, sha256, ...}
let liveOctave = 4;   // of the first key's C
const liveNotes = [];  // the notes played live that the roll shows: {sample, end, pitch}
const held = new Map();  // code of a key held -> its note

// A control for each option, labelled in words as --help says them, the
// flag beside; --wav is the "Download WAV" button.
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
    label.append(option.help, ' ', flag);
    const input = document.createElement('input');
    input.id = id;
    input.dataset.flag = option.flag;
    input.addEventListener('change', showOptionsGiven);
    if (option.value) {
      // A number: a phone shows its digits. One that may be negative gets
      // a button for its sign, which a phone's keypad may lack.
      input.type = 'text';
      input.inputMode = option.number.startsWith('decimal') ? 'decimal' : 'numeric';
      input.autocomplete = 'off';
      input.dataset.value = '1';
      row.append(label, input);
      if (option.number.endsWith('signed')) {
        const sign = document.createElement('button');
        sign.type = 'button';
        sign.className = 'sign';
        sign.textContent = '±';
        sign.setAttribute('aria-label', `Change the sign of ${option.flag}`);
        sign.addEventListener('click', () => {
          const text = input.value.trim();
          input.value = text.startsWith('-') ? text.slice(1) : '-' + text;
          showOptionsGiven();
        });
        row.append(sign);
      }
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

function showOptionsGiven() {
  const line = commandLine();
  $('options-given').textContent = line.length === 0 ? '(none given)' : `(${line.join(' ')})`;
}

const shellWord = (word) => (/^[\w./=+-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`);

// The piece the controls choose now: the built-in song or the file opened,
// with the options set.
function chosenPiece() {
  const options = commandLine();
  if ($('source-file').checked && opened !== null) {
    const baseName = opened.name.replace(/(\.gz)?$/i, '').replace(/\.[^.]*$/, '') || 'piece';
    return {builtIn: false, name: opened.name, bytes: opened.bytes, options, baseName, label: opened.name,
            command: ['render_midi', ...options, opened.name].map(shellWord).join(' ') + ` > ${shellWord(baseName)}.raw`};
  }
  return {builtIn: true, name: 'song', bytes: null, options, baseName: 'song', label: 'the built-in song',
          command: options.length === 0 ? 'render > song.raw'
                                        : ['render_midi', ...options, 'song.mid'].map(shellWord).join(' ') + ' > song.raw'};
}
const samePiece = (a, b) => a !== null && b !== null && a.builtIn === b.builtIn && a.bytes === b.bytes &&
                            a.options.join('\n') === b.options.join('\n');

function openFile(file) {
  file.arrayBuffer().then((buffer) => {
    opened = {name: file.name, bytes: new Uint8Array(buffer)};
    $('file-name').textContent = file.name;
    $('source-file').disabled = false;
    $('source-file').checked = true;
    // Playing, the new file takes over at once; else it waits for Play.
    if (playback !== null && (playback.state === 'playing' || playback.state === 'starting')) startPiece(chosenPiece());
    else chosenChanged();
  });
}

// The choice changed: what is shown stays only if it is what would play.
function chosenChanged() {
  if (!samePiece(piece, chosenPiece())) {
    setStatus(`Ready to play ${chosenPiece().label}.`);
  }
}

function clock(samples) {
  const seconds = samples / sampleRate;
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = (seconds % 60).toFixed(1).padStart(4, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}
const lasting = (seconds) => (seconds >= 3600 ? `${(seconds / 3600).toFixed(1)} h` : `${seconds.toFixed(1)} s`);

function setStatus(text) { $('status').textContent = text; }
function showMessages(lines) { $('messages').textContent = lines.join('\n'); }

// The roll shows nothing: no piece, or one refused.
function clearRoll() {
  const canvas = $('roll');
  canvas.width = 300;
  canvas.height = 40;
  canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
  $('playhead').hidden = true;
  rolled = null;
  $('length').textContent = '–';
  const box = $('roll-box');
  box.setAttribute('aria-valuemax', '0');
  box.scrollLeft = 0;
  showPlayed(0);
}

function drawRoll(shown, times, pitches) {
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
  shown.endTick = Math.max(1, endTick);
  shown.pixelsPerTick = Math.min(ROLL.pixelsPerTick, (MOST_ROLL_PIXELS - ROLL.left - ROLL.right) / shown.endTick);
  const x = (tick) => ROLL.left + tick * shown.pixelsPerTick;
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
  const length = ROLL.markTicks * shown.pixelsPerTick;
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
  const playhead = $('playhead');
  playhead.style.height = canvas.height + 'px';
  playhead.hidden = false;
  $('roll-box').setAttribute('aria-valuemax', String(Math.round(shown.samples / sampleRate)));
  rolled = shown;
}

// Moves the playhead to `samples` played of the piece shown, keeping it in view.
function showPlayed(samples) {
  app.dataset.playedSamples = String(samples);
  $('position').textContent = clock(samples);
  const box = $('roll-box');
  box.setAttribute('aria-valuenow', String(Math.round(samples / sampleRate)));
  box.setAttribute('aria-valuetext', clock(samples));
  if (rolled === null || !rolled.samples) return;
  const left = ROLL.left + (samples / rolled.samples) * rolled.endTick * rolled.pixelsPerTick;
  $('playhead').style.transform = `translateX(${left}px)`;
  if (left < box.scrollLeft + 40 || left > box.scrollLeft + box.clientWidth - 40) {
    box.scrollLeft = Math.max(0, left - box.clientWidth / 3);
  }
}

function setPlaying(state) {
  app.dataset.playing = state;
  const going = state === 'playing' || state === 'starting';
  $('play').textContent = going ? 'Pause' : state === 'paused' ? 'Resume' : 'Play';
  const stoppable = going || state === 'paused';
  if (!stoppable && document.activeElement === $('stop')) $('play').focus();  // focus stays on a control
  $('stop').disabled = !stoppable;
}

function setDownloads(enabled) {
  $('download-wav').disabled = !enabled;
  $('download-raw').disabled = !enabled;
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// Ends whatever plays or renders, and lets its memory go.
function stopAll() {
  if (playback !== null) playback.stop();
  playback = null;
  if (check !== null) check.cancel();
  check = null;
  if (session !== null) endLive(false);
}

// Makes `chosen` the current piece and plays it from the start: every
// control, line and download now names it.
function startPiece(chosen) {
  stopAll();
  piece = chosen;
  setDownloads(false);
  $('download-note').hidden = true;
  $('render-time').textContent = '–';
  $('sha256').textContent = '–';
  $('progress').value = 0;
  $('command').textContent = chosen.command;
  showMessages([]);
  clearRoll();
  app.dataset.render = 'rendering';
  const request = {midi: chosen.bytes, name: chosen.builtIn ? undefined : chosen.name, options: chosen.options};
  startPlayback(0);
  const shown = chosen;
  check = WavetableSynth.render({...request, keep: false, onProgress: (made) => {
    if (piece === shown && shown.samples) $('progress').value = made / shown.samples;
  }});
  check.result.then((result) => {
    if (piece !== shown) return;
    check = null;
    if (result.refused) {
      app.dataset.render = 'refused';
      return;
    }
    showMessages(result.messages);
    $('progress').value = 1;
    $('render-time').textContent = `${(result.milliseconds / 1000).toFixed(2)} s for ${lasting(result.samples / sampleRate)} of sound`;
    $('sha256').textContent = result.sha256;
    app.dataset.render = 'done';
  }, (error) => {
    if (piece !== shown || String(error).includes('cancelled')) return;
    app.dataset.render = 'failed';
    showMessages([String(error)]);
  });
}

// Plays the current piece from `from` samples on.
function startPlayback(from) {
  const shown = piece;
  setPlaying('starting');
  setStatus(`Starting ${shown.label}…`);
  let started;
  try {
    started = WavetableSynth.play({
      midi: shown.bytes, name: shown.builtIn ? undefined : shown.name, options: shown.options, from,
      onPosition: (samples) => { if (piece === shown && playback === started) showPlayed(samples); },
      onEnd: () => {
        if (playback !== started) return;
        playback = null;
        showPlayed(shown.samples);
        setPlaying('ended');
        setStatus(`Played ${shown.label} to its end.`);
      },
    });
  } catch (error) {
    setPlaying('stopped');
    setStatus(`This browser cannot play the sound: ${error.message}`);
    return;
  }
  playback = started;
  started.started.then((info) => {
    if (playback !== started) return;
    if (info.refused) {
      refused(shown, info);
      return;
    }
    shown.samples = info.samples;
    $('length').textContent = clock(info.samples);
    if (app.dataset.render === 'rendering') showMessages(info.messages);
    if (rolled !== shown) drawRoll(shown, info.times, info.pitches);
    showPlayed(from);
    setPlaying(started.state);
    const asFile = info.asMidiFile ? ` as render_midi plays its MIDI file, ${info.asMidiFile}, with the options given` : '';
    setStatus(`Playing ${shown.label}${asFile}: ${lasting(info.samples / sampleRate)}.`);
    const seconds = info.samples / sampleRate;
    if (seconds <= MOST_DOWNLOAD_SECONDS) {
      setDownloads(true);
    } else {
      const note = $('download-note');
      note.hidden = false;
      note.textContent = `This piece lasts ${lasting(seconds)}: its files, ${(info.samples / 1e9).toFixed(1)} GB, ` +
        `are more than this page makes (it makes them for pieces of up to ${MOST_DOWNLOAD_SECONDS / 3600} hours). ` +
        `The native program writes them: ${shown.command}, or with --wav for the WAVE file.`;
    }
  });
}

// A piece refused: nothing of any piece before stays on show.
function refused(shown, result) {
  if (playback !== null) playback.stop();
  playback = null;
  shown.samples = 0;
  clearRoll();
  setDownloads(false);
  showMessages(result.messages);
  setPlaying('stopped');
  setStatus(`${shown.builtIn ? 'The built-in song' : shown.name} cannot be played: ` +
            (result.status === 2 ? 'the options are refused.' : 'the file is refused.') +
            ' What the program says is below.');
  app.dataset.render = 'refused';
}

function play() {
  if (session !== null) endLive(true);
  if (playback !== null && (playback.state === 'playing' || playback.state === 'starting')) {
    playback.pause();
    setPlaying('paused');
    setStatus(`Paused ${piece.label} at ${clock(playback.position)}.`);
    return;
  }
  if (playback !== null && playback.state === 'paused') {
    playback.resume();
    setPlaying('playing');
    setStatus(`Playing ${piece.label}.`);
    return;
  }
  const chosen = chosenPiece();
  if (samePiece(piece, chosen) && piece.samples > 0) startPlayback(0);
  else startPiece(chosen);
}

function stop() {
  if (playback !== null) playback.stop();
  playback = null;
  setPlaying('stopped');
  showPlayed(0);
  if (piece !== null) setStatus(`Stopped ${piece.label}.`);
}

// Moves the playback to `samples`; with nothing playing, plays from there.
function seek(samples) {
  if (piece === null || !piece.samples) return;
  const to = Math.max(0, Math.min(piece.samples - 1, Math.round(samples)));
  if (playback !== null && playback.state !== 'ended') {
    playback.seek(to);
    showPlayed(to);
  } else if (samePiece(piece, chosenPiece())) {
    startPlayback(to);
  }
}

function rollClicked(event) {
  if (piece === null || rolled !== piece || session !== null) return;
  const box = $('roll-box');
  const x = event.clientX - box.getBoundingClientRect().left + box.scrollLeft - ROLL.left;
  seek((x / piece.pixelsPerTick / piece.endTick) * piece.samples);
}

function rollKey(event) {
  if (piece === null || !piece.samples || session !== null) return;
  const now = playback !== null ? playback.position : Number(app.dataset.playedSamples);
  const steps = {ArrowRight: SEEK_STEP_SECONDS, ArrowUp: SEEK_STEP_SECONDS, ArrowLeft: -SEEK_STEP_SECONDS,
                 ArrowDown: -SEEK_STEP_SECONDS, PageUp: SEEK_PAGE_SECONDS, PageDown: -SEEK_PAGE_SECONDS};
  if (event.key in steps) seek(now + steps[event.key] * sampleRate);
  else if (event.key === 'Home') seek(0);
  else if (event.key === 'End') seek(piece.samples - sampleRate);
  else return;
  event.preventDefault();
}

async function downloadFile(button, wav) {
  const shown = piece;
  const text = button.innerHTML;
  button.disabled = true;
  button.textContent = wav ? 'Making the WAV file…' : 'Making the raw file…';
  try {
    const made = await WavetableSynth.renderFile({midi: shown.bytes, name: shown.builtIn ? undefined : shown.name,
                                                  options: shown.options, wav}).result;
    if (!made.refused) download(made.blob, `${shown.baseName}.${wav ? 'wav' : 'raw'}`);
  } finally {
    button.innerHTML = text;
    button.disabled = piece !== shown;
  }
}

// Live play: the computer keyboard and any MIDI input play the synthesizer
// through the same player as a file under --expressive, with the options
// set; the roll draws what is played, and the take is kept.
function startLive() {
  stopAll();
  piece = null;
  clearRoll();
  setDownloads(false);
  $('command').textContent = ['render_midi', ...commandLine(), '--expressive', 'take.mid'].map(shellWord).join(' ') +
                             ' > take.raw';
  showMessages([]);
  liveNotes.length = 0;
  held.clear();
  const latencies = [];
  const parts = [];  // of each latency, its parts (LATENCY_PARTS)
  session = WavetableSynth.live({
    options: commandLine(),
    onEvent: (event) => {
      if (event.outcome === 'taken' && event.kind === 'note-on') {
        liveNotes.push({sample: event.sample, end: Infinity, key: event.key});
        if (liveNotes.length > 512) liveNotes.shift();
      } else if (event.outcome === 'taken' && event.kind === 'note-off') {
        const note = liveNotes.find((n) => n.key === event.key && n.end === Infinity);
        if (note) note.end = event.sample;
      } else if (event.outcome !== 'taken') {
        setStatus(`Not played: ${event.kind} of note ${event.key}, ` + {
          channel: 'on channel 10, percussion (--percussion or --instruments plays it)',
          range: 'outside the synthesizer\'s notes after the shift',
          ignored: 'not a message the synthesizer follows',
          lost: 'too many at once, or the take has run its length',
          ended: 'after the take ended'}[event.outcome] + '.');
      }
    },
    onSound: (heard) => {
      const {milliseconds, deviceMilliseconds} = heard;
      latencies.push(milliseconds);
      parts.push(LATENCY_PARTS.map((part) => Math.round(heard[part] * 10) / 10));
      const sorted = [...latencies].sort((a, b) => a - b);
      const median = sorted[Math.floor(sorted.length / 2)];
      const shown = $('live-latency');
      // A quantum made too slowly for the audio is heard as a glitch.
      const late = mine.late === 0 ? '' : ` ${mine.late} render quanta were made too slowly, and glitched.`;
      shown.textContent = `Key to sound, the median of ${latencies.length}: ${median.toFixed(0)} ms at the output, ` +
        `as the browser times it, of which ${deviceMilliseconds.toFixed(0)} ms the output device's own latency.` +
        late;
      shown.dataset.milliseconds = JSON.stringify(latencies.map((m) => Math.round(m * 10) / 10));
      shown.dataset.deviceMilliseconds = String(deviceMilliseconds);
      shown.dataset.parts = JSON.stringify(parts);
      shown.dataset.underruns = String(mine.underruns);
      shown.dataset.late = String(mine.late);
      shown.dataset.quantumMilliseconds = JSON.stringify(mine.quantumMilliseconds);
    },
  });
  const mine = session;
  $('live').classList.add('on');
  $('live').textContent = 'Stop live play';
  $('live-panel').hidden = false;
  $('length').textContent = 'live play';
  app.dataset.live = 'starting';
  setStatus('Starting live play…');
  mine.ready.then((ready) => {
    if (session !== mine) return;
    if (ready.refused) {
      showMessages(ready.messages);
      setStatus('Live play cannot start with these options: what the page says is below.');
      endLive(false);
      return;
    }
    app.dataset.live = 'on';
    setStatus('Playing live: play the keys, or a MIDI keyboard. Stop live play to keep the take.');
    listenToMidi();
    requestAnimationFrame(drawLive);
  });
}

// Ends live play; with `keep`, the take is made, shown and offered.
function endLive(keep) {
  const mine = session;
  session = null;
  held.clear();
  midiHeld.clear();  // the take's end lets go of them
  $('live').classList.remove('on');
  $('live').textContent = 'Play live';
  $('live-panel').hidden = true;
  app.dataset.live = 'off';
  if (!keep) {
    mine.cancel();
    return;
  }
  app.dataset.live = 'ending';
  setStatus('Ending the take: its last notes play out…');
  mine.stop().then((made) => {
    app.dataset.live = 'off';
    if (made.refused) {
      showMessages(made.messages);
      setStatus('The take cannot be made: what the program says is below.');
      return;
    }
    if (made.empty) {
      setStatus('Nothing was played live, so there is no take.');
      return;
    }
    take = made;
    showMessages(made.messages);
    $('take-sha256').textContent = made.sha256;
    $('download-take').disabled = false;
    setStatus(`The take, ${lasting(made.samples / sampleRate)}, is kept: its SHA-256 is that of the bytes played.`);
  });
}

function liveKey(event, down) {
  if (session === null || event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.target instanceof HTMLInputElement && event.target.type === 'text') return;
  if (down && (event.code === OCTAVE_DOWN || event.code === OCTAVE_UP)) {
    liveOctave = Math.max(1, Math.min(7, liveOctave + (event.code === OCTAVE_UP ? 1 : -1)));
    $('live-octave').textContent = `C${liveOctave}`;
    event.preventDefault();
    return;
  }
  const step = LIVE_KEYS.indexOf(event.code);
  if (step < 0) return;
  event.preventDefault();
  if (down && !event.repeat && !held.has(event.code)) {
    const note = 12 * (liveOctave + 1) + step;
    held.set(event.code, note);
    session.noteOn(note, LIVE_VELOCITY, 0, event.timeStamp);
  } else if (!down && held.has(event.code)) {
    session.noteOff(held.get(event.code), 0, event.timeStamp);
    held.delete(event.code);
  }
}

// Web MIDI, asked for once, at the first live play: every input the browser
// offers, connected then or later, plays while live play is on. The keys
// and pedals an input holds down are let go when it is unplugged, and none
// is played twice: one access, one handler an input.
let midiAccess = null;  // a promise of the MIDIAccess, or of null when the browser gives none
const midiHeld = new Map();  // an input's id -> {notes: Set of channel * 128 + key, pedals: Set of channels}

function showMidiInputs(text) { $('midi-inputs').textContent = text; }

function listenToMidi() {
  if (midiAccess !== null) {
    midiAccess.then((access) => { if (access !== null) attachMidi(access); });
    return;
  }
  if (typeof navigator.requestMIDIAccess !== 'function') {
    midiAccess = Promise.resolve(null);
    showMidiInputs('MIDI input is unavailable: this browser has no Web MIDI (navigator.requestMIDIAccess). ' +
                   'The computer keyboard plays.');
    return;
  }
  showMidiInputs('Asking the browser for MIDI input…');
  midiAccess = new Promise((resolve) => resolve(navigator.requestMIDIAccess({sysex: false}))).then((access) => {
    access.onstatechange = () => attachMidi(access);
    attachMidi(access);
    return access;
  }, (error) => {
    const why = [error && error.name, error && error.message].filter(Boolean).join(': ') || String(error);
    showMidiInputs(`MIDI input is unavailable: the browser refused it (${why}). The computer keyboard plays.`);
    return null;
  });
}

// Plays every input connected, lets go of what an unplugged one held, and
// lists the inputs.
function attachMidi(access) {
  const names = [];
  for (const input of access.inputs.values()) {
    if (input.state === 'disconnected') {
      releaseMidi(input.id);
      continue;
    }
    names.push(input.name);
    input.onmidimessage = (event) => {
      if (session === null) return;
      const data = event.data;
      if (session.midiMessage(data, event.timeStamp)) holdMidi(input.id, data);
    };
  }
  showMidiInputs(names.length === 0 ? 'MIDI inputs: none.' : `MIDI inputs: ${names.join(', ')}.`);
}

// What the message `data` played on input `id` leaves held down.
function holdMidi(id, data) {
  if (!midiHeld.has(id)) midiHeld.set(id, {notes: new Set(), pedals: new Set()});
  const held = midiHeld.get(id);
  const kind = data[0] & 0xf0;
  const channel = data[0] & 0x0f;
  if (kind === 0x90 && data[2] > 0) held.notes.add(channel * 128 + data[1]);
  else if (kind === 0x80 || kind === 0x90) held.notes.delete(channel * 128 + data[1]);
  else if (data[2] >= 64) held.pedals.add(channel);
  else held.pedals.delete(channel);
}

// Lets go of the keys and pedals input `id` holds down.
function releaseMidi(id) {
  const held = midiHeld.get(id);
  midiHeld.delete(id);
  if (held === undefined || session === null) return;
  for (const note of held.notes) session.noteOff(note % 128, Math.floor(note / 128));
  for (const channel of held.pedals) session.pedal(0, channel);
}

// The live roll: the last LIVE_ROLL_SECONDS played, the playhead at its right.
function drawLive() {
  if (session === null) return;
  const canvas = $('roll');
  const box = $('roll-box');
  const width = Math.max(300, box.clientWidth);
  const rows = LIVE_HIGH - LIVE_LOW + 1;
  if (canvas.width !== width) canvas.width = width;
  canvas.height = ROLL_TOP + rows * ROLL.rowHeight + ROLL_BOTTOM;
  const g = canvas.getContext('2d');
  g.fillStyle = ROLL.background;
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.font = `${ROLL.fontSize}px sans-serif`;
  const y = (note) => ROLL_TOP + (LIVE_HIGH - note) * ROLL.rowHeight;
  for (let note = LIVE_LOW; note <= LIVE_HIGH; ++note) {
    if (note % 12 !== 0 && note % 12 !== 9) continue;
    g.strokeStyle = ROLL.octaveLine;
    g.beginPath();
    g.moveTo(ROLL.left, y(note) + ROLL.rowHeight / 2);
    g.lineTo(width - ROLL.right, y(note) + ROLL.rowHeight / 2);
    g.stroke();
    g.fillStyle = ROLL.label;
    g.fillText(ROLL.noteNames[note % 12] + (Math.floor(note / 12) - 1), 4, y(note) + ROLL.rowHeight);
  }
  const now = session.position;
  $('position').textContent = clock(now);
  const span = LIVE_ROLL_SECONDS * sampleRate;
  const right = width - ROLL.right;
  const x = (sample) => right - ((now - sample) / span) * (right - ROLL.left);
  g.fillStyle = ROLL.marks[0].fill;
  for (const note of liveNotes) {
    if (note.key < LIVE_LOW || note.key > LIVE_HIGH) continue;
    const left = Math.max(ROLL.left, x(note.sample));
    const end = Math.min(right, x(Math.min(note.end, now)));
    if (end > left) g.fillRect(left, y(note.key), Math.max(2, end - left), ROLL.rowHeight - 1);
  }
  const playhead = $('playhead');
  playhead.hidden = false;
  playhead.style.height = canvas.height + 'px';
  playhead.style.transform = `translateX(${right}px)`;
  requestAnimationFrame(drawLive);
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
  if (event.dataTransfer.files.length > 0) {
    try {
      $('file-input').files = event.dataTransfer.files;  // the file input names the file dropped too
    } catch (error) {
      // a browser that cannot set it still plays the file
    }
    openFile(event.dataTransfer.files[0]);
  }
});
for (const radio of document.querySelectorAll('input[name="source"]')) radio.addEventListener('change', chosenChanged);
$('play').addEventListener('click', play);
$('stop').addEventListener('click', stop);
$('live').addEventListener('click', () => (session === null ? startLive() : endLive(true)));
$('roll-box').addEventListener('click', rollClicked);
$('roll-box').addEventListener('keydown', rollKey);
document.addEventListener('keydown', (event) => liveKey(event, true));
document.addEventListener('keyup', (event) => liveKey(event, false));
$('download-wav').addEventListener('click', () => downloadFile($('download-wav'), true));
$('download-raw').addEventListener('click', () => downloadFile($('download-raw'), false));
$('download-take').addEventListener('click', () => {
  if (take !== null) download(new Blob([take.midi], {type: 'audio/midi'}), 'take.mid');
});

WavetableSynth.warmUp().then((ready) => {
  sampleRate = ready.sampleRate;
  OPTIONS = ready.options;
  ROLL = ready.pianoRoll;
  optionControls();
  showOptionsGiven();
  $('roll-legend').textContent = 'Time across, note number up; ' + ROLL.legend + '.';
  $('play').disabled = false;
  $('live').disabled = false;
  setStatus('Ready to play the built-in song.');
  // The built-in song's roll, on show before it plays.
  const preview = chosenPiece();
  const job = WavetableSynth.render({keep: false, onStart: (info) => {
    job.cancel();
    if (piece !== null || session !== null) return;
    preview.samples = info.samples;
    drawRoll(preview, info.times, info.pitches);
    $('length').textContent = clock(info.samples);
    showPlayed(0);
  }});
  job.result.catch(() => {});
});
