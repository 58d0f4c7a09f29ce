// The synthesizer in the browser: renders the built-in song, or the bytes
// of a MIDI file with render_midi's options, in a Web Worker, to the very
// bytes the native programs write; plays them through an AudioWorklet as
// they are made; and plays the synthesizer live. docs/web-api.md describes
// it.
//
// The build makes two files of this one (web/bundle_worker.js): the classic
// script synth-web.js, which needs worker-source.js loaded first and sets
// window.WavetableSynth, and the ES module synth-web.mjs, which holds the
// worker's source itself and exports WavetableSynth.
'use strict';

const WavetableSynth = (() => {
  // The audio worklet's processor: a ring of samples fed, block by block,
  // by a worker through `feed`, played from `position` on, and the position
  // reported back to that worker (to pace it) and to the page.
  function streamProcessor() {
    const RING = 1 << 17;  // samples, 4.2 s at the synthesizer's rate
    // The page hears of the position every this many render quanta.
    const QUANTA_A_REPORT = 8;
    class WavetableSynthStream extends AudioWorkletProcessor {
      constructor() {
        super();
        this.ring = new Float32Array(RING);
        this.head = 0;
        this.queued = 0;
        this.position = 0;  // the stream's sample the next one played is
        this.total = Infinity;
        this.generation = 0;
        this.paused = false;
        this.closed = false;
        this.fed = false;
        this.ended = false;
        this.underruns = 0;
        this.quanta = 0;
        this.feed = null;
        this.port.onmessage = (event) => this.control(event.data);
      }
      control(m) {
        if (m.type === 'feed') {
          this.feed = m.port;
          this.feed.onmessage = (event) => this.take(event.data);
        } else if (m.type === 'pause') {
          this.paused = true;
        } else if (m.type === 'resume') {
          this.paused = false;
        } else if (m.type === 'seek') {
          this.generation = m.generation;
          this.position = m.position;
          this.queued = 0;
          this.ended = false;
        } else if (m.type === 'close') {
          this.closed = true;
        }
      }
      take(m) {
        if (m.generation !== this.generation) return;  // from before a seek
        if (m.total !== undefined) {
          this.total = m.total;
          return;
        }
        const bytes = m.bytes;
        const n = Math.min(bytes.length, RING - this.queued);
        let at = (this.head + this.queued) % RING;
        for (let i = 0; i < n; ++i) {
          this.ring[at] = (bytes[i] - 128) / 128;
          at = at + 1 === RING ? 0 : at + 1;
        }
        this.queued += n;
        this.fed = true;
      }
      process(inputs, outputs) {
        if (this.closed) return false;
        const out = outputs[0][0];
        let n = 0;
        if (!this.paused && !this.ended) {
          n = Math.min(out.length, this.queued, this.total - this.position);
          for (let i = 0; i < n; ++i) {
            out[i] = this.ring[this.head];
            this.head = this.head + 1 === RING ? 0 : this.head + 1;
          }
          this.queued -= n;
          this.position += n;
          if (n < out.length && this.fed && this.position < this.total) ++this.underruns;
        }
        out.fill(0, n);
        if (this.feed !== null) this.feed.postMessage({generation: this.generation, played: this.position});
        const ended = !this.ended && this.position >= this.total;
        this.ended = this.ended || ended;
        if (++this.quanta % QUANTA_A_REPORT === 0 || ended) {
          this.port.postMessage({type: 'position', position: this.position, ended, underruns: this.underruns});
        }
        return true;
      }
    }
    registerProcessor('wavetable-synth-stream', WavetableSynthStream);
  }
  const PROCESSOR = 'wavetable-synth-stream';

  let workerUrl = null;
  let spare = null;      // a worker started ahead, so that a render begins at once
  let settings = null;   // what warmUp() resolves to, once known
  let audio = null;      // {context, loaded}

  function newWorker() {
    if (workerUrl === null) {
      const {module, shared, worker} = WAVETABLE_SYNTH_SOURCES;
      workerUrl = URL.createObjectURL(new Blob([[module, shared, worker].join('\n;\n')], {type: 'text/javascript'}));
    }
    const worker = new Worker(workerUrl);
    const ready = new Promise((resolve) => {
      worker.addEventListener('message', (event) => {
        if (event.data.type === 'ready') {
          const {sampleRate, options, pianoRoll} = event.data;
          settings = Object.freeze({sampleRate, options, pianoRoll});
          resolve(settings);
        }
      });
    });
    return {worker, ready};
  }

  // Starts a worker now, so that the next render need not wait for one.
  // Returns a promise of {sampleRate, options, pianoRoll}.
  function warmUp() {
    if (spare === null) spare = newWorker();
    return spare.ready;
  }

  // The worker for a job: the one started ahead, or a new one.
  function takeWorker() {
    const {worker} = spare !== null ? spare : newWorker();
    spare = null;
    return worker;
  }

  // A worklet's module of `source`, as a data: URL: a page opened from the
  // disk may load one neither from a file nor from a Blob.
  const scriptUrl = (source) => 'data:text/javascript;charset=utf-8,' + encodeURIComponent(source);

  // The live worklet's processor, loaded into the page's audio context the
  // first time live play asks for it: the synthesizer's module, run in the
  // worklet, which has no `self` to say where it was loaded from.
  const LIVE_PROCESSOR = 'wavetable-synth-live';
  function liveLoaded() {
    const {context} = audioContext();
    if (audio.live === null) {
      const {module, shared, live} = WAVETABLE_SYNTH_SOURCES;
      const source = ['var self = {location: {href: ""}};', module, shared, live].join('\n;\n');
      audio.live = audio.loaded.then(() => context.audioWorklet.addModule(scriptUrl(source)));
    }
    return {context, loaded: audio.live};
  }

  // The page's one audio context, at the synthesizer's rate, made in the
  // caller's turn (a user's gesture lets it sound), with the processor
  // loading into it.
  function audioContext() {
    if (audio === null) {
      if (settings === null) throw new Error('WavetableSynth: call warmUp() and wait for it before playing');
      const context = new AudioContext({sampleRate: settings.sampleRate, latencyHint: 'interactive'});
      const loaded = context.audioWorklet.addModule(scriptUrl(`(${streamProcessor.toString()})();`));
      audio = {context, loaded, live: null};
    }
    audio.context.resume().catch(() => {});
    return audio;
  }

  // What the worker is asked to render: the file's bytes copied (the
  // caller's stay theirs), its name and the options.
  function job(request, fields) {
    const midi = request.midi === undefined || request.midi === null ? null : new Uint8Array(request.midi).slice().buffer;
    const message = {midi, name: request.name || 'piece.mid', options: [...(request.options || [])], ...fields};
    const transfer = midi === null ? [] : [midi];
    if (fields.port) transfer.push(fields.port);
    return {message, transfer};
  }

  const startInfo = (m) => Object.freeze({samples: m.samples, times: m.times, pitches: m.pitches,
                                          messages: m.messages, wavHeader: m.wavHeader, asMidiFile: m.asMidiFile});
  const refusal = (m, extra = {}) => Object.freeze({
    refused: true, status: m.status, messages: m.messages, bytes: new Uint8Array(0), blob: null, clipped: 0,
    milliseconds: 0, sha256: null, samples: 0, times: null, pitches: null, wavHeader: null, asMidiFile: null,
    ...extra});
  // What a job that ran to its end gives: its `done` message `m`, the
  // start's `info`, and the stream as `bytes` or a `blob` where it was kept.
  const finished = (m, info, bytes, blob) => Object.freeze({
    refused: false, status: 0, messages: m.messages, bytes, blob, clipped: m.clipped, milliseconds: m.milliseconds,
    sha256: m.sha256, samples: info.samples, times: info.times, pitches: info.pitches, wavHeader: info.wavHeader,
    asMidiFile: info.asMidiFile});

  // Runs one job in a worker of its own: `handle(m, resolve)` sees each of
  // its messages but `ready` and `failed`.
  function run(request, fields, handle) {
    const worker = takeWorker();
    warmUp();  // the next job's worker
    let resolve = null;
    let reject = null;
    const result = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'ready') return;
      if (m.type === 'failed') {
        worker.terminate();
        reject(new Error(m.message));
        return;
      }
      handle(m, resolve);
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message));
    };
    const {message, transfer} = job(request, fields);
    worker.postMessage(message, transfer);
    return {worker, result, reject};
  }

  // Renders one song at full speed. `request`: midi, name, options,
  // onStart(info), onBytes(bytes, offset), onProgress(samples made), keep
  // (default true: the result's `bytes` hold the whole stream). Returns
  // {result, cancel}.
  function render(request = {}) {
    const keep = request.keep !== false;
    let bytes = null;
    let info = null;
    const sink = keep || request.onBytes ? 'bytes' : 'none';
    const {worker, result, reject} = run(request, {type: 'render', sink, progress: Boolean(request.onProgress)},
                                         (m, resolve) => {
      if (m.type === 'start') {
        info = startInfo(m);
        bytes = keep ? new Uint8Array(m.samples) : null;
        if (request.onStart) request.onStart(info);
      } else if (m.type === 'bytes') {
        if (keep) bytes.set(m.bytes, m.offset);
        if (request.onBytes) request.onBytes(m.bytes, m.offset);
        if (request.onProgress) request.onProgress(m.offset + m.bytes.length);
      } else if (m.type === 'progress') {
        if (request.onProgress) request.onProgress(m.made);
      } else if (m.type === 'done') {
        worker.terminate();
        resolve(finished(m, info, bytes, null));
      } else if (m.type === 'refused') {
        worker.terminate();
        resolve(refusal(m));
      }
    });
    return {result, cancel() { worker.terminate(); reject(new Error('cancelled')); }};
  }

  // Renders one song at full speed into a file, a Blob: the raw bytes, or
  // with `request.wav` the WAVE file render_midi --wav writes. The bytes go
  // into the Blob as they are made, a few MiB at a time, and the page never
  // holds them whole. Returns {result, cancel}; `result` as render()'s,
  // with `blob` in place of `bytes`.
  function renderFile(request = {}) {
    let info = null;
    const {worker, result, reject} = run(request, {type: 'render', sink: 'blob', wav: Boolean(request.wav)},
                                         (m, resolve) => {
      if (m.type === 'start') {
        info = startInfo(m);
        if (request.onStart) request.onStart(info);
      } else if (m.type === 'done') {
        worker.terminate();
        resolve(finished(m, info, null, m.blob));
      } else if (m.type === 'refused') {
        worker.terminate();
        resolve(refusal(m));
      }
    });
    return {result, cancel() { worker.terminate(); reject(new Error('cancelled')); }};
  }

  // A node of the processor on the page's audio context, fed by `worker`
  // through a channel of its own; `onReport(m)` hears what it reports.
  function streamNode(onReport) {
    const {context, loaded} = audioContext();
    const channel = new MessageChannel();
    const node = loaded.then(() => {
      const made = new AudioWorkletNode(context, PROCESSOR, {numberOfInputs: 0, outputChannelCount: [1]});
      made.port.onmessage = (event) => onReport(event.data);
      made.port.postMessage({type: 'feed', port: channel.port2}, [channel.port2]);
      made.connect(context.destination);
      return made;
    });
    return {context, node, port: channel.port1};
  }

  // Closes a node streamNode() made: the processor is told to stop, and
  // nothing it still reports is heard.
  function closeNode(node) {
    node.port.postMessage({type: 'close'});
    node.port.onmessage = null;
    node.disconnect();
  }

  // Plays one song through the page's audio as it is made, holding only a
  // second or so of it ahead. `request`: midi, name, options as render()
  // takes them, `from` (the sample to start at), onStart(info),
  // onBytes(bytes, offset) as each block goes to the audio, onPosition(samples
  // played), onEnd(). Returns a playback (docs/web-api.md).
  function play(request = {}) {
    let state = 'starting';
    let position = request.from || 0;
    let generation = 0;
    let paused = false;
    let info = null;
    let made = null;  // the audio node, once made
    const stream = streamNode((m) => {
      if (m.type !== 'position' || state === 'stopped') return;
      position = m.position;
      if (request.onPosition) request.onPosition(position);
      if (m.ended) {
        state = 'ended';
        release();
        if (request.onEnd) request.onEnd();
      }
    });
    let startedWith = null;
    const started = new Promise((resolve) => { startedWith = resolve; });
    const fields = {type: 'play', port: stream.port, from: position, echo: Boolean(request.onBytes)};
    const {worker, result, reject} = run(request, fields, (m, resolve) => {
      if (m.type === 'bytes') {
        if (state !== 'stopped') request.onBytes(m.bytes, m.offset);
      } else if (m.type === 'start') {
        info = startInfo(m);
        if (state === 'starting') state = paused ? 'paused' : 'playing';
        startedWith(info);
        if (request.onStart) request.onStart(info);
      } else if (m.type === 'done') {
        resolve(finished(m, info, null, null));
      } else if (m.type === 'refused') {
        state = 'refused';
        const refused = refusal(m);
        startedWith(refused);
        release();
        resolve(refused);
      }
    });
    result.catch(() => {});
    stream.node.then((node) => {
      made = node;
      if (paused) node.port.postMessage({type: 'pause'});
      if (state === 'stopped' || state === 'refused' || state === 'ended') release();
    });
    function release() {
      worker.terminate();
      if (made !== null) {
        closeNode(made);
        made = null;
      }
    }
    const control = (message) => { if (made !== null) made.port.postMessage(message); };
    return Object.freeze({
      started,  // a promise of the start's info, or of the refusal
      result,   // a promise of what the program says at the end, and the stream's SHA-256
      get state() { return state; },
      get position() { return position; },
      get samples() { return info === null ? null : info.samples; },
      pause() {
        paused = true;
        if (state === 'playing') state = 'paused';
        control({type: 'pause'});
      },
      resume() {
        paused = false;
        if (state === 'paused') state = 'playing';
        stream.context.resume().catch(() => {});
        control({type: 'resume'});
      },
      seek(sample) {
        if (state === 'stopped' || state === 'refused' || state === 'ended') return;
        const to = Math.max(0, Math.min(Math.floor(sample), info === null ? Infinity : info.samples));
        generation += 1;
        position = to;
        control({type: 'seek', generation, position: to});
        worker.postMessage({type: 'seek', generation, sample: to});
      },
      stop() {
        if (state === 'stopped') return;
        state = 'stopped';
        release();
        reject(new Error('stopped'));
      },
    });
  }

  // What became of an event played live (live::Outcome, and -1 after the
  // take's end).
  const OUTCOMES = ['ended', 'taken', 'channel', 'range', 'ignored', 'lost'];
  // The events, and the status byte of the MIDI message each is played as,
  // the channel added: [status, key, value] (the pedal's key is its
  // controller, 64).
  const KINDS = ['note-on', 'note-off', 'pedal'];
  const STATUSES = [0x90, 0x80, 0xb0];

  // What onSound hears of a note played at `time` (performance.now()) and
  // taken at `takenAt`, `lookahead` samples before its first sample, whose
  // audio frame is at `frameTime` on the audio's clock and was rendered at
  // `renderedAt` (on the clock of performance.now()): the milliseconds
  // from the event to the output, as the browser times that
  // (getOutputTimestamp), and their parts, in the order they pass: to the
  // performer's taking it (the messages), the wait for the audio to render
  // on from there (the rest), the performer's lookahead to the tick
  // boundary, and from the audio's rendering to the output, the device's
  // own latency among them.
  function sound(context, frameTime, renderedAt, key, time, takenAt, lookahead) {
    const stamp = context.getOutputTimestamp();
    const heard = stamp.performanceTime + (frameTime - stamp.contextTime) * 1000;
    const output = heard - renderedAt;
    const message = takenAt - time;
    const lookaheadMilliseconds = lookahead / context.sampleRate * 1000;
    return {key, milliseconds: heard - time, deviceMilliseconds: (context.outputLatency || 0) * 1000,
            messageMilliseconds: message, waitMilliseconds: heard - time - message - lookaheadMilliseconds - output,
            lookaheadMilliseconds, outputMilliseconds: output};
  }

  // Plays the synthesizer live, as render_midi --expressive plays a file,
  // with `request.options`, in the audio worklet itself (web/live.js);
  // `request.onEvent(event)` hears what became of each event,
  // `request.onSound({key, milliseconds, deviceMilliseconds, ...})` when a
  // note taken reaches the audio output: the time from the event, and of it
  // the output device's own latency, as the browser times them, and its
  // parts (sound()). Returns a live session (docs/web-api.md).
  function live(request = {}) {
    let state = 'starting';
    let ids = 0;
    const sent = new Map();  // id -> the event, until the worklet has taken it
    const pressed = new Map();  // id -> when a note-on was played, until it is heard
    let node = null;
    let position = 0;
    let underruns = 0;
    let late = 0;
    let quantumMilliseconds = Object.freeze({quanta: 0, mean: 0, max: 0});
    let takeMade = null;
    const take = new Promise((resolve) => { takeMade = resolve; });
    let readyWith = null;
    const ready = new Promise((resolve) => { readyWith = resolve; });
    const fail = (error) => {
      // the worklet failed: a fault of the page itself
      const failed = refusal({status: 1, messages: [String(error && error.message || error)]});
      if (state === 'starting') readyWith(failed);
      state = 'failed';
      release();
      takeMade(failed);
    };
    const report = (m) => {
      if (m.type === 'live') {
        if (state !== 'starting') return;
        state = 'playing';
        readyWith(Object.freeze({refused: false, status: 0, messages: []}));
      } else if (m.type === 'refused') {
        const refused = refusal(m);
        if (state === 'starting') readyWith(refused);
        state = 'refused';
        release();
        takeMade(refused);
      } else if (m.type === 'failed') {
        fail(m.message);
      } else if (m.type === 'event') {
        const event = sent.get(m.id);
        sent.delete(m.id);
        const told = Object.freeze({...event, outcome: OUTCOMES[m.outcome + 1], tick: m.tick, sample: m.sample});
        if (told.outcome === 'taken' && told.kind === 'note-on' && request.onSound) {
          Object.assign(pressed.get(m.id), {takenAt: m.takenAt, lookahead: m.sample - m.arrival});
        } else {
          pressed.delete(m.id);
        }
        if (request.onEvent) request.onEvent(told);
      } else if (m.type === 'heard' && pressed.has(m.id)) {
        const {key, time, takenAt, lookahead} = pressed.get(m.id);
        pressed.delete(m.id);
        if (request.onSound) {
          request.onSound(sound(context, m.time, m.renderedAt - performance.timeOrigin, key, time, takenAt,
                                lookahead));
        }
      } else if (m.type === 'position') {
        position = m.position;
        underruns = m.underruns;
        late = m.late;
        quantumMilliseconds = Object.freeze(m.quantumMilliseconds);
        if (m.ended) release();
      } else if (m.type === 'take') {
        state = 'ended';
        takeMade(Object.freeze({refused: false, empty: m.midi === null, midi: m.midi, samples: m.samples,
                                sha256: m.sha256, messages: m.messages}));
      }
    };
    const {context, loaded} = liveLoaded();
    loaded.then(() => {
      if (state !== 'starting') return;
      node = new AudioWorkletNode(context, LIVE_PROCESSOR, {
        numberOfInputs: 0, outputChannelCount: [1],
        processorOptions: {options: [...(request.options || [])], watch: Boolean(request.onSound)}});
      node.port.onmessage = (event) => report(event.data);
      node.onprocessorerror = () => fail('the live worklet failed');
      node.connect(context.destination);
    }).catch(fail);
    function release() {
      if (node !== null) {
        closeNode(node);
        node = null;
      }
    }
    function send(kind, channel, key, value, time) {
      if (state !== 'playing') return false;
      const id = ++ids;
      sent.set(id, {kind: KINDS[kind], channel, key, value});
      if (kind === 0) pressed.set(id, {key, time});
      node.port.postMessage({type: 'event', id, kind, status: STATUSES[kind] | (channel & 0x0f), first: key & 0x7f,
                             second: value & 0x7f, timeOrigin: performance.timeOrigin});
      return true;
    }
    return Object.freeze({
      ready,  // a promise: {refused: false}, or the refusal of the options
      get state() { return state; },
      // The samples of live play played so far, the times the audio found
      // nothing waiting, the quanta made too slowly for the audio, and what
      // making one costs: {quanta, mean, max} (web/live.js).
      get position() { return position; },
      get underruns() { return underruns; },
      get late() { return late; },
      get quantumMilliseconds() { return quantumMilliseconds; },
      // Holds the audio thread `milliseconds` in the next quantum it makes,
      // as a slow quantum would: what a test of the late count needs.
      stall(milliseconds) {
        if (state === 'playing') node.port.postMessage({type: 'stall', milliseconds});
      },
      noteOn(key, velocity = 100, channel = 0, time = performance.now()) {
        return send(0, channel, key, velocity, time);
      },
      noteOff(key, channel = 0, time = performance.now()) { return send(1, channel, key, 0, time); },
      pedal(value, channel = 0, time = performance.now()) { return send(2, channel, 64, value, time); },
      // A MIDI message's bytes, as Web MIDI hands them: note-ons, note-offs
      // and the sustain pedal are played; false for anything else.
      midiMessage(data, time = performance.now()) {
        const kind = data[0] & 0xf0;
        const channel = data[0] & 0x0f;
        if (kind === 0x90 && data.length >= 3 && data[2] > 0) return send(0, channel, data[1], data[2], time);
        if ((kind === 0x80 || kind === 0x90) && data.length >= 3) return send(1, channel, data[1], 0, time);
        if (kind === 0xb0 && data.length >= 3 && data[1] === 64) return send(2, channel, 64, data[2], time);
        return false;
      },
      // Ends the take: nothing more is taken, the sound plays out to the
      // end of the take's render, and the take is made. Returns a promise
      // of {empty, midi, samples, sha256, messages}.
      stop() {
        if (state === 'playing') {
          state = 'ending';
          node.port.postMessage({type: 'end-take'});
        }
        return take;
      },
      // Ends live play at once, take and all.
      cancel() {
        state = 'stopped';
        release();
        takeMade(Object.freeze({refused: false, empty: true, midi: null, samples: 0, sha256: null, messages: []}));
      },
    });
  }

  // The WAVE file of a render's bytes: its header, then the bytes; null
  // for a result that holds no bytes (a refusal, or a render not kept).
  function wavFile(rendered) {
    if (!rendered || rendered.refused || !rendered.bytes || !rendered.wavHeader) return null;
    const file = new Uint8Array(rendered.wavHeader.length + rendered.bytes.length);
    file.set(rendered.wavHeader);
    file.set(rendered.bytes, rendered.wavHeader.length);
    return file;
  }

  return Object.freeze({warmUp, render, renderFile, play, live, wavFile,
                        get audioContext() { return audio === null ? null : audio.context; }});
})();
